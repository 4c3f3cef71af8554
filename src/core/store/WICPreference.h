#pragma once
// Typed layer over the encrypted key-value file: texts, dictionaries (as JSON), models and model
// lists. One instance per file, shared process-wide; its operations are serialised by one lock.
#include "core/model/WICBaseModel.h"
#include "core/store/WICKeyValueDao.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

class WICPreference {
public:
    // An instance without a file or key set: every operation fails. Use the factories.
    WICPreference();
    WICPreference(const WICPreference&) = delete;
    WICPreference& operator=(const WICPreference&) = delete;

    // The instance filed under the path, created on first call; a later key set is ignored.
    static WICPreference& preferenceWithDBPath(const QString& path, const QString& encryptKey, const QString& iv,
                                               const QString& salt);
    // The same with the file in the Documents folder, filed under the bare file name.
    static WICPreference& preferenceForDBFileName(const QString& fileName, const QString& encryptKey,
                                                  const QString& iv, const QString& salt);

    std::shared_ptr<WICKeyValueDao> keyValueDao() const;
    void setKeyValueDao(std::shared_ptr<WICKeyValueDao> dao);
    QString dbPath() const;
    void setDbPath(const QString& dbPath);

    bool setString(const QString& text, const QString& key);
    std::optional<QString> getStringWithKey(const QString& key);
    bool setDict(const std::optional<QVariantMap>& dict, const QString& key);
    std::optional<QVariantMap> getDictWithKey(const QString& key);
    // A null model stores the empty text.
    bool setInfo(const ModelPtr& info, const QString& key);
    ModelPtr getInfoWithKey(const QString& key, const ModelClass& aclass);
    template <class T>
    std::shared_ptr<T> getInfoWithKey(const QString& key)
    {
        return std::dynamic_pointer_cast<T>(getInfoWithKey(key, T::staticClass()));
    }
    // Elements must be models (ModelPtr); an empty list stores the empty text; anything else: NO.
    bool setInfoArray(const QVariantList& array, const QString& key);
    // Elements are ModelPtr of the class; none when nothing (or no JSON array) is stored.
    std::optional<QVariantList> getInfoArrayWithkey(const QString& key, const ModelClass& aclass);
    bool removeValueWithKey(const QString& key);
    // Deletes the file; the next operation starts a new, empty one.
    void clearDB();

private:
    WICPreference(std::shared_ptr<WICKeyValueDao> dao, const QString& dbPath);
    static WICPreference& filed(const QString& name, const QString& path, const QString& encryptKey,
                                const QString& iv, const QString& salt);

    mutable std::mutex m_mutex;
    std::shared_ptr<WICKeyValueDao> m_keyValueDao;
    QString m_dbPath;
};
