#pragma once
// Makes and keeps the library's stores by name; "WIIneAuthKeyValueDao" is the only one.
#include "VIZAZA/Dao/INEKeyValueDao.h"

#include <QHash>
#include <QString>
#include <memory>
#include <mutex>

class INEAuthDaoFactory {
public:
    static constexpr char kKeyValueDaoName[] = "WIIneAuthKeyValueDao";

    INEAuthDaoFactory();

    // The store filed under the name, made (and its table set up) on first request; none for
    // a name the factory does not know.
    std::shared_ptr<INEKeyValueDao> create(const QString& name);

    QHash<QString, std::shared_ptr<INEKeyValueDao>> daoDictionary() const;

private:
    mutable std::mutex m_lock;
    QHash<QString, std::shared_ptr<INEKeyValueDao>> m_daoDictionary;
};
