/*
 * Keeps one JSON event file per app group, which helper processes append to and the application
 * reads and trims. Every file operation runs synchronously on one serial queue, which orders
 * callers inside this process, and inside a FileLock, which orders them against other processes.
 * Apart from fileDataArrayWithPath, which takes a path as given, paths come from
 * filePathForApplicationGroupIdentifier. A bad identifier there yields an empty path, and each
 * operation then returns its empty result without touching disk.
 */
#include "CorvantisAnalyticsSDK/ZAAppExtensionDataManager.h"

#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The same file name is used in every group folder.
const QString kFileName = QStringLiteral("corvantis_analytics_extension_events.json");

// Holds an exclusive lock on "<path>.lock" for the life of the object; a lock that cannot be
// taken leaves the operation to go on unguarded rather than fail an event.
class FileLock {
public:
    // The lock lives in a separate owner-only (0600) file because the data file is replaced on
    // every write, and a lock held on the old copy would not cover the new one.
    explicit FileLock(const QString& path)
    {
        const QByteArray lockPath = QFile::encodeName(path + QStringLiteral(".lock"));
        m_fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            // The lock is advisory and orders only processes that also take it. The wait blocks
            // until other holders release; only an interrupted wait is retried, and any other
            // error leaves the operation unlocked.
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    // -1 when the lock file could not be opened; the destructor then has nothing to close.
    int m_fd = -1;
};

// None when the file is missing or is not a JSON array.
std::optional<QVariantList> readArray(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty file, such as the one writeEvent creates, does not parse as an array and so also
    // gives none.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isArray())
        return std::nullopt;
    return doc.array().toVariantList();
}

bool writeArray(const QString& path, const QVariantList& entries)
{
    const QByteArray data = QJsonDocument(QJsonArray::fromVariantList(entries)).toJson(QJsonDocument::Compact);
    if (path.isEmpty() || data.isEmpty())
        return false;
    QSaveFile file(path);
    // With no in-place fallback, a write fails whenever a temporary file cannot be made beside the
    // target, and the old file stays whole.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write discards the temporary file and leaves the previous contents.
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool isPlainFolderName(const QString& name)
{
    // "group.example" passes; "", ".", "..", "a/b" and "../x" all fail.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

}  // namespace

ZAAppExtensionDataManager& ZAAppExtensionDataManager::sharedInstance()
{
    // Never deleted, so it stays valid during program exit.
    static ZAAppExtensionDataManager* instance = new ZAAppExtensionDataManager;
    return *instance;
}

ZAAppExtensionDataManager::ZAAppExtensionDataManager()
    : m_appExtensionQueue(
          std::make_unique<platform::SerialQueue>(QStringLiteral("com.corvantis.analytics.appExtensionQueue")))
{
}

ZAAppExtensionDataManager::~ZAAppExtensionDataManager() = default;

QString ZAAppExtensionDataManager::filePathForApplicationGroupIdentifier(const QString& groupIdentifier) const
{
    // The identifier names a folder: anything that could leave the group containers is refused.
    if (!isPlainFolderName(groupIdentifier))
        return QString();
    // The folder is refused too for a name that is not an identifier: no path then, not one at "/".
    const QString folder = platform::paths::appGroup(groupIdentifier);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kFileName;
}

qint64 ZAAppExtensionDataManager::fileDataCountForGroupIdentifier(const QString& groupIdentifier)
{
    const QString path = filePathForApplicationGroupIdentifier(groupIdentifier);
    if (path.isEmpty())
        return 0;
    // Also 0 for a missing or non-array file.
    qint64 count = 0;
    m_appExtensionQueue->sync([&] {
        FileLock lock(path);
        if (const auto entries = readArray(path))
            count = entries->size();
    });
    return count;
}

std::optional<QVariantList> ZAAppExtensionDataManager::fileDataArrayWithPath(const QString& path, quint64 limit)
{
    // An empty list, not none, for an empty path or a zero limit.
    if (path.isEmpty() || limit == 0)
        return QVariantList();
    std::optional<QVariantList> result;
    m_appExtensionQueue->sync([&] {
        FileLock lock(path);
        result = readArray(path);
        // With 5 entries, limit 3 gives the first 3 and limit 10 gives all 5.
        if (result && quint64(result->size()) >= limit)
            *result = result->mid(0, qsizetype(limit));
    });
    return result;
}

bool ZAAppExtensionDataManager::writeEvent(const QString& eventName, const QVariant& properties,
                                           const QString& groupIdentifier)
{
    // A null properties value becomes an empty map, and any non-map value refuses the event.
    const bool propertiesOk = properties.isNull() || properties.metaType().id() == QMetaType::QVariantMap;
    const QString path = filePathForApplicationGroupIdentifier(groupIdentifier);
    if (eventName.isEmpty() || path.isEmpty() || !propertiesOk)
        return false;
    const QVariantMap entry{{QStringLiteral("event"), eventName},
                            {QStringLiteral("properties"), properties.isNull() ? QVariantMap() : properties.toMap()}};
    bool written = false;
    m_appExtensionQueue->sync([&] {
        FileLock lock(path);
        // A new file is first created empty with owner-only permissions; it then reads as none, so
        // the list starts fresh.
        if (!QFileInfo::exists(path)) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                ZALog(QStringLiteral("create plist file success!!!!!!! APPEXtension..."));
            }
        }
        QVariantList entries = readArray(path).value_or(QVariantList());
        entries.append(entry);
        // The whole array is rewritten with the new entry last, which keeps entries oldest first.
        written = writeArray(path, entries);
    });
    return written;
}

std::optional<QVariantList> ZAAppExtensionDataManager::readAllEventsWithGroupIdentifier(const QString& groupIdentifier)
{
    const QString path = filePathForApplicationGroupIdentifier(groupIdentifier);
    if (path.isEmpty())
        return QVariantList();
    std::optional<QVariantList> result;
    m_appExtensionQueue->sync([&] {
        FileLock lock(path);
        result = readArray(path);
    });
    return result;
}

bool ZAAppExtensionDataManager::deleteEventsWithGroupIdentifier(const QString& groupIdentifier, qint64 count)
{
    const QString path = filePathForApplicationGroupIdentifier(groupIdentifier);
    if (path.isEmpty())
        return false;
    bool written = false;
    m_appExtensionQueue->sync([&] {
        FileLock lock(path);
        std::optional<QVariantList> entries = readArray(path);
        // A missing or unreadable file returns false and nothing is written.
        if (!entries)
            return;
        // With 5 entries, count 2 leaves the last 3. A count of 5 or more, or a negative one,
        // writes the empty array "[]" and keeps the file.
        if (count < 0 || count >= entries->size())
            entries->clear();
        else
            entries->remove(0, count);
        written = writeArray(path, *entries);
    });
    return written;
}

QStringList ZAAppExtensionDataManager::groupIdentifierArray()
{
    QStringList out;
    // Read on the queue, so it returns any list passed earlier to setGroupIdentifierArray, whose
    // update is queued asynchronously.
    m_appExtensionQueue->sync([&] { out = m_groupIdentifierArray; });
    return out;
}

void ZAAppExtensionDataManager::setGroupIdentifierArray(const QStringList& groupIdentifierArray)
{
    m_appExtensionQueue->async([this, groupIdentifierArray] { m_groupIdentifierArray = groupIdentifierArray; });
}
