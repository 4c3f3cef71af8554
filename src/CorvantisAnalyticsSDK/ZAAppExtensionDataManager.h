#pragma once
// Events that a helper process leaves for the application in their shared app-group folder. The
// file is a JSON array of {"event", "properties"} entries, oldest first. Processes take an
// exclusive lock beside the file for every operation and replace the file atomically.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace platform { class SerialQueue; }

class ZAAppExtensionDataManager {
public:
    static ZAAppExtensionDataManager& sharedInstance();
    ~ZAAppExtensionDataManager();

    // None for an absent or empty identifier, or one that is not a plain folder name.
    QString filePathForApplicationGroupIdentifier(const QString& groupIdentifier) const;
    qint64 fileDataCountForGroupIdentifier(const QString& groupIdentifier);
    // The first limit entries; none when the file cannot be read.
    std::optional<QVariantList> fileDataArrayWithPath(const QString& path, quint64 limit);
    // Properties may be absent (a null QVariant) or a map.
    bool writeEvent(const QString& eventName, const QVariant& properties, const QString& groupIdentifier);
    // An empty list for a bad identifier; none when the file is missing or cannot be read.
    std::optional<QVariantList> readAllEventsWithGroupIdentifier(const QString& groupIdentifier);
    // Removes the first count entries (all of them when count is negative), so that an event a
    // helper appended after the caller read the file stays for the next import.
    bool deleteEventsWithGroupIdentifier(const QString& groupIdentifier, qint64 count = -1);

    QStringList groupIdentifierArray();
    void setGroupIdentifierArray(const QStringList& groupIdentifierArray);

    platform::SerialQueue& appExtensionQueue() const { return *m_appExtensionQueue; }

private:
    ZAAppExtensionDataManager();

    QStringList m_groupIdentifierArray;
    std::unique_ptr<platform::SerialQueue> m_appExtensionQueue;
};
