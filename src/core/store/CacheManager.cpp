/*
 * Implements the shared value forms of the app cache on top of one WICPreference, and the
 * key-group files build every typed getter and setter from these forms. Each form is stored as
 * text or as a dictionary through that store. Each getter turns an absent key into a fixed default
 * for its form. sharedManager lazily builds one cache over the file at storePath, opened with the
 * key, iv and salt of WICKeySets::normal(). The other constructor keeps only the address of a
 * caller's store, so that store must outlive the cache.
 */
#include "core/store/CacheManager.h"
#include "core/crypto/WICKeySets.h"
#include "core/model/JsonMappers.h"
#include "core/util/DateStringMapper.h"
#include "platform/Paths.h"

CacheManager& CacheManager::sharedManager()
{
    // A function-local static is built once, on the first call, and C++ makes that first
    // construction thread-safe.
    static CacheManager instance;
    return instance;
}

QString CacheManager::storePath()
{
    return platform::paths::ensureDir(platform::paths::applicationSupport() + QStringLiteral("/vandrel"))
        + QStringLiteral("/zoDOZ.data");
}

CacheManager::CacheManager()
{
    const WICKeySet keys = WICKeySets::normal();
    // Only the address of the store returned by reference is kept, so every later call goes
    // through that one object.
    m_preference = &WICPreference::preferenceWithDBPath(storePath(), keys.key, keys.iv, keys.salt);
}

CacheManager::CacheManager(WICPreference& preference) : m_preference(&preference) {}

bool CacheManager::setText(const QString& key, const QString& text) { return m_preference->setString(text, key); }

std::optional<QString> CacheManager::text(const QString& key) { return m_preference->getStringWithKey(key); }

bool CacheManager::setFlag(const QString& key, bool flag)
{
    // Flags are plain text, so the same key can also be read through text() as "1" or "0".
    return setText(key, flag ? QStringLiteral("1") : QStringLiteral("0"));
}

bool CacheManager::flag(const QString& key, bool absentValue)
{
    const std::optional<QString> stored = text(key);
    if (!stored)
        return absentValue;
    // A present key is judged by its text's truth value, so an explicitly stored "0" differs from
    // an absent key whose default is true.
    return model_detail::toBool(QVariant(*stored));
}

bool CacheManager::setInt(const QString& key, qint32 value) { return setText(key, QString::number(value)); }

qint32 CacheManager::intValue(const QString& key)
{
    const std::optional<QString> stored = text(key);
    if (!stored)
        return 0;
    // The value is parsed for the Int32 kind and then narrowed, and an absent key reads as 0, the
    // same as a stored 0.
    return qint32(model_detail::toInt64(QVariant(*stored), FieldKind::Int32));
}

bool CacheManager::setLong(const QString& key, qint64 value) { return setText(key, QString::number(value)); }

qint64 CacheManager::longValue(const QString& key)
{
    const std::optional<QString> stored = text(key);
    // Unlike intValue, blank or whitespace-only text also gives 0 before any parsing, so "  "
    // reads as 0.
    if (!stored || stored->trimmed().isEmpty())
        return 0;
    return model_detail::toInt64(QVariant(*stored), FieldKind::Int64);
}

bool CacheManager::setObject(const QString& key, const std::optional<QVariantMap>& dict)
{
    return m_preference->setDict(dict, key);
}

std::optional<QVariantMap> CacheManager::object(const QString& key) { return m_preference->getDictWithKey(key); }

bool CacheManager::setArray(const QString& key, const QVariant& array)
{
    return setText(key, WICArrayJsonMapper::arrayToJsonString(array));
}

QVariant CacheManager::array(const QString& key)
{
    const std::optional<QString> stored = text(key);
    if (!stored)
        return {};
    return WICArrayJsonMapper::jsonStringToArray(*stored);
}

bool CacheManager::setModel(const QString& key, const WICBaseModel* model, const ModelClass& cls)
{
    // A null model writes the empty text instead of removing the key, so the key stays present.
    if (!model)
        return setText(key, QStringLiteral(""));
    return setObject(key, cls.infoToDictWithInfo(model));
}

ModelPtr CacheManager::model(const QString& key, const ModelClass& cls)
{
    const std::optional<QVariantMap> dict = object(key);
    if (!dict)
        return nullptr;
    return cls.dictToInfoWithDict(*dict);
}

bool CacheManager::setModelList(const QString& key, const QVariantList& models, const ModelClass& cls)
{
    QVariantList dicts;
    dicts.reserve(models.size());
    for (const QVariant& element : models) {
        // Elements that are not a ModelPtr, or that hold null, are skipped, so three elements with
        // one null store two dictionaries.
        const ModelPtr m = element.canConvert<ModelPtr>() ? element.value<ModelPtr>() : nullptr;
        if (m)
            dicts.append(cls.infoToDictWithInfo(m.get()));
    }
    return setArray(key, dicts);
}

QVariantList CacheManager::modelList(const QString& key, const ModelClass& cls)
{
    QVariantList out;
    const QVariant parsed = array(key);
    // An absent key, unparsable text or a parsed value that is not a list all give an empty list.
    if (parsed.typeId() != QMetaType::QVariantList)
        return out;
    for (const QVariant& element : parsed.toList())
        if (ModelPtr m = cls.dictToInfoWithDict(element))
            out.append(QVariant::fromValue(m));
    return out;
}

QString CacheManager::dateText(const QDateTime& date)
{
    // If the mapping fails, value_or yields a null QString.
    return DateStringMapper::dateToString(date, QStringLiteral("yyyy-MM-dd HH:mm:ss")).value_or(QString());
}

QString CacheManager::timeText(const QDateTime& date)
{
    return DateStringMapper::dateToString(date, QStringLiteral("yyyyMMddHHmmssSSS")).value_or(QString());
}

QString CacheManager::expiryText(qint64 seconds, const QDateTime& now) { return dateText(now.addSecs(seconds)); }

// The plain string comparison works because the fixed-width date form sorts the same way as the
// times it encodes. Any non-empty current text sorts after an empty expiry, so an empty expiry
// counts as expired.
bool CacheManager::isExpired(const QString& expiry, const QDateTime& now) { return dateText(now) > expiry; }
