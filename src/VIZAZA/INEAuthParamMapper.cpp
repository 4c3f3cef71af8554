/*
 * Turns a line's authority dictionaries into records. getAuthParam checks the required texts and
 * port and keeps the result as the current authority. getAuthKeyParam builds the user from a key
 * record and fills the kept authority's token-derived, cipher and type fields. Those fields reach
 * the authority only when getAuthParam has kept one first; an empty line clears it.
 */
#include "VIZAZA/INEAuthParamMapper.h"

#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEPreference.h"
#include "VIZAZA/INETextValues.h"

namespace {

bool isPresent(const QVariantMap& map, const QString& key)
{
    const auto it = map.constFind(key);
    // Absent, invalid and JSON-null values all count as not present.
    return it != map.constEnd() && it->isValid() && it->metaType().id() != QMetaType::Nullptr;
}

// A required text: present, a text, and not empty. A value of another kind counts as missing
// rather than being forced into a text.
bool readText(const QVariantMap& map, const QString& key, QString& out)
{
    if (!isPresent(map, key))
        return false;
    const QVariant value = map.value(key);
    // An empty text counts as missing too, so "ip": "" marks the info as null.
    if (value.metaType().id() != QMetaType::QString || value.toString().isEmpty())
        return false;
    out = value.toString();
    return true;
}

// An optional text member of a record: absent or null is fine, another kind is not.
bool optionalTextIsSound(const QVariantMap& map, const QString& key)
{
    return !isPresent(map, key) || map.value(key).metaType().id() == QMetaType::QString;
}

QString textOr(const QVariantMap& map, const QString& key, const QString& fallback)
{
    // A present value of any kind is converted with toString; only an absent or null value falls
    // back.
    return isPresent(map, key) ? map.value(key).toString() : fallback;
}

}  // namespace

std::shared_ptr<INEAuthInfo> INEAuthParamMapper::getAuthParam(const QVariantMap& line)
{
    if (line.isEmpty()) {
        // After this, a later getAuthKeyParam fills no authority.
        m_authInfo.reset();
        return nullptr;
    }
    auto info = std::make_shared<INEAuthInfo>();
    // A missing field still returns a record, flagged isNull, and leaves the kept authority
    // unchanged.
    auto missing = [&info] {
        info->isNull = true;
        return info;
    };
    if (!readText(line, QStringLiteral("ip"), info->ip))
        return missing();
    if (!readText(line, QStringLiteral("token"), info->token))
        return missing();
    if (!isPresent(line, QStringLiteral("port")))
        return missing();
    // The port must be present, but its kind is not checked; intValueOf does the conversion.
    info->port = INETextValues::intValueOf(line.value(QStringLiteral("port")));

    // The provider decides which of the two required key sets is checked.
    const bool dx21cn = m_provide == QLatin1String(kProviderDx21cn);
    if (dx21cn) {
        if (!readText(line, QStringLiteral("appId"), info->appId))
            return missing();
        if (!readText(line, QStringLiteral("orderkey"), info->orderkey))
            return missing();
    } else {
        if (!readText(line, QStringLiteral("authKey"), info->authKey))
            return missing();
        if (!readText(line, QStringLiteral("packageName"), info->packageName))
            return missing();
        if (!readText(line, QStringLiteral("cpOrderNo"), info->cpOrderNo))
            return missing();
    }
    m_authInfo = info;
    return info;
}

std::shared_ptr<INEUser> INEAuthParamMapper::getAuthKeyParam(const QVariantMap& record)
{
    if (record.isEmpty())
        return nullptr;
    // Any of these present with a non-text kind rejects the whole record before anything changes,
    // the authority and preference included.
    for (const char* key : {"partnerKey", "encryptKey", "encryptType", "orderId"}) {
        if (!optionalTextIsSound(record, QLatin1String(key)))
            return nullptr;
    }

    auto user = std::make_shared<INEUser>();
    user->userId = isPresent(record, QStringLiteral("userId"))
        ? INETextValues::intValueOf(record.value(QStringLiteral("userId")))
        : 0;
    if (m_authInfo)
        user->token = m_authInfo->token;
    user->sdkPartnerKey = textOr(record, QStringLiteral("partnerKey"), QLatin1String(""));

    if (m_authInfo) {
        // A missing encryptKey falls back to the library's default proxy password.
        m_authInfo->encryptKey =
            textOr(record, QStringLiteral("encryptKey"), INELibrarySettings::defaultProxyPassword());
        // A present cipher name is lowercased, so "AES-256-CFB" becomes "aes-256-cfb", which is
        // also the default when the key is absent.
        m_authInfo->encryptType = isPresent(record, QStringLiteral("encryptType"))
            ? record.value(QStringLiteral("encryptType")).toString().toLower()
            : QStringLiteral("aes-256-cfb");
    }

    // Runs whether or not an authority is kept; the partner status is 1 unless the record gives
    // one.
    INEPreference::sharedINEPreference().setConnectPartnerStatus(
        isPresent(record, QStringLiteral("partnerStatus"))
            ? INETextValues::intValueOf(record.value(QStringLiteral("partnerStatus")))
            : 1);

    user->orderId = textOr(record, QStringLiteral("orderId"), QLatin1String(""));
    if (m_authInfo)
        m_authInfo->type = QStringLiteral("tobrel-ss");
    return user;
}
