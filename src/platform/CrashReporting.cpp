/*
 * Decides whether crash reporting runs by reading a small JSON options file:
 * startWithDefaultOptions stores what it read under a mutex, and isStarted answers from that
 * stored value, so it stays false until a start has read an enabled file.
 */
#include "platform/CrashReporting.h"

#include "platform/Resources.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <mutex>

Q_LOGGING_CATEGORY(lcCrashReporting, "velmo.crashreporting")

namespace platform::crashreporting {

namespace {

constexpr qint64 kMaxOptionsBytes = 64 * 1024;

std::mutex g_mutex;
std::optional<Options> g_options;  // what the last start read

std::optional<Options> readOptions(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcCrashReporting, "no options file");
        return std::nullopt;
    }
    // Reads one byte past the cap, so a file of 65537 bytes or more fails the size check below
    // instead of being parsed cut short.
    const QByteArray bytes = file.read(kMaxOptionsBytes + 1);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    const QJsonValue enabled = doc.object().value(QStringLiteral("enabled"));
    if (bytes.size() > kMaxOptionsBytes || error.error != QJsonParseError::NoError || !doc.isObject() ||
        !enabled.isBool()) {
        qCWarning(lcCrashReporting, "the options file is not an object with a boolean \"enabled\"");
        return std::nullopt;
    }
    return Options{enabled.toBool()};
}

}  // namespace

bool startWithDefaultOptions(const QString& optionsFile)
{
    const QString path =
        optionsFile.isEmpty() ? resources::pathForResource(QStringLiteral("crash-reporting"), QStringLiteral("json"))
                              : optionsFile;
    // The file is read outside the lock, and each start then replaces the stored result, so a
    // failed read clears an earlier enabled one.
    const std::optional<Options> read = readOptions(path);
    std::lock_guard lock(g_mutex);
    g_options = read;
    return read && read->enabled;
}

bool isStarted()
{
    std::lock_guard lock(g_mutex);
    return g_options && g_options->enabled;
}

}  // namespace platform::crashreporting
