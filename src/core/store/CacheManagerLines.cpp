// Keys of the line list and its measurements, the line authority, the client configuration, the
// version check, probes, API host addresses and the rate-prompt counters.
#include "core/model/AuthorityInfoMapper.h"
#include "core/model/JsonMappers.h"
#include "core/model/UpdateVersionInfo.h"
#include "core/model/WISDServerLineInfo.h"
#include "core/store/CacheManager.h"

namespace {

// Each constant is the name a value is stored under; renaming one leaves values already written
// under the old name unread, because the readers look them up by the new name only.
const QString kLastUpdateServerLineInfoDate = QStringLiteral("LastUpdateServerLineInfoDate");
const QString kTestSpeedResultList = QStringLiteral("TestSpeedResultList");
const QString kLastUpdateTestSpeedResultDate = QStringLiteral("LastUpdateTestSpeedResultDate");
const QString kSingeTest = QStringLiteral("SingeTest");
const QString kChangeLineAlert = QStringLiteral("ChangeLineAlert");
const QString kAuthorityInfo = QStringLiteral("AuthorityInfo");
const QString kFreeAuthorityInfo = QStringLiteral("FreeAuthorityInfo");
const QString kConnectList = QStringLiteral("ConnectList");
const QString kLastUpdateClientInfoDate = QStringLiteral("LastUpdateClientInfoDate");
const QString kCF = QStringLiteral("CF");
const QString kLastUpdateCFDate = QStringLiteral("LastUpdateCFDate");
const QString kUpdateVersionInfo = QStringLiteral("updateVersionInfo");
const QString kUpdateStatus = QStringLiteral("UpdateStatus");
const QString kProbeDict = QStringLiteral("ProbeDict");
const QString kNumCount = QStringLiteral("NumCount");
const QString kConnectSuccessTimes = QStringLiteral("connectSuccessTimes");
const QString kDisconnectSuccessTimes = QStringLiteral("disconnectSuccessTimes");
const QString kAppstorescore = QStringLiteral("Appstorescore");

}  // namespace

// These keys are defined as CacheManager members, while the keys in the unnamed namespace above
// are visible only inside this file.
const QString CacheManager::kAllLineKey = QStringLiteral("allLine");
const QString CacheManager::kLineGroupsKey = QStringLiteral("LineGroups");
const QString CacheManager::kOpenedGroupKey = QStringLiteral("OpenedGroup");
const QString CacheManager::kNameMapKey = QStringLiteral("NameMap");
const QString CacheManager::kClientInfoKey = QStringLiteral("ClInfo");
const QString CacheManager::kLastShowVersionTimeKey = QStringLiteral("LastShowVersionTime");
const QString CacheManager::kConnectedTimeKey = QStringLiteral("ConnectedTime");
const QString CacheManager::kConnectDayNumKey = QStringLiteral("ConnectDayNum");
const QString CacheManager::kLastFavorableCommentTimeKey = QStringLiteral("KLastFavorableCommentTime");
const QString CacheManager::kFavorableClickKey = QStringLiteral("FavorableClick");

// An empty list is stored as the empty text rather than as a JSON array. Elements that hold no
// ModelPtr, hold a null one, or map to an empty dictionary are dropped, so the stored array can be
// shorter than the input: three elements with one null give two dictionaries.
bool CacheManager::setInfoArray(const QVariantList& array, const QString& key, const ModelClass& aclass)
{
    if (array.isEmpty())
        return setText(key, QStringLiteral(""));
    // The class writes every element, whatever class the element itself has.
    QVariantList dicts;
    dicts.reserve(array.size());
    for (const QVariant& element : array) {
        // canConvert is checked first, so an element of another type becomes null here and is
        // skipped below.
        const ModelPtr m = element.canConvert<ModelPtr>() ? element.value<ModelPtr>() : nullptr;
        if (!m)
            continue;
        const QVariantMap dict = aclass.infoToDictWithInfo(m.get());
        if (!dict.isEmpty())
            dicts.append(dict);
    }
    return setText(key, WICArrayJsonMapper::arrayToJsonString(dicts));
}

bool CacheManager::setLastUpdateServerLineInfoDate(const QString& date)
{
    return setText(kLastUpdateServerLineInfoDate, date);
}

std::optional<QString> CacheManager::getLastUpdateServerLineInfoDate()
{
    return text(kLastUpdateServerLineInfoDate);
}

bool CacheManager::setTestSpeedResultList(const QVariantList& lines)
{
    // Writing and reading both go through WISDServerLineInfo's class, so the list read back holds
    // objects rebuilt from the stored dictionaries.
    return setModelList(kTestSpeedResultList, lines, WISDServerLineInfo::staticClass());
}

QVariantList CacheManager::getTestSpeedResultList()
{
    return modelList(kTestSpeedResultList, WISDServerLineInfo::staticClass());
}

bool CacheManager::setLastUpdateTestSpeedResultDate(const QString& date)
{
    return setText(kLastUpdateTestSpeedResultDate, date);
}

std::optional<QString> CacheManager::getLastUpdateTestSpeedResultDate()
{
    return text(kLastUpdateTestSpeedResultDate);
}

bool CacheManager::setLastSingeTest(const QString& date)
{
    // A null date is turned into the empty text before storing, so setText never receives a null
    // QString from here.
    return setText(kSingeTest, date.isNull() ? QStringLiteral("") : date);
}

std::optional<QString> CacheManager::getLastSingeTestDate()
{
    return text(kSingeTest);
}

bool CacheManager::setChangeLineAlert(bool flag)
{
    return setFlag(kChangeLineAlert, flag);
}

bool CacheManager::getChangeLineAlert()
{
    return flag(kChangeLineAlert, false);
}

bool CacheManager::setAuthorityInfo(const std::optional<QVariantMap>& info)
{
    return setObject(kAuthorityInfo, info);
}

QVariantMap CacheManager::getAuthorityInfo()
{
    const std::optional<QVariantMap> stored = object(kAuthorityInfo);
    // The stored map goes to the mapper as a QVariant; when nothing is stored an invalid QVariant
    // is passed, and the mapper decides which map that yields.
    return AuthorityInfoMapper::dictToInfoWithDict(stored ? QVariant(*stored) : QVariant());
}

bool CacheManager::setFreeAuthorityInfo(const std::optional<QVariantMap>& info)
{
    return setObject(kFreeAuthorityInfo, info);
}

QVariantMap CacheManager::getFreeAuthorityInfo()
{
    const std::optional<QVariantMap> stored = object(kFreeAuthorityInfo);
    // Same mapping as getAuthorityInfo but under its own key, so the free and the full authority
    // records never overwrite each other.
    return AuthorityInfoMapper::dictToInfoWithDict(stored ? QVariant(*stored) : QVariant());
}

bool CacheManager::setConnectLineList(const std::optional<QVariantList>& list)
{
    // A missing list reaches setArray as an invalid QVariant rather than as an empty list.
    return setArray(kConnectList, list ? QVariant(*list) : QVariant());
}

std::optional<QVariantList> CacheManager::getConnectLineList()
{
    const QVariant stored = array(kConnectList);
    // Only a stored QVariantList counts; any other type, including a QStringList or an invalid
    // value, reads as none, unlike asList in the messages file, which also accepts a QStringList.
    if (stored.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return stored.toList();
}

bool CacheManager::setLastUpdateClientInfoDate(const QString& date)
{
    return setText(kLastUpdateClientInfoDate, date);
}

std::optional<QString> CacheManager::getLastUpdateClientInfoDate()
{
    return text(kLastUpdateClientInfoDate);
}

bool CacheManager::setCF(const std::optional<QVariantMap>& cf)
{
    return setObject(kCF, cf);
}

std::optional<QVariantMap> CacheManager::getCF()
{
    return object(kCF);
}

bool CacheManager::setLastUpdateCFDate(const QString& date)
{
    return setText(kLastUpdateCFDate, date);
}

std::optional<QString> CacheManager::getLastUpdateCFDate()
{
    return text(kLastUpdateCFDate);
}

bool CacheManager::setUpdateVersionInfo(const std::optional<QVariantMap>& info)
{
    return setObject(kUpdateVersionInfo, info);
}

std::shared_ptr<UpdateVersionInfo> CacheManager::getUpdateVersionInfo()
{
    const std::optional<QVariantMap> stored = object(kUpdateVersionInfo);
    // With nothing stored the caller gets a null pointer rather than an empty info object, so it
    // must check before use.
    if (!stored)
        return nullptr;
    return UpdateVersionInfo::dictToInfoWithDict(*stored);
}

bool CacheManager::setUpdateVersionStatus(bool status)
{
    return setFlag(kUpdateStatus, status);
}

bool CacheManager::getUpdateVersionStatus()
{
    return flag(kUpdateStatus, false);
}

bool CacheManager::setProbeWithDict(const std::optional<QVariantMap>& probe)
{
    return setObject(kProbeDict, probe);
}

std::optional<QVariantMap> CacheManager::getProbeInfo()
{
    return object(kProbeDict);
}

bool CacheManager::setReqestIpInfo(const QString& ip, const QString& key)
{
    // The key is chosen by the caller, so several host addresses can be cached side by side; a
    // null ip is stored as the empty text.
    return setText(key, ip.isNull() ? QStringLiteral("") : ip);
}

std::optional<QString> CacheManager::getReqestIpInfoForKey(const QString& key)
{
    return text(key);
}

bool CacheManager::setNumCount(qint32 count)
{
    // NumCount is stored through setInt as 32 bits, while the two connection counters below go
    // through setLong as 64 bits.
    return setInt(kNumCount, count);
}

qint32 CacheManager::getNumCount()
{
    return intValue(kNumCount);
}

bool CacheManager::setConnectSuccessTimes(qint64 times)
{
    return setLong(kConnectSuccessTimes, times);
}

qint64 CacheManager::getConnectSuccessTimes()
{
    return longValue(kConnectSuccessTimes);
}

bool CacheManager::setDisconnectSuccessTimes(qint64 times)
{
    return setLong(kDisconnectSuccessTimes, times);
}

qint64 CacheManager::getDisconnectSuccessTimes()
{
    return longValue(kDisconnectSuccessTimes);
}

// setCurrentYearDict and getCurrentYear share the Appstorescore key; the content of the map is
// left entirely to the caller.
bool CacheManager::setCurrentYearDict(const std::optional<QVariantMap>& dict)
{
    return setObject(kAppstorescore, dict);
}

std::optional<QVariantMap> CacheManager::getCurrentYear()
{
    return object(kAppstorescore);
}
