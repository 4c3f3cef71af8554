// Message centre, ad slot, plan list, purchase and coupon keys of the app cache.
#include "core/model/MessageInfo.h"
#include "core/model/VLGdInfo.h"
#include "core/model/WIADPosition.h"
#include "core/store/CacheManager.h"
#include "platform/AppInfo.h"

#include <algorithm>

namespace {

// Prefixes are joined to a position id with no separator, so position 12 is stored under
// LAST_POSITION12 and its closed contents under CLOSED_ADCONTENT12.
const QString kLastPositionPrefix = QStringLiteral("LAST_POSITION");
const QString kClosedAdContentPrefix = QStringLiteral("CLOSED_ADCONTENT");
const QString kAllAdKey = QStringLiteral("AllAdKey");
const QString kADTag = QStringLiteral("ADTag");
const QString kIPAInfo = QStringLiteral("IPAInfo");
const QString kGdShowType = QStringLiteral("GdShowType");
const QString kUserChooseDisCountTable = QStringLiteral("UserChooseDisCountTable");
const QString kTransactionList = QStringLiteral("TransactionList");
const QString kReVerifyPayDataList = QStringLiteral("ReVerifyPayDataList");
const QString kCardList = QStringLiteral("CardList");
const QString kNewTipIconDesc = QStringLiteral("NewTipIconDesc");
const QString kTransactionId = QStringLiteral("transactionId");
const QString kOrderId = QStringLiteral("orderId");

// Accepts a stored QVariantList or QStringList and returns its elements as a QVariantList; any
// other type, including the invalid value of a missing key, becomes none.
std::optional<QVariantList> asList(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    return value.toList();
}

// None becomes an invalid QVariant, so setArray receives no value rather than an empty list.
QVariant listOrNone(const std::optional<QVariantList>& list)
{
    return list ? QVariant(*list) : QVariant();
}

// Order ids are compared after conversion to qint64 rather than as raw QVariants.
qint64 orderNumber(const QVariant& value)
{
    return model_detail::toInt64(value, FieldKind::Int64);
}

}  // namespace

const QString CacheManager::kSystemMsgKey = QStringLiteral("SystemMsg");
const QString CacheManager::kPersonMsgKey = QStringLiteral("PersonMsg");
const QString CacheManager::kReadMsgDictKey = QStringLiteral("ReadMsgDict");
const QString CacheManager::kVIPListKey = QStringLiteral("VIPList");
const QString CacheManager::kSVIPListKey = QStringLiteral("SVIPList");

// ---- Message centre ---------------------------------------------------------------------------

bool CacheManager::setMessageListArray(const QList<std::shared_ptr<MessageInfo>>& list, const QString& key)
{
    // variantList wraps the shared pointers as QVariants so the generic model-list store can write
    // them through MessageInfo's class.
    return setModelList(key, variantList(list), MessageInfo::staticClass());
}

QList<std::shared_ptr<MessageInfo>> CacheManager::getMessageListForKey(const QString& key)
{
    // The list read through MessageInfo's class is narrowed by modelsOf back to MessageInfo
    // pointers.
    return modelsOf<MessageInfo>(modelList(key, MessageInfo::staticClass()));
}

bool CacheManager::setReadMsgDict(const std::optional<QVariantMap>& dict, const QString& key)
{
    return setObject(key, dict);
}

std::optional<QVariantMap> CacheManager::getReadMsgDictForKey(const QString& key) { return object(key); }

// ---- Ad slots ---------------------------------------------------------------------------------

void CacheManager::setLastPositionArray(const QList<std::shared_ptr<WIADPosition>>& positions)
{
    // Each position is written to its own prefixed key straight through m_preference, so positions
    // missing from the list keep their old entries; null positions are skipped.
    for (const auto& position : positions)
        if (position)
            m_preference->setInfo(position, kLastPositionPrefix + position->positionId);
}

std::optional<QList<std::shared_ptr<WIADPosition>>>
CacheManager::getLastPositionArrayWithPositionIdArray(const QStringList& ids)
{
    // Ids with no stored position are left out, so the result can be shorter than ids; when
    // nothing at all is found the caller gets none, not an empty list.
    QList<std::shared_ptr<WIADPosition>> found;
    for (const QString& id : ids)
        if (auto position = m_preference->getInfoWithKey<WIADPosition>(kLastPositionPrefix + id))
            found.append(position);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

void CacheManager::removeAllPositionArray(const QStringList& ids)
{
    // Only the LAST_POSITION entries are removed; closed-content maps of the same positions stay.
    for (const QString& id : ids)
        m_preference->removeValueWithKey(kLastPositionPrefix + id);
}

void CacheManager::setClosedAdContentWithAdContent(const std::shared_ptr<const WIADContent>& content,
                                                   const std::shared_ptr<const WIADPosition>& position)
{
    // Nothing is recorded without both objects and a non-null content code, since the code is the
    // map key.
    if (!content || !position || content->code.isNull())
        return;
    // One map per position holds content codes mapped to true, so closing a second ad in the same
    // slot adds a key rather than replacing the first; the map is read, changed and written back
    // whole.
    const QString key = kClosedAdContentPrefix + position->positionId;
    QVariantMap closed = object(key).value_or(QVariantMap());
    closed.insert(content->code, true);
    setObject(key, closed);
}

bool CacheManager::getClosedAdContentWithAdContent(const std::shared_ptr<const WIADContent>& content,
                                                   const std::shared_ptr<const WIADPosition>& position)
{
    if (!content || !position || content->code.isNull())
        return false;
    const std::optional<QVariantMap> closed = object(kClosedAdContentPrefix + position->positionId);
    // True only when a map is stored for the position and its entry for the code converts to true
    // through model_detail::toBool.
    return closed && model_detail::toBool(closed->value(content->code));
}

void CacheManager::removeClosedInfoWithAdPosition(const std::shared_ptr<const WIADPosition>& position)
{
    if (!position)
        return;
    const QString key = kClosedAdContentPrefix + position->positionId;
    // The map is replaced by an empty one rather than removed, and only when one is already
    // stored, so positions never closed get no key.
    if (object(key))
        setObject(key, QVariantMap());
}

void CacheManager::setAllAdKey(const std::optional<QVariantList>& keys) { setArray(kAllAdKey, listOrNone(keys)); }

std::optional<QVariantList> CacheManager::getAllAdKey() { return asList(array(kAllAdKey)); }

void CacheManager::setLastAdTagArray(const std::optional<QStringList>& tags)
{
    // The string list is stored as a QVariantList; asList accepts either form when it is read
    // back.
    setArray(kADTag, tags ? QVariant(QVariant(*tags).toList()) : QVariant());
}

std::optional<QStringList> CacheManager::getLastAdTagArray()
{
    const std::optional<QVariantList> stored = asList(array(kADTag));
    if (!stored)
        return std::nullopt;
    QStringList tags;
    // Each element is read back with toString, so any non-text element becomes its string form.
    for (const QVariant& tag : *stored)
        tags.append(tag.toString());
    return tags;
}

// ---- Plans, purchases and coupons -------------------------------------------------------------

bool CacheManager::saveVipList(const QList<std::shared_ptr<IAPGdsInfo>>& list, const QString& key)
{
    // Plans that map to an empty dictionary are dropped; an empty input still writes an empty
    // array through setArray.
    QVariantList dicts;
    for (const auto& plan : list) {
        const QVariantMap dict = IAPGdsInfo::infoToDictWithInfo(plan.get());
        if (!dict.isEmpty())
            dicts.append(dict);
    }
    return setArray(key, dicts);
}

std::optional<QList<std::shared_ptr<IAPGdsInfo>>> CacheManager::getVipListForKey(const QString& key)
{
    const auto plans = modelsOf<IAPGdsInfo>(modelList(key, IAPGdsInfo::staticClass()));
    // An empty list reads as none, so an empty saved list and a missing key look the same to
    // callers.
    if (plans.isEmpty())
        return std::nullopt;
    return plans;
}

bool CacheManager::setIPAInfo(const std::optional<QVariantList>& info) { return setArray(kIPAInfo, listOrNone(info)); }

std::optional<QVariantList> CacheManager::getIpaInfo() { return asList(array(kIPAInfo)); }

bool CacheManager::setLastGdShowType(qint32 type) { return setInt(kGdShowType, type); }

qint32 CacheManager::getLastGdShowType() { return intValue(kGdShowType); }

bool CacheManager::setUserChooseExchangeTable(qint32 flag)
{
    // Only 1 stores "1"; every other value, such as 2 or -1, stores "0".
    return setText(kUserChooseDisCountTable, flag == 1 ? QStringLiteral("1") : QStringLiteral("0"));
}

// True only when the stored text is exactly "1"; a missing key yields none, which compares
// unequal, so the result is false.
bool CacheManager::getUserChooseExchangetTable() { return text(kUserChooseDisCountTable) == QStringLiteral("1"); }

bool CacheManager::setTransactionList(const QVariantMap& transaction)
{
    // The whole list is read, changed and written back. A transaction is appended only when no
    // entry has both the same transactionId and the same order number, so the same id with orders
    // 7 and 8 gives two entries.
    QVariantList list = getTransactionList().value_or(QVariantList());
    const QVariant id = transaction.value(kTransactionId);
    const qint64 order = orderNumber(transaction.value(kOrderId));
    const bool known = std::any_of(list.cbegin(), list.cend(), [&](const QVariant& entry) {
        const QVariantMap stored = entry.toMap();
        return stored.value(kTransactionId) == id && orderNumber(stored.value(kOrderId)) == order;
    });
    if (!known)
        list.append(transaction);
    return setArray(kTransactionList, list);
}

void CacheManager::removeTransaction(const QString& transactionId)
{
    QVariantList list = getTransactionList().value_or(QVariantList());
    // Only the first entry with the id is removed, whatever its order id; the list is written back
    // even when nothing matched.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(kTransactionId) == QVariant(transactionId)) {
            list.removeAt(i);
            break;
        }
    }
    setArray(kTransactionList, list);
}

std::optional<QVariantList> CacheManager::getTransactionList() { return asList(array(kTransactionList)); }

QString CacheManager::reVerifyPayDataListKey(qint64 userId, qint32 isVipOrder)
{
    // With userId 42 and isVipOrder 1 the key is ReVerifyPayDataListUserId42VipOrder1, so each
    // user and order kind keeps a separate list.
    const QString withUser = kReVerifyPayDataList + QStringLiteral("UserId") + QString::number(userId);
    return withUser + QStringLiteral("VipOrder") + QString::number(isVipOrder);
}

bool CacheManager::setReVerifyPayDataList(const std::optional<QVariantList>& list, qint64 userId, qint32 isVipOrder)
{
    return setArray(reVerifyPayDataListKey(userId, isVipOrder), listOrNone(list));
}

std::optional<QVariantList> CacheManager::getReVerifyPayDataListWithUserId(qint64 userId, qint32 isVipOrder)
{
    return asList(array(reVerifyPayDataListKey(userId, isVipOrder)));
}

bool CacheManager::setCardListArray(const QList<std::shared_ptr<VLCardInfo>>& cards)
{
    QVariantList dicts;
    for (const auto& card : cards) {
        // Null cards are skipped; each card's props are mapped through VLCardProperty's class and
        // inserted under "props", replacing any entry of that name the card's own dictionary had.
        if (!card)
            continue;
        QVariantMap dict = VLCardInfo::infoToDictWithInfo(card.get());
        if (card->props)
            dict.insert(QStringLiteral("props"), VLCardProperty::infoToDictWithInfo(card->props.get()));
        dicts.append(dict);
    }
    return setArray(kCardList, dicts);
}

QList<std::shared_ptr<VLCardInfo>> CacheManager::getCardList()
{
    return modelsOf<VLCardInfo>(modelList(kCardList, VLCardInfo::staticClass()));
}

bool CacheManager::setNewTipIconDesc(const std::optional<QVariantMap>& desc) { return setObject(kNewTipIconDesc, desc); }

std::optional<QVariantMap> CacheManager::getNewTipIconDesc() { return object(kNewTipIconDesc); }

// Stores the running app's short version under the caller's key; getLastVersionFor reads it back
// as text.
bool CacheManager::setLastVersionFor(const QString& key) { return setText(key, platform::app::shortVersion()); }

std::optional<QString> CacheManager::getLastVersionFor(const QString& key) { return text(key); }
