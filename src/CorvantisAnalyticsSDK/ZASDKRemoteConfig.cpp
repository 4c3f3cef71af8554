/*
 * Turns a fetched remote-configuration map into the library's switches, and into the form kept in
 * storage. Both paths read "v" only when it is text, and read the two disable flags through
 * readBool. The constructor passes the tracking mode through readMode, while storedDictionary
 * keeps any integer the mode converts to.
 */
#include "CorvantisAnalyticsSDK/ZASDKRemoteConfig.h"

#include "platform/TextValues.h"

namespace {

// Numbers and texts read as Booleans the usual way; anything else is NO.
bool readBool(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        // Example: 0.5 and -1 read as YES, and 0 reads as NO.
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return platform::textvalues::boolValue(value.toString());
    default:
        return false;
    }
}

// Reads a tracking mask in the range -1..15, with -1 as the default; anything else, including a
// missing value, gives -1.
qint64 readMode(const QVariant& value)
{
    bool ok = false;
    qint64 mode = -1;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        // A Boolean reads as 0 or 1.
        mode = value.toLongLong(&ok);
        break;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString: {
        const double d = value.toDouble(&ok);
        // The range is checked on the double before the cast, so a huge value cannot overflow
        // qint64. A fraction is cut toward zero: "3.9" gives 3 and "-0.5" gives 0.
        ok = ok && d >= -1.0 && d <= 15.0;
        mode = ok ? qint64(d) : -1;
        break;
    }
    default:
        break;
    }
    // Catches integers out of range: 16 or -2 gives -1.
    return ok && mode >= -1 && mode <= 15 ? mode : -1;
}

}  // namespace

ZASDKRemoteConfig::ZASDKRemoteConfig(const QVariantMap& dict)
{
    const QVariant version = dict.value(QStringLiteral("v"));
    if (version.metaType().id() == QMetaType::QString)
        v = version.toString();
    const QVariantMap configs = dict.value(QStringLiteral("configs")).toMap();
    disableSDK = readBool(configs.value(QStringLiteral("disableSDK")));
    disableDebugMode = readBool(configs.value(QStringLiteral("disableDebugMode")));
    autoTrackMode = readMode(configs.value(QStringLiteral("autoTrackMode")));
}

std::shared_ptr<const ZASDKRemoteConfig> ZASDKRemoteConfig::configWithDict(const QVariantMap& dict)
{
    return std::make_shared<const ZASDKRemoteConfig>(dict);
}

QString ZASDKRemoteConfig::description() const
{
    // The address tells instances apart, and a null version prints as (null) rather than as an
    // empty field.
    return QString::asprintf("<%s:%p>,v=%s,disableSDK=%d,disableDebugMode=%d,autoTrackMode=%lld", "ZASDKRemoteConfig",
                             static_cast<const void*>(this), v.isNull() ? "(null)" : qUtf8Printable(v), int(disableSDK),
                             int(disableDebugMode), static_cast<long long>(autoTrackMode));
}

QVariantMap ZASDKRemoteConfig::storedDictionary(const QVariantMap& fetched)
{
    const QVariantMap configs = fetched.value(QStringLiteral("configs")).toMap();
    QVariantMap stored;
    const QVariant version = fetched.value(QStringLiteral("v"));
    if (version.metaType().id() == QMetaType::QString)
        stored.insert(QStringLiteral("v"), version.toString());
    // The mode is stored as fetched (an out-of-range value is refused only when applied).
    QVariant mode = configs.value(QStringLiteral("autoTrackMode"));
    bool ok = false;
    // A text such as "7" converts and is kept as 7; a map, a list or non-numeric text fails to
    // convert and is stored as -1.
    const qint64 modeNumber = mode.toLongLong(&ok);
    stored.insert(QStringLiteral("configs"),
                  QVariantMap{{QStringLiteral("disableSDK"), readBool(configs.value(QStringLiteral("disableSDK")))},
                              {QStringLiteral("disableDebugMode"),
                               readBool(configs.value(QStringLiteral("disableDebugMode")))},
                              {QStringLiteral("autoTrackMode"), mode.isValid() && ok ? modeNumber : qint64(-1)}});
    return stored;
}
