// Events that web pages build themselves, and what the library tells those pages.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"

#include "CorvantisAnalyticsSDK/ZACommonUtility.h"
#include "CorvantisAnalyticsSDK/ZAJSONUtil.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAServerUrl.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace {

// Page code looks for this word in the web view's user agent.
const QString kUserAgentMarker = QStringLiteral("CorvantisAnalyticsSDK");
const QString kPlainSuffix = QStringLiteral(" /CorvantisAnalyticsSDK");
// Appended when verification is on and a server URL is set. %1 is the parsed host and %2 the
// project, so host H and project P give " /CorvantisAnalyticsSDK(host=H;project=P)".
const QString kVerifySuffix = QStringLiteral(" /CorvantisAnalyticsSDK(host=%1;project=%2)");

}  // namespace

// Same as the verifying variant with verification off, so any server_url the page sends is not
// compared with the library's own.
void CorvantisAnalyticsSDK::trackFromH5WithEvent(const QString& eventInfo) { trackFromH5WithEventEnableVerify(eventInfo, false); }

void CorvantisAnalyticsSDK::trackFromH5WithEventEnableVerify(const QString& eventInfo, bool enableVerify)
{
    // Only an empty string is rejected on the caller's thread. Parsing and everything after it run
    // on the serial queue, so the caller does not wait for them.
    if (eventInfo.isEmpty())
        return;
    // eventInfo is captured by value, so the caller's string may go away before the task runs. The
    // task runs in order with the other work on m_serialQueue.
    m_serialQueue->async([this, eventInfo, enableVerify] {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(eventInfo.toUtf8(), &error);
        // Malformed JSON, or a top-level array or scalar, drops the event without any log.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return;
        QVariantMap event = doc.object().toVariantMap();

        if (enableVerify) {
            const QString pageServerUrl = event.value(QStringLiteral("server_url")).toString();
            // The page must name its server_url, and ZAServerUrl::check against the library's own
            // server URL must accept it. Otherwise the event is dropped.
            if (pageServerUrl.isEmpty() || !ZAServerUrl(serverURL()).check(ZAServerUrl(pageServerUrl)))
                return;
        }

        const QString type = event.value(QStringLiteral("type")).toString();
        // The library's clock wins: any "time" the page sent is overwritten.
        event.insert(QStringLiteral("time"), getCurrentTime());
        // For track_signup the page's distinct_id is kept, because it is read below as the new
        // login ID. original_id falls back to the current distinct ID when no original ID is
        // stored.
        if (type == QLatin1String("track_signup")) {
            const QString original = originalId();
            event.insert(QStringLiteral("original_id"), original.isEmpty() ? distinctId() : original);
        } else {
            event.insert(QStringLiteral("distinct_id"), getBestId());
        }
        // A random 32-bit number from the global generator.
        event.insert(QStringLiteral("_track_id"), QRandomGenerator::global()->generate());

        const QVariantMap automatic = automaticProperties();
        QVariantMap lib = event.value(QStringLiteral("lib")).toMap();
        if (automatic.contains(QStringLiteral("$app_version")))
            lib.insert(QStringLiteral("$app_version"), automatic.value(QStringLiteral("$app_version")));
        // Super properties are checked second, so their $app_version overrides the automatic one.
        if (superProperties().contains(QStringLiteral("$app_version")))
            lib.insert(QStringLiteral("$app_version"), superProperties().value(QStringLiteral("$app_version")));
        event.insert(QStringLiteral("lib"), lib);

        QVariantMap properties = event.value(QStringLiteral("properties")).toMap();
        // Only these two types get the merged properties. Other types keep the page's properties,
        // apart from the $project and $token handling below.
        if (type == QLatin1String("track") || type == QLatin1String("track_signup")) {
            QVariantMap dynamic;
            // The callback result is used only when it is a map that passes assertPropertyTypes.
            // Any other result adds no dynamic properties.
            if (const std::function<QVariant()> callback = dynamicSuperProperties()) {
                const QVariant result = callback();
                if (result.metaType().id() == QMetaType::QVariantMap) {
                    QVariantMap checked = result.toMap();
                    if (assertPropertyTypes(checked, QStringLiteral("register_super_properties"))) {
                        dynamic = checked;
                        unregisterSameLetterSuperProperties(dynamic);
                    }
                }
            }
            // The order of the merges sets precedence, because each insert overwrites the same
            // key: page properties, then automatic ones (without $lib and $lib_version), then
            // super, then dynamic, then network and first-day values. For example, if the page
            // sends $os "a" and the automatic properties hold $os "b", the event carries "b".
            for (auto it = automatic.cbegin(); it != automatic.cend(); ++it)
                if (it.key() != QLatin1String("$lib") && it.key() != QLatin1String("$lib_version"))
                    properties.insert(it.key(), it.value());
            const QVariantMap supers = superProperties();
            for (auto it = supers.cbegin(); it != supers.cend(); ++it)
                properties.insert(it.key(), it.value());
            for (auto it = dynamic.cbegin(); it != dynamic.cend(); ++it)
                properties.insert(it.key(), it.value());
            const QString state = getNetWorkStates();
            properties.insert(QStringLiteral("$network_type"), state);
            // $wifi is true only when the network state string is exactly "WIFI".
            properties.insert(QStringLiteral("$wifi"), state == QLatin1String("WIFI"));
            if (type == QLatin1String("track"))
                properties.insert(QStringLiteral("$is_first_day"), isFirstDay());
            properties.remove(QStringLiteral("_nocache"));
        }
        // _nocache and server_url are removed from the top level, so they are not stored with the
        // event.
        event.remove(QStringLiteral("_nocache"));
        event.remove(QStringLiteral("server_url"));
        // take() moves $project and $token out of properties into the top-level project and token
        // fields.
        if (properties.contains(QStringLiteral("$project")))
            event.insert(QStringLiteral("project"), properties.take(QStringLiteral("$project")));
        if (properties.contains(QStringLiteral("$token")))
            event.insert(QStringLiteral("token"), properties.take(QStringLiteral("$token")));
        event.insert(QStringLiteral("properties"), properties);

        // Identifiers are masked before logging, not in the stored event.
        ZALog(QStringLiteral("\n【track event from H5】:\n%1")
                  .arg(QString::fromUtf8(ZAJSONUtil().JSONSerializeObject(zaMaskIdentifiers(event)))));

        // A signup counts only when the page's ID differs from the stored login ID; a repeat of
        // the same ID records nothing. It is enqueued only if that ID also differs from the
        // distinct ID. Example: login empty, distinct "d1", page sends "u1": the login becomes u1,
        // the original ID becomes d1, and the event is queued. When "u1" is sent again, nothing
        // happens.
        if (type == QLatin1String("track_signup")) {
            const QString newLoginId = event.value(QStringLiteral("distinct_id")).toString();
            if (newLoginId != loginId()) {
                setLoginId(newLoginId);
                archiveLoginId();
                if (newLoginId != distinctId()) {
                    setOriginalId(distinctId());
                    enqueueWithType(type, event);
                }
            }
            return;
        }
        enqueueWithType(type, event);
    });
}

QVariantMap CorvantisAnalyticsSDK::webViewJavascriptBridgeCallbackInfo()
{
    const QString login = loginId();
    // type is always "iOS". distinct_id is the login ID when one is set, otherwise the distinct
    // ID.
    return {{QStringLiteral("type"), QStringLiteral("iOS")},
            {QStringLiteral("distinct_id"), login.isEmpty() ? distinctId() : login},
            {QStringLiteral("is_login"), !login.isEmpty()}};
}

void CorvantisAnalyticsSDK::addWebViewUserAgentCorvantisAnalyticsFlag()
{
    // Verification is on by default, and the web view's current user agent is used.
    addWebViewUserAgentCorvantisAnalyticsFlag(true, QString());
}

void CorvantisAnalyticsSDK::addWebViewUserAgentCorvantisAnalyticsFlag(bool enableVerify)
{
    addWebViewUserAgentCorvantisAnalyticsFlag(enableVerify, QString());
}

void CorvantisAnalyticsSDK::addWebViewUserAgentCorvantisAnalyticsFlag(bool enableVerify, const QString& userAgent)
{
    safelyRunOnMainThreadSync([this, enableVerify, userAgent] {
        const QString server = serverURL();
        // Without a server URL there is nothing to verify against, so the plain suffix is used.
        const bool verify = enableVerify && !server.isEmpty();
        QString agent = userAgent.isEmpty() ? getUserAgent() : userAgent;
        // The marker check stops a second suffix from being added. An agent that already has the
        // marker is stored unchanged, even if it lacks the verify part.
        if (!agent.contains(kUserAgentMarker)) {
            if (verify) {
                const ZAServerUrl parsed(server);
                agent += kVerifySuffix.arg(parsed.host, parsed.project);
            } else {
                agent += kPlainSuffix;
            }
        }
        // The result is kept under "UserAgent" in the standard defaults and also set on this
        // instance. synchronize writes the defaults out.
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        defaults.setObject(QStringLiteral("UserAgent"), agent);
        setUserAgent(agent);
        defaults.synchronize();
    });
}
