#pragma once
// The app cache: the client's durable state, one typed pair of operations per key over the
// encrypted store file shared with the current-line state. Every getter reads the file and every
// setter writes it at once; the store serialises the operations.
//
// Key groups live in their own source files (CacheManagerAccount.cpp, CacheManagerAppState.cpp);
// the value forms below are shared by all of them.
#include "core/model/WICBaseModel.h"
#include "core/store/WICPreference.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

class UpdateVersionInfo;
class User;
class NationPrefixInfo;
class MessageInfo;
class WIADPosition;
class WIADContent;
class IAPGdsInfo;
class VLCardInfo;

class CacheManager {
public:
    static CacheManager& sharedManager();
    // The store file: Application Support/vandrel/zoDOZ.data.
    static QString storePath();

    // A cache over another store (tests and tools); the app uses sharedManager().
    explicit CacheManager(WICPreference& preference);
    CacheManager(const CacheManager&) = delete;
    CacheManager& operator=(const CacheManager&) = delete;

    WICPreference& preference() const { return *m_preference; }

    // ---- Value forms -------------------------------------------------------------------------
    // text: unchanged; none when absent.
    bool setText(const QString& key, const QString& text);
    std::optional<QString> text(const QString& key);
    // flag: "1" / "0"; read as the text's truth value, absentValue when the key is absent.
    bool setFlag(const QString& key, bool flag);
    bool flag(const QString& key, bool absentValue);
    // int: decimal text of an int32; 0 when absent, else the leading decimal number.
    bool setInt(const QString& key, qint32 value);
    qint32 intValue(const QString& key);
    // long: decimal text of an int64; 0 when blank, else the leading decimal number.
    bool setLong(const QString& key, qint64 value);
    qint64 longValue(const QString& key);
    // object: indented JSON of a dictionary (none stores ""); none when absent, empty or no object.
    bool setObject(const QString& key, const std::optional<QVariantMap>& dict);
    std::optional<QVariantMap> object(const QString& key);
    // array: JSON of an array (none stores ""); the parsed value, invalid when absent or unparsable.
    bool setArray(const QString& key, const QVariant& array);
    QVariant array(const QString& key);
    // model of class C: object form of C's dictionary (none stores ""); none when absent or empty.
    bool setModel(const QString& key, const WICBaseModel* model, const ModelClass& cls);
    ModelPtr model(const QString& key, const ModelClass& cls);
    // model list of class C: array form of the models' dictionaries; elements mapping to none are
    // skipped; an empty list when absent.
    bool setModelList(const QString& key, const QVariantList& models, const ModelClass& cls);
    QVariantList modelList(const QString& key, const ModelClass& cls);
    // date and time forms: local "yyyy-MM-dd HH:mm:ss" and "yyyyMMddHHmmssSSS" texts.
    static QString dateText(const QDateTime& date);
    static QString timeText(const QDateTime& date);
    // An expiry date: now plus the interval, in the date form.
    static QString expiryText(qint64 seconds, const QDateTime& now = platform::clock::now());
    // The expiry text has passed when the current date text sorts after it.
    static bool isExpired(const QString& expiry, const QDateTime& now = platform::clock::now());

    // ---- Account keys ------------------------------------------------------------------------
    static const QString kUserKey;               // "user", model of User
    static const QString kLastUserKey;           // "LastUser", model of User
    static const QString kTouristBindEmailKey;   // text, through preference()
    static const QString kTouristBindUserIdKey;  // text, through preference()
    static const QString kNationPrefixDateKeyFormat;   // "NationPrefix_%1", UI language code
    static const QString kNationPrefixArrKeyFormat;    // "NationPrefixArr_%1", UI language code
    static const QString kPhoneCodeTimeKey;      // "phoneCodeTime"
    static const QString kEmailCodeTimeKey;      // "emailCodeTime"
    static constexpr qint64 kNationPrefixExpirySeconds = 1296000;

    bool setLastUserId(qint32 userId);
    qint32 getLastUserId();
    bool setLastUserGroupId(qint64 groupId);
    qint64 getLastUserGroupId();
    bool setBindFailAutoEmailDict(const std::optional<QVariantMap>& dict);
    std::optional<QVariantMap> getBindFailAutoEmailDict();
    bool setRemeberLoginDic(const std::optional<QVariantMap>& dict);
    std::optional<QVariantMap> getRemeberLoginDic();
    bool setTag(const QString& tag);
    std::optional<QString> getTag();
    bool saveNationPrefixCode(const QString& code);
    std::optional<QString> getNationPrefixCode();
    bool setLastUpdateNationPrefixInfoDate(const QString& date, const QString& key);
    std::optional<QString> getLastUpdateNationPrefixInfoDateWithKey(const QString& key);
    bool saveCodeTime(qint32 seconds, const QString& key);
    qint32 getCodeTimeWithKey(const QString& key);

    // ---- Consent and app-state keys ----------------------------------------------------------
    bool setAgree(bool agreed);
    bool getAgree();
    // True on the first launch (nothing stored), the stored flag afterwards.
    bool setNotFirstOpenApp(bool flag);
    bool isNotFirstOpenApp();
    bool setIsSmartMode(qint32 mode);
    qint32 getIsSmartMode();
    bool setFirstOpenVpn(bool flag);
    bool isFirstOpenVpn();
    bool setIsOpenedVPN(bool flag);
    bool getIsOpenedVPN();
    bool setVPNStatus(bool status);
    bool getVPNStatus();
    bool setCurrentLanguage(const QString& language);
    std::optional<QString> getCurrentLanguage();
    bool setSelectLaunguage(bool selected);
    bool getSelectLaunguage();
    bool setLastPeopleProfile(const std::optional<QVariantMap>& profile);
    std::optional<QVariantMap> getLastPeopleProfile();
    bool setLineSelectIndex(qint8 index, const QString& key);
    // The stored index (0 when absent).
    qint8 getLineSelectIndexForVCkey(const QString& key);

    // ---- Line, authority, configuration and prompt keys (CacheManagerLines.cpp) -------------
    static const QString kAllLineKey;                 // "allLine", written by setInfoArray, read through preference()
    static const QString kLineGroupsKey;              // "LineGroups", likewise
    static const QString kOpenedGroupKey;             // "OpenedGroup", object through preference()
    static const QString kNameMapKey;                 // "NameMap", object through preference()
    static const QString kClientInfoKey;              // "ClInfo", the feature switches
    static const QString kLastShowVersionTimeKey;     // "LastShowVersionTime", time through preference()
    static const QString kConnectedTimeKey;           // "ConnectedTime", time through preference()
    static const QString kConnectDayNumKey;           // "ConnectDayNum", long through preference()
    static const QString kLastFavorableCommentTimeKey;  // "KLastFavorableCommentTime", time through preference()
    static const QString kFavorableClickKey;          // "FavorableClick", "1" or "2" through preference()
    static constexpr qint64 kServerLineInfoExpirySeconds = 86400;
    static constexpr qint64 kTestSpeedResultExpirySeconds = 86400;
    static constexpr qint64 kSingeTestExpirySeconds = 21600;
    static constexpr qint64 kClientInfoExpirySeconds = 86400;
    static constexpr qint64 kCFExpirySeconds = 86400;

    // Stores the models' dictionaries as the given class writes them; none or an empty list stores "".
    bool setInfoArray(const QVariantList& array, const QString& key, const ModelClass& aclass);
    // Dates are expiry texts in the date form (expiryText).
    bool setLastUpdateServerLineInfoDate(const QString& date);
    std::optional<QString> getLastUpdateServerLineInfoDate();
    // Lines of WISDServerLineInfo; none stores an empty array, and an absent key reads as an empty list.
    bool setTestSpeedResultList(const QVariantList& lines);
    QVariantList getTestSpeedResultList();
    bool setLastUpdateTestSpeedResultDate(const QString& date);
    std::optional<QString> getLastUpdateTestSpeedResultDate();
    bool setLastSingeTest(const QString& date);
    std::optional<QString> getLastSingeTestDate();
    bool setChangeLineAlert(bool flag);
    bool getChangeLineAlert();

    // The authority getters answer the mapped credentials, or an empty dictionary.
    bool setAuthorityInfo(const std::optional<QVariantMap>& info);
    QVariantMap getAuthorityInfo();
    bool setFreeAuthorityInfo(const std::optional<QVariantMap>& info);
    QVariantMap getFreeAuthorityInfo();
    bool setConnectLineList(const std::optional<QVariantList>& list);
    std::optional<QVariantList> getConnectLineList();

    bool setLastUpdateClientInfoDate(const QString& date);
    std::optional<QString> getLastUpdateClientInfoDate();
    bool setCF(const std::optional<QVariantMap>& cf);
    std::optional<QVariantMap> getCF();
    bool setLastUpdateCFDate(const QString& date);
    std::optional<QString> getLastUpdateCFDate();
    bool setUpdateVersionInfo(const std::optional<QVariantMap>& info);
    std::shared_ptr<UpdateVersionInfo> getUpdateVersionInfo();
    bool setUpdateVersionStatus(bool status);
    bool getUpdateVersionStatus();
    bool setProbeWithDict(const std::optional<QVariantMap>& probe);
    std::optional<QVariantMap> getProbeInfo();
    // The address that name resolution gave for an API host ("" when it gave none).
    bool setReqestIpInfo(const QString& ip, const QString& key);
    std::optional<QString> getReqestIpInfoForKey(const QString& key);

    bool setNumCount(qint32 count);
    qint32 getNumCount();
    bool setConnectSuccessTimes(qint64 times);
    qint64 getConnectSuccessTimes();
    bool setDisconnectSuccessTimes(qint64 times);
    qint64 getDisconnectSuccessTimes();
    bool setCurrentYearDict(const std::optional<QVariantMap>& dict);
    std::optional<QVariantMap> getCurrentYear();

    // ---- The user record and calling codes (CacheManagerUser.cpp) -----------------------------
    // None stores the empty text, so the key stays present and reads back as none.
    bool setUser(const std::shared_ptr<const User>& user);
    std::shared_ptr<User> getUser();
    bool setLastUser(const std::shared_ptr<const User>& user);
    std::shared_ptr<User> getLastUser();
    bool saveNationPrefixArray(const QList<std::shared_ptr<NationPrefixInfo>>& list, const QString& key);
    QList<std::shared_ptr<NationPrefixInfo>> getNationPrefixArrWithKey(const QString& key);

    // ---- Messages, ads, plans and purchase keys (CacheManagerMessages.cpp) -------------------
    static const QString kSystemMsgKey;   // "SystemMsg"
    static const QString kPersonMsgKey;   // "PersonMsg"
    static const QString kReadMsgDictKey; // "ReadMsgDict"
    static const QString kVIPListKey;     // "VIPList"
    static const QString kSVIPListKey;    // "SVIPList"

    // An empty list (none) stores an empty array; an absent key reads as an empty list.
    bool setMessageListArray(const QList<std::shared_ptr<MessageInfo>>& list, const QString& key);
    QList<std::shared_ptr<MessageInfo>> getMessageListForKey(const QString& key);
    bool setReadMsgDict(const std::optional<QVariantMap>& dict, const QString& key);
    std::optional<QVariantMap> getReadMsgDictForKey(const QString& key);

    // Ad slots under "LAST_POSITION" + slot id; the answer keeps the order of the ids and is none
    // when no slot is found.
    void setLastPositionArray(const QList<std::shared_ptr<WIADPosition>>& positions);
    std::optional<QList<std::shared_ptr<WIADPosition>>> getLastPositionArrayWithPositionIdArray(const QStringList& ids);
    void removeAllPositionArray(const QStringList& ids);
    // Closed contents per slot under "CLOSED_ADCONTENT" + slot id, keyed by the content's code.
    void setClosedAdContentWithAdContent(const std::shared_ptr<const WIADContent>& content,
                                         const std::shared_ptr<const WIADPosition>& position);
    bool getClosedAdContentWithAdContent(const std::shared_ptr<const WIADContent>& content,
                                         const std::shared_ptr<const WIADPosition>& position);
    void removeClosedInfoWithAdPosition(const std::shared_ptr<const WIADPosition>& position);
    void setAllAdKey(const std::optional<QVariantList>& keys);
    std::optional<QVariantList> getAllAdKey();
    void setLastAdTagArray(const std::optional<QStringList>& tags);
    std::optional<QStringList> getLastAdTagArray();

    // Plan lists: elements whose dictionary is empty are skipped; none when absent or when no
    // element maps.
    bool saveVipList(const QList<std::shared_ptr<IAPGdsInfo>>& list, const QString& key);
    std::optional<QList<std::shared_ptr<IAPGdsInfo>>> getVipListForKey(const QString& key);
    bool setIPAInfo(const std::optional<QVariantList>& info);
    std::optional<QVariantList> getIpaInfo();
    bool setLastGdShowType(qint32 type);
    qint32 getLastGdShowType();
    // Stores "1" only for the value 1.
    bool setUserChooseExchangeTable(qint32 flag);
    bool getUserChooseExchangetTable();
    // Appends a transaction unless one with the same "transactionId" and "orderId" is stored.
    bool setTransactionList(const QVariantMap& transaction);
    void removeTransaction(const QString& transactionId);
    std::optional<QVariantList> getTransactionList();
    static QString reVerifyPayDataListKey(qint64 userId, qint32 isVipOrder);
    bool setReVerifyPayDataList(const std::optional<QVariantList>& list, qint64 userId, qint32 isVipOrder);
    std::optional<QVariantList> getReVerifyPayDataListWithUserId(qint64 userId, qint32 isVipOrder);
    bool setCardListArray(const QList<std::shared_ptr<VLCardInfo>>& cards);
    QList<std::shared_ptr<VLCardInfo>> getCardList();
    bool setNewTipIconDesc(const std::optional<QVariantMap>& desc);
    std::optional<QVariantMap> getNewTipIconDesc();
    // The application's version at the time of the call, under a key of the caller's.
    bool setLastVersionFor(const QString& key);
    std::optional<QString> getLastVersionFor(const QString& key);

private:
    CacheManager();

    WICPreference* m_preference;
};
