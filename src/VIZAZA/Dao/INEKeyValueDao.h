#pragma once
// The library's encrypted key-value store: "VIZAZA.data" in the Documents folder, one table
// whose keys and values are texts encrypted with the compress key set. Every operation opens
// the file, runs under the store's lock and answers NO (none for get) on any failure.
#include "VIZAZA/Dao/INEDaoBase.h"

#include <QString>
#include <mutex>
#include <optional>

class INEKeyValueDao : public INEDaoBase {
public:
    static constexpr char kFileName[] = "VIZAZA.data";

    // Full path of the store file under the current data root.
    static QString databasePath();

    bool createTable() override;
    bool alterTable() override;

    std::optional<QString> get(const QString& key);
    bool add(const QString& key, const QString& value);
    bool update(const QString& key, const QString& value);
    // update, and add when no row changed.
    bool set(const QString& key, const QString& value);
    bool remove(const QString& key);

private:
    bool addLocked(const QString& key, const QString& value);
    bool updateLocked(const QString& key, const QString& value);

    std::mutex m_lock;
};
