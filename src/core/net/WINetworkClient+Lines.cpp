// Line and configuration endpoints: line list, line authority, client configuration, feature
// switches, version check, name pre-resolution and the probe-task list.
#include "core/net/WINetworkClient.h"
#include "core/util/UIUtils.h"

namespace {

const QString kOs = QStringLiteral("MAC");
const QString kEdition = QStringLiteral("MINOR");
const QString kPromoPlatformCode = QStringLiteral("AppStore");

// Parameters in list order up to the first absent (null) text.
class OrderedParameters {
public:
    OrderedParameters& text(const QString& key, const QString& value)
    {
        if (value.isNull())
            m_stopped = true;
        else if (!m_stopped)
            m_params.insert(key, value);
        return *this;
    }
    OrderedParameters& number(const QString& key, qint32 value)
    {
        if (!m_stopped)
            m_params.insert(key, value);
        return *this;
    }
    const QVariantMap& params() const { return m_params; }

private:
    QVariantMap m_params;
    bool m_stopped = false;
};

QString orEmpty(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

void WINetworkClient::getServerLinesWithUserId(qint32 userId, const QString& token, Completion completion)
{
    OrderedParameters p;
    p.number(QStringLiteral("userId"), userId)
        .text(QStringLiteral("token"), token)
        .text(QStringLiteral("time"), currentTimeStr())
        .text(QStringLiteral("os"), kOs)
        .text(QStringLiteral("clientVersion"), appShortVersion())
        .text(QStringLiteral("edition"), kEdition);
    requestUrl(ApiPathTable::kGetLines, p.params(), std::move(completion));
}

void WINetworkClient::getAuthorityInfoWithUserId(qint32 userId, const QString& token, Completion completion)
{
    requestUrl(ApiPathTable::kGetAuthority, {{QStringLiteral("userId"), userId}, {QStringLiteral("token"), orEmpty(token)}},
               std::move(completion));
}

void WINetworkClient::getFreeAuthorityInfoWithUserId(qint32 userId, const QString& token, Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("mac"), orEmpty(UIUtils::getMac()))
        .text(QStringLiteral("openUdid"), orEmpty(UIUtils::getUUID()))
        .number(QStringLiteral("userId"), userId)
        .text(QStringLiteral("token"), token);
    requestUrl(ApiPathTable::kGetFreeAuthority, p.params(), std::move(completion));
}

void WINetworkClient::clientConfigCompletion(Completion completion)
{
    requestUrl(ApiPathTable::clientConfUrl(), {{QStringLiteral("os"), kOs}}, std::move(completion));
}

void WINetworkClient::getClientInfoWithCompletion(Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("os"), kOs)
        .text(QStringLiteral("promoPlatformCode"), kPromoPlatformCode)
        .text(QStringLiteral("clientVersion"), appShortVersion())
        .text(QStringLiteral("edition"), kEdition);
    requestUrl(ApiPathTable::kClientInfo, p.params(), std::move(completion));
}

void WINetworkClient::versionCheckCompletion(Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("clientVersion"), appShortVersion())
        .text(QStringLiteral("os"), kOs)
        .text(QStringLiteral("edition"), kEdition)
        .text(QStringLiteral("promoPlatformCode"), kPromoPlatformCode)
        .text(QStringLiteral("time"), currentTimeStr());
    requestUrl(ApiPathTable::kVersionCheck, p.params(), std::move(completion));
}

void WINetworkClient::getIpInfo(const QString& domain, Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("domain"), domain);
    requestUrl(ApiPathTable::dnsUrl(), p.params(), std::move(completion));
}

void WINetworkClient::getProbeCompletion(Completion completion)
{
    requesGettUrl(ApiPathTable::kProbe, std::move(completion));
}
