/*
 * Keeps line state that must survive a restart as texts in one shared preference store. Each typed
 * setter turns its value into a text (a JSON dictionary or array, "1"/"0", or a decimal number)
 * and hands it to setShareValue. Each getter reads the text back through shareValueForKey and
 * parses it. The store is reached through an atomic pointer that stays null until the first
 * setGroupId() (or setPreference) sets it, so until then every write answers false and every read
 * answers none, nullptr, false or 0. One mutex guards the group id, the opening and the in-memory
 * list of rule keys, whose JSON copy in the store is rewritten after each change to that list.
 */
#include "core/store/WIShareData.h"

#include "core/crypto/WICKeySets.h"
#include "core/model/JsonMappers.h"
#include "core/store/CacheManager.h"

namespace {

// The store keys each value is filed under; renaming one leaves the value saved under the old name
// unread.
const QString kCurrentLine = QStringLiteral("CurrentLine");
const QString kCurrentGameLine = QStringLiteral("CurrentGameLine");
const QString kCurrentGroup = QStringLiteral("CurrentGroup");
const QString kPingLineArray = QStringLiteral("PingLineArray");
const QString kChinaServerLineArray = QStringLiteral("ChinaServerLineArray");
const QString kShowLineArray = QStringLiteral("ShowLineArray");
const QString kAuthInfo = QStringLiteral("AuthInfo");
const QString kUser = QStringLiteral("User");
const QString kNumCount = QStringLiteral("numCount");
const QString kSmartMode = QStringLiteral("SmartMode");
const QString kAppConnect = QStringLiteral("AppConnect");
const QString kAppChangeLine = QStringLiteral("AppChangeLine");
const QString kAppDisconnect = QStringLiteral("AppDisconnect");
const QString kIsLogin = QStringLiteral("IsLogin");
const QString kCurrentLanguage = QStringLiteral("CurrentLanguage");
const QString kElementPosition = QStringLiteral("Element_Position");
const QString kOpenUdid = QStringLiteral("OpenUdid");
const QString kVipAutoLines = QStringLiteral("autoConnectionLinesVip");
const QString kFreeAutoLines = QStringLiteral("autoConnectionLinesFree");
const QString kLineSpeedCheckPeriod = QStringLiteral("lineSpeedCheckPeriod");
const QString kAutoConnectionLinesGroup = QStringLiteral("autoConnectionLinesGroup");
const QString kAutoConnectionLinesFast = QStringLiteral("autoConnectionLinesFast");
const QString kAutoChoseTestUnSelected = QStringLiteral("autoChoseTestUnSelected");
const QString kAllRuleFileUrl = QStringLiteral("AllRuleFileUrl");

// A dictionary's JSON text; none (or a model that gives no dictionary) stores the empty text.
QString dictText(const QVariantMap& dict, bool none)
{
    // With none set, the null text is chosen here and turned into the empty text below. So
    // setLine(key, nullptr) keeps the key with an empty value, which line() then fails to parse
    // and answers as nullptr.
    const QString text = none ? QString() : WICDictJsonMapper::dictToJsonString(dict);
    return text.isNull() ? QStringLiteral("") : text;  // a null text would remove the key
}

// Reads the stored JSON array of rule keys. A missing text or non-array JSON gives an empty list,
// and non-string elements are skipped, so ["a",1,"b"] gives a and b.
QStringList ruleKeysFromText(const std::optional<QString>& text)
{
    QStringList keys;
    if (!text)
        return keys;
    const QVariant parsed = WICArrayJsonMapper::jsonStringToArray(*text);
    if (parsed.typeId() != QMetaType::QVariantList)
        return keys;
    for (const QVariant& v : parsed.toList())
        if (v.typeId() == QMetaType::QString)
            keys.append(v.toString());
    return keys;
}

}  // namespace

WIShareData& WIShareData::sharedWIShareData()
{
    // A function-local static is built once, even when first calls race, and opens no store until
    // setGroupId().
    static WIShareData instance;
    return instance;
}

// The app cache opens "zoDOZ.data" first in practice; taking its store keeps one instance per file.
WIShareData::WIShareData() : WIShareData([]() -> WICPreference& { return CacheManager::sharedManager().preference(); })
{
}

// The opener is kept, not called. The encryption helper starts from the normal key set and can be
// replaced with setEncryptHelper().
WIShareData::WIShareData(std::function<WICPreference&()> openStore)
    : m_openStore(std::move(openStore)), m_encryptHelper(WICKeySets::normal())
{
}

void WIShareData::setGroupId(const QString& groupId)
{
    // The lock turns the open-once check, the list load and the pointer store into one step, so
    // two racing first calls open the store only once.
    std::lock_guard lock(m_mutex);
    m_groupId = groupId;
    // Already opened: only the group id changes, and the rule key list is not reloaded.
    if (m_preference.load())
        return;
    WICPreference& store = m_openStore();
    // The key list is loaded before the pointer is published, so no caller can find an open store
    // with the list still unloaded.
    m_allRuleFileUrl = ruleKeysFromText(store.getStringWithKey(kAllRuleFileUrl));
    m_preference.store(&store);
}

QString WIShareData::groupId() const
{
    std::lock_guard lock(m_mutex);
    return m_groupId;
}

bool WIShareData::setShareValue(const QString& value, const QString& key)
{
    WICPreference* store = preference();
    // A null key or an unopened store answers false and writes nothing.
    if (key.isNull() || !store)
        return false;
    // A null value deletes the key, while the empty text is stored as is; that difference is why
    // dictText never passes a null text.
    if (value.isNull())
        return store->removeValueWithKey(key);
    return store->setString(value, key);
}

std::optional<QString> WIShareData::shareValueForKey(const QString& key)
{
    WICPreference* store = preference();
    // None for a null key, an unopened store, or a key the store does not hold.
    if (key.isNull() || !store)
        return std::nullopt;
    return store->getStringWithKey(key);
}

void WIShareData::removeShareValueForKey(const QString& key)
{
    if (WICPreference* store = preference(); store && !key.isNull())
        store->removeValueWithKey(key);
}

// ---- Lines, groups, users and dictionaries ---------------------------------------------------

bool WIShareData::setLine(const QString& key, const std::shared_ptr<const WISDServerLineInfo>& line)
{
    // A null line stores the empty text, as does a line whose dictionary the mapper turns into a
    // null text.
    return setShareValue(dictText(WISDServerLineInfo::infoToDictWithInfo(line), !line), key);
}

WIShareData::LinePtr WIShareData::line(const QString& key)
{
    // The text is parsed to a dictionary and then mapped to a line; a missing key, an empty text
    // or bad JSON each end in nullptr.
    const std::optional<QString> text = shareValueForKey(key);
    if (!text)
        return nullptr;
    const std::optional<QVariantMap> dict = WICDictJsonMapper::jsonStringToDict(*text);
    return dict ? WISDServerLineInfo::dictToInfoWithDict(*dict) : nullptr;
}

bool WIShareData::setCurrentLine(const std::shared_ptr<const WISDServerLineInfo>& line) { return setLine(kCurrentLine, line); }
WIShareData::LinePtr WIShareData::currentLine() { return line(kCurrentLine); }
bool WIShareData::setCurrentGameLine(const std::shared_ptr<const WISDServerLineInfo>& line) { return setLine(kCurrentGameLine, line); }
WIShareData::LinePtr WIShareData::currentGameLine() { return line(kCurrentGameLine); }

bool WIShareData::setCurrentGroup(const std::shared_ptr<const WISDLineGroup>& group)
{
    return setShareValue(dictText(WISDLineGroup::infoToDictWithInfo(group), !group), kCurrentGroup);
}

std::shared_ptr<WISDLineGroup> WIShareData::currentGroup()
{
    WICPreference* store = preference();
    // Unlike currentLine(), this reads back through the store's model layer instead of parsing the
    // dictionary here, and it answers nullptr before the store opens.
    return store ? store->getInfoWithKey<WISDLineGroup>(kCurrentGroup) : nullptr;
}

QString WIShareData::serverLineArrayToJsonStrWithArray(const LineList& lines)
{
    QVariantList dicts;
    for (const LinePtr& line : lines) {
        const QVariantMap dict = WISDServerLineInfo::infoToDictWithInfo(line);
        // Null lines and lines giving an empty dictionary are dropped, so a list of three with one
        // null stores a two-element array.
        if (line && !dict.isEmpty())
            dicts.append(dict);
    }
    return WICArrayJsonMapper::arrayToJsonString(dicts);
}

std::optional<WIShareData::LineList> WIShareData::jsonStrToServerLineArrayWithJsonStr(const QString& text)
{
    const QVariant parsed = WICArrayJsonMapper::jsonStringToArray(text);
    // Only a JSON array counts: an object or bad text gives none, while an array whose elements
    // are all non-lines gives an empty list.
    if (parsed.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    LineList lines;
    for (const QVariant& element : parsed.toList())
        if (LinePtr line = WISDServerLineInfo::dictToInfoWithDict(element))
            lines.append(line);
    return lines;
}

bool WIShareData::setLines(const QString& key, const LineList& lines)
{
    return setShareValue(serverLineArrayToJsonStrWithArray(lines), key);
}

std::optional<WIShareData::LineList> WIShareData::lines(const QString& key)
{
    const std::optional<QString> text = shareValueForKey(key);
    // None for a missing key; a stored text that is no JSON array also gives none.
    if (!text)
        return std::nullopt;
    return jsonStrToServerLineArrayWithJsonStr(*text);
}

bool WIShareData::setPingLineResultArr(const LineList& lines) { return setLines(kPingLineArray, lines); }
std::optional<WIShareData::LineList> WIShareData::pingLineResultArr() { return lines(kPingLineArray); }
bool WIShareData::setChinaLineArray(const LineList& lines) { return setLines(kChinaServerLineArray, lines); }
std::optional<WIShareData::LineList> WIShareData::chinaLineArray() { return lines(kChinaServerLineArray); }
bool WIShareData::setShowLinesArr(const LineList& lines) { return setLines(kShowLineArray, lines); }
std::optional<WIShareData::LineList> WIShareData::showLinesArr() { return lines(kShowLineArray); }

bool WIShareData::setAuthInfo(const std::optional<QVariantMap>& authInfo)
{
    // None stores the empty text, while an empty map still goes through the JSON mapper.
    return setShareValue(dictText(authInfo.value_or(QVariantMap()), !authInfo), kAuthInfo);
}

std::optional<QVariantMap> WIShareData::authInfo()
{
    const std::optional<QString> text = shareValueForKey(kAuthInfo);
    return text ? WICDictJsonMapper::jsonStringToDict(*text) : std::nullopt;
}

bool WIShareData::setUser(const std::shared_ptr<const WISDUserInfo>& user)
{
    return setShareValue(dictText(WISDUserInfo::infoToDictWithInfo(user), !user), kUser);
}

std::shared_ptr<WISDUserInfo> WIShareData::user()
{
    const std::optional<QString> text = shareValueForKey(kUser);
    if (!text)
        return nullptr;
    const std::optional<QVariantMap> dict = WICDictJsonMapper::jsonStringToDict(*text);
    return dict ? WISDUserInfo::dictToInfoWithDict(*dict) : nullptr;
}

// ---- Flags, numbers and texts ------------------------------------------------------------------

bool WIShareData::setFlag(const QString& key, bool flag)
{
    // Flags are stored as "1" or "0". flag() reads any stored text through the model layer's bool
    // conversion, and a missing key reads as false.
    return setShareValue(flag ? QStringLiteral("1") : QStringLiteral("0"), key);
}

bool WIShareData::flag(const QString& key)
{
    const std::optional<QString> text = shareValueForKey(key);
    return text && model_detail::toBool(QVariant(*text));
}

// Stored as decimal text, so setInt(k, -5) stores "-5". intValue converts the text back as a
// 32-bit field and answers 0 for a missing key.
bool WIShareData::setInt(const QString& key, qint32 value) { return setShareValue(QString::number(value), key); }

qint32 WIShareData::intValue(const QString& key)
{
    const std::optional<QString> text = shareValueForKey(key);
    return text ? qint32(model_detail::toInt64(QVariant(*text), FieldKind::Int32)) : 0;
}

bool WIShareData::setNumCount(qint32 count) { return setInt(kNumCount, count); }
qint32 WIShareData::numCount() { return intValue(kNumCount); }
bool WIShareData::setSmartMode(qint32 mode) { return setInt(kSmartMode, mode); }
qint32 WIShareData::smartMode() { return intValue(kSmartMode); }
bool WIShareData::setAppConnect(bool flag) { return setFlag(kAppConnect, flag); }
bool WIShareData::appConnect() { return flag(kAppConnect); }
bool WIShareData::setAppChangeLine(bool flag) { return setFlag(kAppChangeLine, flag); }
bool WIShareData::appChangeLine() { return flag(kAppChangeLine); }
bool WIShareData::setAppDisconnect(bool flag) { return setFlag(kAppDisconnect, flag); }
bool WIShareData::appDisconnect() { return flag(kAppDisconnect); }
bool WIShareData::setIsLogin(bool flag) { return setFlag(kIsLogin, flag); }
bool WIShareData::isLogin() { return flag(kIsLogin); }
bool WIShareData::setCurrentLanguage(const QString& language) { return setShareValue(language, kCurrentLanguage); }
std::optional<QString> WIShareData::currentLanguage() { return shareValueForKey(kCurrentLanguage); }
bool WIShareData::setElement_position(const QString& position) { return setShareValue(position, kElementPosition); }
std::optional<QString> WIShareData::element_position() { return shareValueForKey(kElementPosition); }
bool WIShareData::setOpenUdid(const QString& openUdid) { return setShareValue(openUdid, kOpenUdid); }
std::optional<QString> WIShareData::openUdid() { return shareValueForKey(kOpenUdid); }

bool WIShareData::setVipAutoLines(qint32 count) { return setInt(kVipAutoLines, count); }
qint32 WIShareData::vipAutoLines() { return intValue(kVipAutoLines); }
bool WIShareData::setFreeAutoLines(qint32 count) { return setInt(kFreeAutoLines, count); }
qint32 WIShareData::freeAutoLines() { return intValue(kFreeAutoLines); }
bool WIShareData::setLineSpeedCheckPeriod(qint32 seconds) { return setInt(kLineSpeedCheckPeriod, seconds); }
qint32 WIShareData::lineSpeedCheckPeriod() { return intValue(kLineSpeedCheckPeriod); }
bool WIShareData::setAutoConnectionLinesGroup(qint32 value) { return setInt(kAutoConnectionLinesGroup, value); }
qint32 WIShareData::autoConnectionLinesGroup() { return intValue(kAutoConnectionLinesGroup); }
bool WIShareData::setAutoConnectionLinesFast(qint32 value) { return setInt(kAutoConnectionLinesFast, value); }
qint32 WIShareData::autoConnectionLinesFast() { return intValue(kAutoConnectionLinesFast); }
bool WIShareData::setAutoChoseTestUnSelected(qint32 value) { return setInt(kAutoChoseTestUnSelected, value); }
qint32 WIShareData::autoChoseTestUnSelected() { return intValue(kAutoChoseTestUnSelected); }

// ---- Routing-rule texts ------------------------------------------------------------------------

std::optional<QString> WIShareData::ruleFileStrWithRuleUrlStr(const QString& ruleUrl)
{
    const std::optional<QString> stored = shareValueForKey(ruleUrl);
    if (!stored)
        return std::nullopt;
    // The stored text is first put through the helper's decryption. When that fails or gives an
    // empty text, the stored text itself is answered, so plain and encrypted entries both read
    // back.
    const std::optional<QString> plain = m_encryptHelper.aes128DecryptString(*stored);
    return plain && !plain->isEmpty() ? *plain : *stored;
}

bool WIShareData::addRuleFileStrWithRuleUrlStr(const QString& ruleUrl, const QString& ruleFileStr)
{
    // An empty URL or text is refused before locking.
    if (ruleUrl.isEmpty() || ruleFileStr.isEmpty())
        return false;
    // The lock is held across the write and the list update, so the stored key list matches the
    // in-memory one.
    std::lock_guard lock(m_mutex);
    // If the text cannot be written, the list is left unchanged. A URL added twice is listed
    // twice, and a remove then drops only one occurrence.
    if (!setShareValue(ruleFileStr, ruleUrl))
        return false;
    m_allRuleFileUrl.append(ruleUrl);
    saveRuleKeysLocked();
    return true;
}

void WIShareData::removeRuleFileStrWithRuleUrlStr(const QString& ruleUrl)
{
    std::lock_guard lock(m_mutex);
    // The text and one list entry are removed, and the list is rewritten, even when the key was
    // not stored.
    removeShareValueForKey(ruleUrl);
    m_allRuleFileUrl.removeOne(ruleUrl);
    saveRuleKeysLocked();
}

void WIShareData::updateAllRuleFileUrl()
{
    std::lock_guard lock(m_mutex);
    // Writes the in-memory list as it is, for example after setAllRuleFileUrl(), which changes
    // memory only.
    saveRuleKeysLocked();
}

void WIShareData::saveRuleKeysLocked()
{
    // Callers must hold m_mutex. The list is written as a JSON array of strings, and a failed
    // write is ignored.
    setShareValue(WICArrayJsonMapper::arrayToJsonString(QVariantList(m_allRuleFileUrl.cbegin(), m_allRuleFileUrl.cend())), kAllRuleFileUrl);
}

QStringList WIShareData::allRuleFileUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_allRuleFileUrl;
}

void WIShareData::setAllRuleFileUrl(const QStringList& keys)
{
    std::lock_guard lock(m_mutex);
    // Only memory changes; nothing is stored until updateAllRuleFileUrl() or the next add or
    // remove.
    m_allRuleFileUrl = keys;
}
