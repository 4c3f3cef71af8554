/*
 * Wraps one WICKeyValueDao per named database file as a preference store that keeps strings, JSON
 * dictionaries, model objects and model arrays under text keys. filed keeps a process-wide cache
 * keyed by name, so later calls with a name already seen return the same instance and ignore the
 * path and key arguments passed then. Dictionary, model and array accessors turn values into JSON
 * text and go through setString and getStringWithKey, which hold the instance lock around each DAO
 * call. clearDB deletes the database file and its companion files from disk.
 */
#include "core/store/WICPreference.h"
#include "core/model/JsonMappers.h"
#include "platform/Paths.h"

#include <QFile>
#include <QHash>

WICPreference::WICPreference() : m_keyValueDao(std::make_shared<WICKeyValueDao>()) {}

WICPreference::WICPreference(std::shared_ptr<WICKeyValueDao> dao, const QString& dbPath)
    : m_keyValueDao(std::move(dao)), m_dbPath(dbPath)
{
}

// The first call for a name creates the DAO, creates its table and caches the preference.
// preferenceWithDBPath uses the full path as the name and preferenceForDBFileName the bare file
// name, so "a.db" and the documents path of "a.db" cache two separate instances over the same
// file.
WICPreference& WICPreference::filed(const QString& name, const QString& path, const QString& encryptKey,
                                    const QString& iv, const QString& salt)
{
    // Never destroyed: the preferences live as long as the process, and a background queue may
    // still be writing through one while the exit handlers run.
    static auto* cacheMutex = new std::mutex;
    static auto* cache = new QHash<QString, std::shared_ptr<WICPreference>>;
    std::lock_guard lock(*cacheMutex);
    auto it = cache->constFind(name);
    if (it != cache->constEnd())
        return **it;
    auto dao = std::make_shared<WICKeyValueDao>(encryptKey, iv, salt, path);
    dao->createTable();
    std::shared_ptr<WICPreference> preference(new WICPreference(std::move(dao), path));
    cache->insert(name, preference);
    return *preference;
}

WICPreference& WICPreference::preferenceWithDBPath(const QString& path, const QString& encryptKey,
                                                   const QString& iv, const QString& salt)
{
    return filed(path, path, encryptKey, iv, salt);
}

WICPreference& WICPreference::preferenceForDBFileName(const QString& fileName, const QString& encryptKey,
                                                      const QString& iv, const QString& salt)
{
    return filed(fileName, platform::paths::documents() + u'/' + fileName, encryptKey, iv, salt);
}

std::shared_ptr<WICKeyValueDao> WICPreference::keyValueDao() const
{
    std::lock_guard lock(m_mutex);
    return m_keyValueDao;
}

void WICPreference::setKeyValueDao(std::shared_ptr<WICKeyValueDao> dao)
{
    std::lock_guard lock(m_mutex);
    // A null DAO is replaced by a default one, so m_keyValueDao is never null and the accessors
    // need no check.
    m_keyValueDao = dao ? std::move(dao) : std::make_shared<WICKeyValueDao>();
}

QString WICPreference::dbPath() const
{
    std::lock_guard lock(m_mutex);
    return m_dbPath;
}

void WICPreference::setDbPath(const QString& dbPath)
{
    std::lock_guard lock(m_mutex);
    // Only the path clearDB deletes changes; the DAO keeps its own path.
    m_dbPath = dbPath;
}

bool WICPreference::setString(const QString& text, const QString& key)
{
    std::lock_guard lock(m_mutex);
    return m_keyValueDao->set(key, text);
}

std::optional<QString> WICPreference::getStringWithKey(const QString& key)
{
    std::lock_guard lock(m_mutex);
    return m_keyValueDao->get(key);
}

bool WICPreference::setDict(const std::optional<QVariantMap>& dict, const QString& key)
{
    // A missing dictionary is stored as a null QString instead of removing the key.
    return setString(dict ? WICDictJsonMapper::dictToJsonString(*dict) : QString(), key);
}

std::optional<QVariantMap> WICPreference::getDictWithKey(const QString& key)
{
    const std::optional<QString> text = getStringWithKey(key);
    if (!text)
        return std::nullopt;
    return WICDictJsonMapper::jsonStringToDict(*text);
}

bool WICPreference::setInfo(const ModelPtr& info, const QString& key)
{
    QString text;
    // A null model is stored as the empty text.
    if (info)
        text = WICDictJsonMapper::dictToJsonString(info->modelClass().infoToDictWithInfo(info.get()));
    return setString(text, key);
}

ModelPtr WICPreference::getInfoWithKey(const QString& key, const ModelClass& aclass)
{
    // A class not derived from WICBaseModel reads as null without touching the store.
    if (!aclass.inherits(WICBaseModel::staticClass()))
        return nullptr;
    const std::optional<QString> text = getStringWithKey(key);
    if (!text)
        return nullptr;
    const std::optional<QVariantMap> dict = WICDictJsonMapper::jsonStringToDict(*text);
    // When the text is not a JSON dictionary an invalid QVariant is passed on, and the class
    // decides the result.
    return aclass.dictToInfoWithDict(dict ? QVariant(*dict) : QVariant());
}

bool WICPreference::setInfoArray(const QVariantList& array, const QString& key)
{
    // Any element that is not a non-null model rejects the whole array with false, and nothing is
    // written; an empty array is stored as the empty text.
    for (const QVariant& element : array)
        if (!element.canConvert<ModelPtr>() || !element.value<ModelPtr>())
            return false;
    QString text;
    if (!array.isEmpty())
        text = WICArrayJsonMapper::arrayToJsonString(WICBaseModel::infoArrayToDictArrayWithInfoArray(array));
    return setString(text, key);
}

std::optional<QVariantList> WICPreference::getInfoArrayWithkey(const QString& key, const ModelClass& aclass)
{
    if (!aclass.inherits(WICBaseModel::staticClass()))
        return std::nullopt;
    const std::optional<QString> text = getStringWithKey(key);
    if (!text)
        return std::nullopt;
    const QVariant parsed = WICArrayJsonMapper::jsonStringToArray(*text);
    // Text that does not parse into a QVariantList reads as none before any class mapping is
    // attempted.
    if (parsed.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return aclass.dictArrayToInfoArrayWithDictArray(parsed);
}

bool WICPreference::removeValueWithKey(const QString& key)
{
    std::lock_guard lock(m_mutex);
    return m_keyValueDao->remove(key);
}

void WICPreference::clearDB()
{
    // The files removed are named from this object's m_dbPath; the DAO's own path is not
    // consulted.
    std::lock_guard lock(m_mutex);
    // A journal left beside the deleted file would be replayed into the next, new file.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(m_dbPath + QLatin1String(suffix));
}
