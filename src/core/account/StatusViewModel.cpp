/*
 * Keeps the client's status values. Smart mode, the remembered login, the selected line and the
 * first-open flag are mirrored into the CacheManager on every set. The daily counters and flags
 * live in user defaults under kTodayStatusDictKey, as a map from the day's date text to that day's
 * values. Writing under a day that is not stored drops every other day, so only one day survives.
 * The version checks compare the cached update record with the running version, and the review
 * allowance keeps one count per calendar year in the cache.
 */
#include "core/account/StatusViewModel.h"

#include "core/ext/WICStringCategory.h"
#include "core/model/UpdateVersionInfo.h"
#include "core/model/WICBaseModel.h"
#include "core/util/DateStringMapper.h"
#include "platform/AppInfo.h"
#include "platform/Clock.h"


namespace {

const QString kStartAppCount = QStringLiteral("StartAppCount");
const QString kFirstStartVpnCount = QStringLiteral("FirstStartVpnCount");
const QString kDayStartApp = QStringLiteral("DayStartApp");
const QString kConnectedVPNCount = QStringLiteral("ConnectedVPNCount");
const QString kVerifyCodeCount = QStringLiteral("VerifyCodeCount");
const QString kVersionChecked = QStringLiteral("VersionChecked");
const QString kCount = QStringLiteral("count");
const QString kYear = QStringLiteral("year");

// isShowAppstoreScore lets the card through while the year's stored count is at most this; the
// count starts at 1 and grows only with a counted review, so three reviews are allowed a year.
constexpr qint32 kReviewsPerYear = 3;

// Gives the empty text when the date cannot be formatted.
QString nowText(const QString& format)
{
    return DateStringMapper::dateToString(platform::clock::now(), format).value_or(QString());
}

}  // namespace

const QString StatusViewModel::kTodayStatusDictKey = QStringLiteral("TodayStatusDict");
const QString StatusViewModel::kIneDelegateReturnedNotification = QStringLiteral("IneDelegateReturned");

StatusViewModel::StatusViewModel() : StatusViewModel(CacheManager::sharedManager()) {}

StatusViewModel::StatusViewModel(CacheManager& cache)
    : m_cacheM(&cache), m_userDefaults(&platform::UserDefaults::standard())
{
    // Read from the cache and written straight back through the setter.
    setLoginDic(m_cacheM->getRemeberLoginDic());
    m_vpnOpened = false;
    // When the cache's flag is set, the instance marks itself as the first run, clears the flag
    // and stores kModeApp as the mode; the next construction then takes the stored mode instead.
    if (m_cacheM->isNotFirstOpenApp()) {
        m_isFirstToApp = true;
        setIsFirstToApp(false);
        setIsSmart(kModeApp);
    } else {
        m_isFirstToApp = false;
        m_isSmart = m_cacheM->getIsSmartMode();
    }
    // The index for m_currentVC is read and stored back.
    setLineSelectIndex(m_cacheM->getLineSelectIndexForVCkey(m_currentVC));
}

// ---- Persisted state ---------------------------------------------------------------------------

void StatusViewModel::setIsSmart(qint32 mode)
{
    m_isSmart = mode;
    m_cacheM->setIsSmartMode(mode);
}

void StatusViewModel::setLoginDic(const std::optional<QVariantMap>& loginDic)
{
    m_loginDic = loginDic;
    m_cacheM->setRemeberLoginDic(loginDic);
}

void StatusViewModel::setIsFirstToApp(bool flag) { m_cacheM->setNotFirstOpenApp(flag); }

void StatusViewModel::setLineSelectIndex(qint64 index)
{
    m_lineSelectIndex = index;
    // Stored narrowed to qint8, so only -128..127 round-trips: 300 is held as 300 but stored as
    // 44.
    m_cacheM->setLineSelectIndex(qint8(index), m_currentVC);
}

void StatusViewModel::clearUserDefaults()
{
    // Removes the whole domain, the daily counters included.
    m_userDefaults->removePersistentDomain();
}

// ---- Daily counters ----------------------------------------------------------------------------

void StatusViewModel::setKeyValueWithFirstKey(const QString& firstKey, const QString& secondKey,
                                              const QVariantMap& dict)
{
    // A missing or non-map value reads as an empty map.
    QVariantMap outer = m_userDefaults->objectForKey(firstKey).toMap();
    QVariantMap inner;
    // An entry for the day that is not a map also counts as a new day.
    if (const auto it = outer.constFind(secondKey); it != outer.cend() && it->typeId() == QMetaType::QVariantMap)
        inner = it->toMap();
    else
        outer.clear();  // a new day: older days go
    // Keys in dict replace keys of the same name; the day's other keys stay.
    for (auto it = dict.cbegin(); it != dict.cend(); ++it)
        inner.insert(it.key(), it.value());
    outer.insert(secondKey, inner);
    m_userDefaults->setObject(firstKey, outer);
    // Flushed after every write, counter increments included.
    m_userDefaults->synchronize();
}

std::optional<QVariantMap> StatusViewModel::getKeyValueWithFirstKey(const QString& firstKey,
                                                                    const QString& secondKey) const
{
    const QVariant outer = m_userDefaults->objectForKey(firstKey);
    // Gives none unless both the outer value and the day's entry are maps.
    if (outer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant inner = outer.toMap().value(secondKey);
    if (inner.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return inner.toMap();
}

QString StatusViewModel::todayKey() { return nowText(QStringLiteral("yyyy-MM-dd")); }

void StatusViewModel::setTodayKeyValue(const QVariantMap& dict)
{
    setKeyValueWithFirstKey(kTodayStatusDictKey, todayKey(), dict);
}

std::optional<QVariantMap> StatusViewModel::getTodayKeyValue() const
{
    return getKeyValueWithFirstKey(kTodayStatusDictKey, todayKey());
}

qint32 StatusViewModel::todayValue(const QString& key) const
{
    const std::optional<QVariantMap> today = getTodayKeyValue();
    // Gives 0 when today has no record.
    return today ? qint32(model_detail::toInt64(today->value(key), FieldKind::Int32)) : 0;
}

qint32 StatusViewModel::countUp(const QString& key)
{
    // One reading of the date: a count taken just before midnight is not carried into the next day.
    const QString day = todayKey();
    const std::optional<QVariantMap> today = getKeyValueWithFirstKey(kTodayStatusDictKey, day);
    const qint32 value = (today ? qint32(model_detail::toInt64(today->value(key), FieldKind::Int32)) : 0) + 1;
    // Example: the first call of a day stores and returns 1, and the next call 2; the first call
    // on a new day also drops the earlier days.
    setKeyValueWithFirstKey(kTodayStatusDictKey, day, {{key, value}});
    return value;
}

qint32 StatusViewModel::currentDayFirstStartApp() { return countUp(kStartAppCount); }
qint32 StatusViewModel::currentDayOpenVpn() { return countUp(kFirstStartVpnCount); }
qint32 StatusViewModel::connectSuccessCount() { return countUp(kConnectedVPNCount); }
// Sets the count to 0 rather than removing it, so the next connectSuccessCount returns 1.
void StatusViewModel::clearConnectSuccessCount() { setTodayKeyValue({{kConnectedVPNCount, 0}}); }
// The new count is discarded.
void StatusViewModel::saveVerifyCodeCount() { countUp(kVerifyCodeCount); }
qint32 StatusViewModel::verifyCodeCount() const { return todayValue(kVerifyCodeCount); }

bool StatusViewModel::isDayFirstStartApp() const
{
    const std::optional<QVariantMap> today = getTodayKeyValue();
    // True only after saveIsDayFirstStartApp(false) has stored the mark today.
    return today && model_detail::toBool(today->value(kDayStartApp));
}

void StatusViewModel::saveIsDayFirstStartApp(bool flag)
{
    // Passing true does nothing, so the mark stays until the day changes.
    if (!flag)
        setTodayKeyValue({{kDayStartApp, 1}});
}

bool StatusViewModel::versionChecked() const
{
    const std::optional<QVariantMap> today = getTodayKeyValue();
    return today && model_detail::toBool(today->value(kVersionChecked));
}

// Stored as a bool, which versionChecked reads back with toBool.
void StatusViewModel::setVersionChecked(bool checked) { setTodayKeyValue({{kVersionChecked, checked}}); }

// ---- Version and review ------------------------------------------------------------------------

std::optional<qint32> StatusViewModel::newerVersionStatus() const
{
    const std::shared_ptr<UpdateVersionInfo> info = m_cacheM->getUpdateVersionInfo();
    if (!info)
        return std::nullopt;
    // Gives none when there is no record or when the cached version is not newer than the running
    // one.
    if (WICStringCategory::versionStringCompare(info->clientVersion, platform::app::shortVersion()) <= 0)
        return std::nullopt;
    return info->status;
}

// Compares the optional with 1; none is never equal, so having no newer version gives false.
bool StatusViewModel::isHaveNewVersionNoEnforce() const { return newerVersionStatus() == 1; }

bool StatusViewModel::enforceHaveNewVersion() const { return newerVersionStatus() == -1; }

bool StatusViewModel::isShowAppstoreScore(bool count)
{
    const std::optional<QVariantMap> record = m_cacheM->getCurrentYear();
    // A record without a count reads as 1.
    qint32 storedCount = 1;
    QString storedYear;
    if (record) {
        if (const auto it = record->constFind(kCount); it != record->cend())
            storedCount = qint32(model_detail::toInt64(*it, FieldKind::Int32));
        if (const auto it = record->constFind(kYear); it != record->cend())
            storedYear = it->toString();
    }
    const QString thisYear = nowText(QStringLiteral("yyyy"));
    bool answer = true;
    qint32 base = 1;
    // With a different year or no stored year, the answer is true and the count restarts at 1.
    // Example, same year: a stored 3 gives true and becomes 4 after a counted check; a stored 4
    // gives false.
    if (!storedYear.isEmpty() && storedYear == thisYear) {
        base = storedCount;
        answer = storedCount <= kReviewsPerYear;
    }
    // Written on every call, even when the answer is no, and a counted call raises the count past
    // the limit too.
    m_cacheM->setCurrentYearDict(QVariantMap{{kCount, count ? base + 1 : base}, {kYear, thisYear}});
    return answer;
}
