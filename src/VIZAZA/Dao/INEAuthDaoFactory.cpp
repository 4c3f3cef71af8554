/*
 * Hands out the key-value store by name, making it once and caching it under the lock so that
 * later calls share the same instance.
 */
#include "VIZAZA/Dao/INEAuthDaoFactory.h"

INEAuthDaoFactory::INEAuthDaoFactory() { m_daoDictionary.reserve(5); }

std::shared_ptr<INEKeyValueDao> INEAuthDaoFactory::create(const QString& name)
{
    std::lock_guard lock(m_lock);
    if (auto it = m_daoDictionary.constFind(name); it != m_daoDictionary.constEnd())
        return *it;
    if (name != QLatin1String(kKeyValueDaoName))
        return nullptr;
    auto dao = std::make_shared<INEKeyValueDao>();
    m_daoDictionary.insert(name, dao);
    // createTable is true only when it has just made the table; an existing table, or a failure,
    // goes to alterTable instead.
    if (dao->createTable())
        dao->initTable();
    else
        dao->alterTable();
    return dao;
}

QHash<QString, std::shared_ptr<INEKeyValueDao>> INEAuthDaoFactory::daoDictionary() const
{
    std::lock_guard lock(m_lock);
    return m_daoDictionary;
}
