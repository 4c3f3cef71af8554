// Event records: the checks on the caller's thread, the layers merged on the serial queue, the
// duration timers, sign-up and the once-per-device installation event.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"

#include "CorvantisAnalyticsSDK/ZACommonUtility.h"
#include "CorvantisAnalyticsSDK/ZAJSONUtil.h"
#include "CorvantisAnalyticsSDK/ZAKeyChainItemWrapper.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAValueKinds.h"
#include "platform/Dispatch.h"
#include "platform/SystemInfo.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QSet>
#include <atomic>
#include <ctime>
#include <mutex>

namespace {

// Record types: "track" and "codeTrack" both leave trackRecord as "track" records and differ only
// in $lib_method, while "track_signup" and the profile types keep their own names and skip the
// event-name checks.
const QString kTrack = QStringLiteral("track");
const QString kCodeTrack = QStringLiteral("codeTrack");
const QString kTrackSignup = QStringLiteral("track_signup");
const QString kProfileIncrement = QStringLiteral("profile_increment");
const QString kProfileAppend = QStringLiteral("profile_append");

// UTF-8 byte limits for one text value; only the "app_crashed_reason" key gets the larger one.
constexpr qint64 kMaxPropertyBytes = 8191;
constexpr qint64 kMaxCrashReasonBytes = 16382;

// Names the stored type for log messages, "null" for an invalid QVariant; valueText prints the
// value itself when it converts to text and falls back to this name otherwise.
QString typeName(const QVariant& v) { return QString::fromLatin1(v.isValid() ? v.typeName() : "null"); }
QString valueText(const QVariant& v) { return v.canConvert<QString>() ? v.toString() : typeName(v); }

// A text over the limit keeps its first limit - 1 bytes (whole characters) and gains "$".
bool cutText(QString& text, qint64 limit)
{
    // Three UTF-8 bytes at most per UTF-16 unit: most texts need no conversion to know.
    if (text.size() * 3 <= limit || text.toUtf8().size() <= limit)
        return false;
    // With limit 8191, a 9000-byte ASCII text keeps 8190 bytes and gains the one-byte "$", 8191
    // bytes in all, so a cut text ends exactly at the limit.
    text = ZACommonUtility::subByteString(text, limit - 1) + u'$';
    return true;
}

// Set only while an override clock is installed, so the usual path reads the monotonic clock
// without taking the mutex.
std::atomic<bool> g_hasUpTimeSource{false};
std::mutex g_upTimeLock;
std::function<quint64()> g_upTimeSource;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clocks

quint64 CorvantisAnalyticsSDK::getSystemUpTime()
{
    // The flag can go stale between this load and the lock if the source is cleared meanwhile, so
    // the function is tested again under the lock. The lock is held during the call, so a source
    // must not call setSystemUpTimeSource, which would block on the same non-recursive mutex.
    if (g_hasUpTimeSource.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_upTimeLock);
        if (g_upTimeSource)
            return g_upTimeSource();
    }
    // CLOCK_MONOTONIC does not jump with wall-clock changes, which keeps timer durations (end
    // uptime minus begin uptime) meaningful.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds: 5 s and 250,000,000 ns give 5 * 1000 + 250 = 5250.
    return quint64(ts.tv_sec) * 1000 + quint64(ts.tv_nsec) / 1000000;
}

// An empty function removes the override and returns getSystemUpTime to the monotonic clock. An
// override must count milliseconds too, since timer durations subtract its readings.
void CorvantisAnalyticsSDK::setSystemUpTimeSource(std::function<quint64()> source)
{
    std::lock_guard lock(g_upTimeLock);
    g_hasUpTimeSource = bool(source);
    g_upTimeSource = std::move(source);
}

// ---------------------------------------------------------------------------------------------
// Names and property checks

bool CorvantisAnalyticsSDK::isValidName(const QString& name)
{
    (void)deviceModel();
    (void)osVersion();
    // Event names (in trackRecord and the timers) and property keys (in assertPropertyTypes) are
    // all checked against this one pattern.
    return m_regexTestName.match(name).hasMatch();
}

// Returns false on the first bad key or value, with a log and a debug-mode warning, and leaves
// properties untouched. On success the map is replaced only when something changed (an over-long
// text was cut or a null value dropped), so a map needing no change keeps its original values and
// types.
bool CorvantisAnalyticsSDK::assertPropertyTypes(QVariantMap& properties, const QString& eventType)
{
    QVariantMap cleaned;
    bool changed = false;
    auto reject = [this](const QString& message) {
        ZALog(message);
        showDebugModeWarning(message, true);
        return false;
    };
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QString& key = it.key();
        if (!isValidName(key))
            return reject(QStringLiteral("property name[%1] is not valid").arg(key));

        QVariant value = it.value();
        // A null value is only logged and dropped, while any other unsupported type fails the
        // whole call.
        const bool isNull = zavalue::isNull(value);
        const bool isString = value.metaType().id() == QMetaType::QString;
        const bool isNumber = zavalue::isNumber(value);
        const bool isCollection = zavalue::isTextSet(value) || zavalue::isArray(value);
        const bool isDate = value.metaType().id() == QMetaType::QDateTime;
        bool drop = false;
        if (!isString && !isNumber && !isCollection && !isDate) {
            const QString message =
                QStringLiteral("%1 property values must be NSString, NSNumber, NSSet, NSArray or NSDate. got: %2 %3")
                    .arg(describe(), typeName(value), valueText(value));
            if (!isNull)
                return reject(message);
            ZALog(message);
            drop = true;
        }

        // Set and list elements must all be texts, and each one is cut to 8191 bytes separately.
        if (isCollection) {
            QStringList elements;
            if (zavalue::isTextSet(value)) {
                const QSet<QString> set = value.value<QSet<QString>>();
                elements = QStringList(set.cbegin(), set.cend());
            } else if (value.metaType().id() == QMetaType::QStringList) {
                elements = value.toStringList();
            } else {
                for (const QVariant& e : value.toList()) {
                    if (e.metaType().id() != QMetaType::QString)
                        return reject(QStringLiteral("%1 value of NSSet、NSArray must be NSString. got: %2 %3")
                                          .arg(describe(), typeName(value), valueText(e)));
                    elements.append(e.toString());
                }
            }
            // When any element was cut, the value is rebuilt as a set of texts, whatever its
            // original kind; without a cut the original value is kept as is.
            bool cut = false;
            for (QString& e : elements)
                cut |= cutText(e, kMaxPropertyBytes);
            if (cut)
                value = QVariant::fromValue(QSet<QString>(elements.cbegin(), elements.cend()));
            changed |= cut;
        } else if (isString) {
            QString text = value.toString();
            // A 20,000-byte "app_crashed_reason" keeps 16,381 bytes plus "$", while the same text
            // under any other key keeps 8,190 bytes plus "$".
            if (cutText(text, key == QLatin1String("app_crashed_reason") ? kMaxCrashReasonBytes : kMaxPropertyBytes)) {
                value = text;
                changed = true;
            }
        }

        // These checks run after cutting and only for the profile operations: an increment needs a
        // number and an append needs a set or list. A null value therefore fails here rather than
        // being dropped.
        if (eventType == kProfileIncrement && !isNumber)
            return reject(QStringLiteral("%1 profile_increment value must be NSNumber. got: %2 %3")
                              .arg(describe(), typeName(value), valueText(value)));
        if (eventType == kProfileAppend && !isCollection)
            return reject(QStringLiteral("%1 profile_append value must be NSSet、NSArray. got %2 %3")
                              .arg(describe(), typeName(value), valueText(value)));
        if (drop)
            changed = true;
        else
            cleaned.insert(key, value);
    }
    if (changed)
        properties = cleaned;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Automatic and preset properties

QString CorvantisAnalyticsSDK::osVersion()
{
    {
        // Cached after first use; two threads may both compute it the first time, and both produce
        // the same text.
        std::lock_guard lock(m_lock);
        if (!m_osVersion.isEmpty())
            return m_osVersion;
    }
    const platform::OsVersion v = platform::osVersion();
    // The patch number appears only when non-zero: 14.2.0 gives "14.2" and 13.6.1 gives "13.6.1".
    QString text = QStringLiteral("%1.%2").arg(v.major).arg(v.minor);
    if (v.patch != 0)
        text += QStringLiteral(".%1").arg(v.patch);
    std::lock_guard lock(m_lock);
    m_osVersion = text;
    return text;
}

// Values that stay fixed for the process. The screen size is the primary screen's available area,
// which leaves out areas the window system reserves; both size keys are always present.
QVariantMap CorvantisAnalyticsSDK::collectAutomaticProperties()
{
    QVariantMap p;
    const QString appVersion = QCoreApplication::applicationVersion();
    if (!appVersion.isEmpty())
        p.insert(QStringLiteral("$app_version"), appVersion);
    p.insert(QStringLiteral("$device_id"), getUniqueHardwareId());
    p.insert(QStringLiteral("$lib"), QStringLiteral("Mac"));
    p.insert(QStringLiteral("$lib_version"), libVersion());
    p.insert(QStringLiteral("$manufacturer"), QStringLiteral("Apple"));
    p.insert(QStringLiteral("$os"), QStringLiteral("Mac"));
    p.insert(QStringLiteral("$os_version"), osVersion());
    p.insert(QStringLiteral("$model"), deviceModel());
    qint64 height = 0, width = 0;
    // Screen queries need a QGuiApplication; in a console application, or with no primary screen,
    // both sizes stay 0.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect visible = screen->availableGeometry();
            height = visible.height();
            width = visible.width();
        }
    }
    p.insert(QStringLiteral("$screen_height"), height);
    p.insert(QStringLiteral("$screen_width"), width);
    return p;
}

// Copies only those listed keys that the automatic properties actually hold. Network state and
// $is_first_day can change during a run, so they are read again on every call.
QVariantMap CorvantisAnalyticsSDK::getPresetProperties()
{
    const QVariantMap automatic = automaticProperties();
    QVariantMap p;
    for (const char* key : {"$app_version", "$lib", "$lib_version", "$screen_height", "$screen_width", "$carrier",
                            "$device_id"}) {
        const QString k = QString::fromLatin1(key);
        if (automatic.contains(k))
            p.insert(k, automatic.value(k));
    }
    const QString state = getNetWorkStates();
    p.insert(QStringLiteral("$manufacturer"), QStringLiteral("Apple"));
    p.insert(QStringLiteral("$model"), deviceModel());
    p.insert(QStringLiteral("$os"), QStringLiteral("Mac"));
    p.insert(QStringLiteral("$os_version"), osVersion());
    p.insert(QStringLiteral("$network_type"), state);
    // $wifi is true only when the network state text is exactly "WIFI".
    p.insert(QStringLiteral("$wifi"), state == QLatin1String("WIFI"));
    p.insert(QStringLiteral("$is_first_day"), isFirstDay());
    return p;
}

QString CorvantisAnalyticsSDK::getIDFA() const { return QString(); }

QString CorvantisAnalyticsSDK::formatLocalDate(const QDateTime& date) const
{
    // Local time with milliseconds; dates found in caller properties are sent in this text form
    // rather than as date values.
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// ---------------------------------------------------------------------------------------------
// Tracking

void CorvantisAnalyticsSDK::track(const QString& event) { trackWithPropertiesWithTrackType(event, {}, 0); }

void CorvantisAnalyticsSDK::trackWithProperties(const QString& event, const QVariantMap& propertieDict)
{
    trackWithPropertiesWithTrackType(event, propertieDict, 0);
}

void CorvantisAnalyticsSDK::trackWithTrackType(const QString& event, int trackType)
{
    trackWithPropertiesWithTrackType(event, {}, trackType);
}

void CorvantisAnalyticsSDK::trackWithPropertiesWithTrackType(const QString& event, const QVariantMap& propertieDict,
                                                            int trackType)
{
    // A non-zero trackType marks an internal call such as a timer end: it skips the preset-name
    // warning and is recorded with $lib_method "autoTrack". Zero marks a caller's own event, which
    // gets $lib_method "code".
    if (trackType != 0) {
        trackWithPropertiesWithType(event, propertieDict, kTrack);
        return;
    }
    // A match only warns; the event is still tracked.
    if (m_regexEventName.match(event).hasMatch()) {
        ZALog(QStringLiteral("\n【event warning】\n %1 is a preset event name of us, it is recommended that you use a new one")
                  .arg(event));
    }
    trackWithPropertiesWithType(event, propertieDict, kCodeTrack);
}

void CorvantisAnalyticsSDK::trackWithPropertiesWithType(const QString& event, const QVariantMap& propertieDict,
                                                       const QString& type)
{
    trackRecord(event, propertieDict, type, std::nullopt);
}

void CorvantisAnalyticsSDK::trackRecord(const QString& event, const QVariantMap& propertieDict, const QString& type,
                                        const std::optional<SignUpIds>& signUpIds)
{
    // When tracking is disabled remotely, the event is dropped before any check or log.
    if (isDisabledRemotely())
        return;
    QVariantMap lib{{QStringLiteral("$lib_method"), QStringLiteral("autoTrack")}};
    QString recordType = type;
    // Only plain events need a valid name. Sign-up and profile records skip this check, including
    // the profile record with an empty name sent by
    // trackInstallationWithPropertiesDisableCallback.
    if (type == kTrack || type == kCodeTrack) {
        if (event.isEmpty()) {
            const QString message = QStringLiteral("CorvantisAnalytics track called with empty event parameter");
            ZALog(message);
            showDebugModeWarning(message, true);
            return;
        }
        if (!isValidName(event)) {
            const QString message = QStringLiteral("Event name[%1] not valid").arg(event);
            ZALog(message);
            showDebugModeWarning(message, true);
            return;
        }
        if (type == kCodeTrack)
            lib.insert(QStringLiteral("$lib_method"), QStringLiteral("code"));
        recordType = kTrack;
    }

    QVariantMap properties = propertieDict;
    // Validated against recordType, so the profile_increment and profile_append rules apply; an
    // empty map skips the check entirely.
    if (!properties.isEmpty() && !assertPropertyTypes(properties, recordType)) {
        ZALog(QStringLiteral("%1 failed to track event.").arg(describe()));
        return;
    }

    // The lib block names the library and app version; buildRecord may later replace $app_version
    // with a super property of that name.
    const QVariantMap automatic = automaticProperties();
    lib.insert(QStringLiteral("$lib"), automatic.value(QStringLiteral("$lib")));
    lib.insert(QStringLiteral("$lib_version"), automatic.value(QStringLiteral("$lib_version")));
    if (automatic.contains(QStringLiteral("$app_version")))
        lib.insert(QStringLiteral("$app_version"), automatic.value(QStringLiteral("$app_version")));

    // The dynamic super properties callback runs on the caller's thread; its result is
    // type-checked only later, on the queue.
    const std::function<QVariant()> dynamic = dynamicSuperProperties();
    QVariant dynamicResult;
    if (dynamic)
        dynamicResult = dynamic();

    // Time, uptime and ids are captured now, so the record reflects the moment of the call rather
    // than the moment the queue reaches it. A sign-up passes its ids explicitly instead of reading
    // the current ones.
    RecordContext context;
    context.upTime = getSystemUpTime();
    context.time = getCurrentTime();
    context.bestId = signUpIds ? signUpIds->distinctId : getBestId();
    context.originalId = signUpIds ? signUpIds->originalId : originalId();
    context.launchedPassively = isLaunchedPassively();
    context.firstDay = isFirstDay();
    // Timer starts and clears use this same serial queue, so they stay in call order with the
    // records that read them.
    m_serialQueue->async([this, event, properties = std::move(properties), recordType, lib = std::move(lib),
                          dynamicResult = std::move(dynamicResult), hasDynamic = bool(dynamic),
                          context = std::move(context)] {
        buildRecord(event, properties, recordType, lib, dynamicResult, hasDynamic, context);
    });
}

// Runs on the serial queue, the only place this file reads or changes m_trackTimer. Later layers
// overwrite earlier ones in this order: automatic, super, dynamic super, network state,
// event_duration, then the caller's properties. For "track" records, $is_first_day, $app_state and
// location then override even the caller's values, and $device_id is forced last.
void CorvantisAnalyticsSDK::buildRecord(const QString& event, const QVariantMap& properties, const QString& type,
                                        QVariantMap lib, const QVariant& dynamicProperties, bool hasDynamic,
                                        const RecordContext& context)
{
    QVariantMap dynamic;
    if (hasDynamic) {
        // A callback result that is not a map, or that fails the property check, is ignored
        // entirely, and the event still goes out without dynamic properties.
        if (dynamicProperties.metaType().id() != QMetaType::QVariantMap) {
            ZALog(QStringLiteral("dynamicSuperProperties  returned: %1  is not an NSDictionary Obj.")
                      .arg(valueText(dynamicProperties)));
        } else {
            QVariantMap checked = dynamicProperties.toMap();
            if (assertPropertyTypes(checked, QStringLiteral("register_super_properties"))) {
                dynamic = checked;
                unregisterSameLetterSuperProperties(dynamic);
            }
        }
    }

    const quint64 uptime = context.upTime;
    const quint64 time = context.time;
    const QVariantMap automatic = automaticProperties();
    // Only events get the automatic, super and network layers; profile records carry just the
    // caller's properties.
    const bool isEvent = type == kTrack || type == kTrackSignup;

    QVariantMap p;
    if (isEvent) {
        p = automatic;
        const QVariantMap supers = superProperties();
        for (auto it = supers.cbegin(); it != supers.cend(); ++it)
            p.insert(it.key(), it.value());
        for (auto it = dynamic.cbegin(); it != dynamic.cend(); ++it)
            p.insert(it.key(), it.value());
        if (supers.contains(QStringLiteral("$app_version")))
            lib.insert(QStringLiteral("$app_version"), supers.value(QStringLiteral("$app_version")));
        const QString state = getNetWorkStates();
        p.insert(QStringLiteral("$network_type"), state);
        p.insert(QStringLiteral("$wifi"), state == QLatin1String("WIFI"));

        // A timer ends with the first event of its name whatever the outcome: it is erased even
        // when the duration is out of range.
        const auto timer = m_trackTimer.constFind(event);
        if (timer != m_trackTimer.cend()) {
            const TrackTimerEntry entry = *timer;
            m_trackTimer.erase(timer);
            // Begin at 10,000 ms, now 12,500 ms and nothing accumulated give 2,500 ms, reported as
            // 2.5 in seconds or 0.042 in minutes after rounding.
            const qint64 d = qint64(uptime - entry.eventBegin) + entry.eventAccumulatedDuration;
            const float duration = float(d);
            // A duration of zero, or of 86,400,000 ms (24 hours) and over, adds no event_duration.
            // An uptime below the begin wraps to a negative d and is dropped the same way.
            if (duration > 0.0f && duration < 86400000.0f) {
                float value = duration;
                switch (entry.timeUnit) {
                case CorvantisAnalyticsTimeUnitSeconds:
                    value = duration / 1000.0f;
                    break;
                case CorvantisAnalyticsTimeUnitMinutes:
                    value = duration / 60.0f / 1000.0f;
                    break;
                case CorvantisAnalyticsTimeUnitHours:
                    value = duration / 60.0f / 60.0f / 1000.0f;
                    break;
                default:
                    break;
                }
                // Three decimals at most, as the collector expects.
                p.insert(QStringLiteral("event_duration"), QString::asprintf("%.3f", double(value)).toDouble());
            }
        }
    }

    // $project and $token leave the properties and become top-level record fields; date values
    // become local-time text.
    QVariant project, token;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (it.key() == QLatin1String("$project"))
            project = it.value();
        else if (it.key() == QLatin1String("$token"))
            token = it.value();
        else if (it.value().metaType().id() == QMetaType::QDateTime)
            p.insert(it.key(), formatLocalDate(it.value().toDateTime()));
        else
            p.insert(it.key(), it.value());
    }

    const QString& best = context.bestId;
    // A random 32-bit id for each record, independent of its content.
    const quint32 trackId = QRandomGenerator::global()->generate();
    QVariantMap record;
    // Sign-up records carry the previous id as original_id; profile records get no "event" field
    // at all.
    if (type == kTrackSignup) {
        record.insert(QStringLiteral("event"), event);
        record.insert(QStringLiteral("original_id"), context.originalId);
    } else if (type == kTrack) {
        p.insert(QStringLiteral("$is_first_day"), context.firstDay);
        if (context.launchedPassively)
            p.insert(QStringLiteral("$app_state"), QStringLiteral("background"));
        const ZAGPSLocationConfig location = locationConfig();
        if (location.enableGPSLocation() && location.coordinate().isValid()) {
            // Degrees are sent as integers in millionths, truncated: 31.5 becomes 31,500,000.
            p.insert(QStringLiteral("$latitude"), qint64(location.coordinate().latitude * 1000000.0));
            p.insert(QStringLiteral("$longitude"), qint64(location.coordinate().longitude * 1000000.0));
        }
        record.insert(QStringLiteral("event"), event);
    }
    // The library's own device id wins over one the caller passed.
    if (p.contains(QStringLiteral("$device_id")) && automatic.contains(QStringLiteral("$device_id")))
        p.insert(QStringLiteral("$device_id"), automatic.value(QStringLiteral("$device_id")));
    record.insert(QStringLiteral("properties"), p);
    record.insert(QStringLiteral("distinct_id"), best);
    record.insert(QStringLiteral("time"), time);
    record.insert(QStringLiteral("type"), type);
    record.insert(QStringLiteral("lib"), lib);
    record.insert(QStringLiteral("_track_id"), trackId);
    if (project.isValid())
        record.insert(QStringLiteral("project"), project);
    if (token.isValid())
        record.insert(QStringLiteral("token"), token);

    ZALog(QStringLiteral("\n【track event】:\n%1")
              .arg(QString::fromUtf8(ZAJSONUtil().JSONSerializeObject(zaMaskIdentifiers(record)))));
    // Only the log line passes through zaMaskIdentifiers; the stored record is the one built
    // above.
    enqueueWithType(type, record);

    ZAMessageQueueBySqlite* queue = messageQueue();
    const qint64 count = queue ? queue->count() : 0;
    // Flushes at once in any debug mode, for every sign-up, or when the stored count reaches
    // flushBulkSize. With a bulk size of 100, the 100th stored record triggers a flush; without a
    // message queue the count reads as 0.
    if (debugMode() != CorvantisAnalyticsDebugOff || type == kTrackSignup || quint64(count) >= flushBulkSize())
        flush();
}

// The type is ignored: every record is stored as a "Post" item, and nothing is stored when there
// is no message queue.
void CorvantisAnalyticsSDK::enqueueWithType(const QString&, const QVariantMap& e)
{
    if (ZAMessageQueueBySqlite* queue = messageQueue())
        queue->addObejct(e, QStringLiteral("Post"));
}

// ---------------------------------------------------------------------------------------------
// Timers

void CorvantisAnalyticsSDK::trackTimerWithTimeUnit(const QString& event, int timeUnit)
{
    // The name and the begin time are both taken on the caller's thread, so a delay on the queue
    // does not shorten the measured duration.
    if (!isValidName(event)) {
        const QString message = QStringLiteral("Event name[%1] not valid").arg(event);
        ZALog(message);
        showDebugModeWarning(message, true);
        return;
    }
    const quint64 begin = getSystemUpTime();
    // Inserting replaces any running timer of the same name, restarting it with no accumulated
    // time.
    m_serialQueue->async([this, event, begin, timeUnit] { m_trackTimer.insert(event, {begin, 0, timeUnit}); });
}

void CorvantisAnalyticsSDK::trackTimer(const QString& event)
{
    trackTimerWithTimeUnit(event, CorvantisAnalyticsTimeUnitMilliseconds);
}

void CorvantisAnalyticsSDK::trackTimerBegin(const QString& event)
{
    trackTimerWithTimeUnit(event, CorvantisAnalyticsTimeUnitMilliseconds);
}

void CorvantisAnalyticsSDK::trackTimerBeginWithTimeUnit(const QString& event, int timeUnit)
{
    trackTimerWithTimeUnit(event, timeUnit);
}

// Unlike trackTimer and trackTimerBegin, this one reports in seconds.
void CorvantisAnalyticsSDK::trackTimerStart(const QString& event)
{
    trackTimerWithTimeUnit(event, CorvantisAnalyticsTimeUnitSeconds);
}

// trackType 1 records a plain event with $lib_method "autoTrack"; buildRecord adds the duration
// when a timer of that name is running.
void CorvantisAnalyticsSDK::trackTimerEnd(const QString& event) { trackWithTrackType(event, 1); }

void CorvantisAnalyticsSDK::trackTimerEndWithProperties(const QString& event, const QVariantMap& propertyDict)
{
    trackWithPropertiesWithTrackType(event, propertyDict, 1);
}

void CorvantisAnalyticsSDK::clearTrackTimer()
{
    // Queued, so events queued before the clear still get their durations.
    m_serialQueue->async([this] { m_trackTimer.clear(); });
}

// ---------------------------------------------------------------------------------------------
// Sign-up and installation

void CorvantisAnalyticsSDK::trackSignUpWithProperties(const QString& newDistinctId, const QVariantMap& propertieDict)
{
    // identify is called before the sign-up is recorded. Type track_signup skips event-name checks
    // and makes buildRecord flush at once.
    identify(newDistinctId);
    trackWithPropertiesWithType(QStringLiteral("$SignUp"), propertieDict, kTrackSignup);
}

void CorvantisAnalyticsSDK::trackSignUp(const QString& newDistinctId) { trackSignUpWithProperties(newDistinctId, {}); }

void CorvantisAnalyticsSDK::trackInstallation(const QString& event)
{
    trackInstallationWithPropertiesDisableCallback(event, {}, false);
}

void CorvantisAnalyticsSDK::trackInstallationWithProperties(const QString& event, const QVariantMap& propertyDict)
{
    trackInstallationWithPropertiesDisableCallback(event, propertyDict, false);
}

void CorvantisAnalyticsSDK::trackInstallationWithPropertiesDisableCallback(const QString& event,
                                                                          const QVariantMap& propertyDict,
                                                                          bool disableCallback)
{
    // With or without disableCallback, each variant has its own once-per-device flag in the
    // keychain, plus a second copy in user defaults.
    const bool reported = disableCallback ? ZAKeyChainItemWrapper::hasTrackInstallationWithDisableCallback()
                                          : ZAKeyChainItemWrapper::hasTrackInstallation();
    if (reported)
        return;
    auto mark = [disableCallback] {
        if (disableCallback)
            ZAKeyChainItemWrapper::markHasTrackInstallationWithDisableCallback();
        else
            ZAKeyChainItemWrapper::markHasTrackInstallation();
    };
    const QString key = disableCallback ? QStringLiteral("HasTrackInstallationWithDisableCallback")
                                        : QStringLiteral("HasTrackInstallation");
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // When user defaults are set but the keychain is not, the keychain flag is restored and
    // nothing is tracked.
    if (defaults.boolForKey(key)) {
        mark();
        return;
    }
    // Both flags are set before tracking, so a later call never repeats the event, even when this
    // one is dropped because tracking is disabled remotely.
    defaults.setObject(key, true);
    defaults.synchronize();
    mark();

    QVariantMap properties;
    const QString idfa = getIDFA();
    // Holds "idfa=" followed by the id only when getIDFA gives a non-empty id; otherwise it holds
    // an empty text.
    properties.insert(QStringLiteral("$ios_install_source"),
                      idfa.isEmpty() ? QStringLiteral("") : QStringLiteral("idfa=%1").arg(idfa));
    if (disableCallback)
        properties.insert(QStringLiteral("$ios_install_disable_callback"), true);
    const QVariant agent = propertyDict.value(QStringLiteral("$user_agent"));
    // A caller's non-empty $user_agent text is used; otherwise getUserAgent() supplies one.
    if (agent.metaType().id() == QMetaType::QString && !agent.toString().isEmpty())
        properties.insert(QStringLiteral("$user_agent"), agent);
    else
        properties.insert(QStringLiteral("$user_agent"), getUserAgent());
    // Caller entries are merged last and override any preset install property of the same name.
    for (auto it = propertyDict.cbegin(); it != propertyDict.cend(); ++it)
        properties.insert(it.key(), it.value());

    // Sent as a "track" record, so it gets no preset-name warning and $lib_method "autoTrack".
    trackWithPropertiesWithType(event, properties, kTrack);
    // The same properties plus the first visit time are then set once on the user profile;
    // buildRecord turns the time into local text. The empty event name is accepted because profile
    // types skip name checks.
    properties.insert(QStringLiteral("$first_visit_time"), QDateTime::currentDateTime());
    trackWithPropertiesWithType(QString(), properties, QStringLiteral("profile_set_once"));
    flush();
}
