/*
 * Writes the library's log lines to Qt's info stream while a process-wide atomic switch is on, and
 * offers helpers that describe objects and mask identifiers for those lines. The static log hands
 * the line to the shared instance, and the instance checks the switch again before it formats
 * anything. A line that races enableLog(false) is therefore dropped rather than written.
 */
#include "CorvantisAnalyticsSDK/ZALogger.h"

#include <QDebug>
#include <QSet>
#include <atomic>

struct ZALogger::Impl {};

namespace {
// Written with release and read with acquire; wouldLog reads it relaxed, because a stale answer
// there only builds or skips one message, and log checks the switch again.
std::atomic<bool> g_enabled{false};
}

ZALogger::ZALogger() : d(new Impl) {}

ZALogger& ZALogger::sharedInstance()
{
    // Lives for the whole process: lines may be written from any thread until exit.
    static ZALogger* instance = new ZALogger;
    return *instance;
}

void ZALogger::log(bool asynchronous, qint64 level, const char* file, const char* function, unsigned long line,
                   const QString& message)
{
    sharedInstance().log(asynchronous, message, level, file, function, line);
}

void ZALogger::log(bool, const QString& message, qint64 level, const char*, const char* function, unsigned long line)
{
    if (!g_enabled.load(std::memory_order_acquire))
        return;
    // The first arg fills %1 and %2 (the level, then the function, empty when null), the next
    // fills %3 with the line, and the last fills %4 with empty text and %5 with the message.
    const QString text = QStringLiteral("[ZALog][%1]  %2 [line %3]    %4 %5")
                             .arg(descriptionForLevel(level), QString::fromUtf8(function ? function : ""))
                             .arg(qulonglong(line))
                             .arg(QString(), message);
    qInfo().noquote() << text;
}

void ZALogger::enableLog(bool enabled)
{
    // Stored at once: a line written right after the switch follows it.
    g_enabled.store(enabled, std::memory_order_release);
}

bool ZALogger::isLoggerEnabled()
{
    return g_enabled.load(std::memory_order_acquire);
}

bool ZALogger::wouldLog() { return g_enabled.load(std::memory_order_relaxed); }

// Any level outside 1 to 3 gets the default text.
QString ZALogger::descriptionForLevel(qint64 level)
{
    switch (level) {
    case ZALoggerLevelInfo:
        return QStringLiteral("INFO");
    case ZALoggerLevelWarn:
        return QStringLiteral("WARN");
    case ZALoggerLevelError:
        return QStringLiteral("ERROR");
    default:
        return QStringLiteral("UNKNOW");
    }
}

QString zaDescribe(const char* className, const void* object)
{
    return QString::asprintf("<%s: %p>", className, object);
}

QVariant zaMaskIdentifiers(const QVariant& value)
{
    // Each key is lowercased before the lookup, so "Distinct_ID" is masked too; that only works
    // because every entry of the set is lowercase.
    static const QSet<QString> keys{QStringLiteral("distinct_id"), QStringLiteral("original_id"),
                                    QStringLiteral("login_id"),    QStringLiteral("anonymous_id"),
                                    QStringLiteral("$device_id"),  QStringLiteral("device_id"),
                                    QStringLiteral("token"),       QStringLiteral("$token")};
    // Maps and lists are copied and walked at any depth. A matching key's value becomes the mask
    // whatever its type, even a map or list. Every other kind of value comes back unchanged.
    switch (value.metaType().id()) {
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = keys.contains(it.key().toLower()) ? QVariant(QStringLiteral("******"))
                                                           : zaMaskIdentifiers(it.value());
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            element = zaMaskIdentifiers(element);
        return list;
    }
    default:
        return value;
    }
}
