/*
 * Stores library preferences as strings in a key-value DAO made by the auth DAO factory. Integers
 * are written in decimal and booleans as "1" or "0", and every read parses the stored text again
 * through INETextValues. The DAO pointer and the in-memory order fields share one mutex. Each read
 * or write copies the DAO pointer out under the lock and calls the DAO outside it.
 */
#include "VIZAZA/INEPreference.h"

#include "VIZAZA/INETextValues.h"

namespace {
const QString kShowedSDKMask = QStringLiteral("INEKShowedSDKMasdk");
const QString kConnectPartnerStatus = QStringLiteral("INEKConnectPartnerStatus");
const QString kWsLock = QStringLiteral("INEKWsLock");
const QString kRuleReject = QStringLiteral("INERuleReject");
const QString kRuleDirect = QStringLiteral("INERuleDirect");
const QString kRuleProxy = QStringLiteral("INERuleProxy");
const QString kRequestDetail = QStringLiteral("INERequestDetail");
const QString kGroupId = QStringLiteral("GroupId");
const QString kProxyUser = QStringLiteral("proxyUser");

QString decimal(qint32 value) { return QString::number(value); }
}  // namespace

INEPreference& INEPreference::sharedINEPreference()
{
    // Never released: the store lives as long as the process.
    static INEPreference* instance = new INEPreference;
    return *instance;
}

INEPreference::INEPreference()
    : m_keyValueDao(m_daoFactory.create(QLatin1String(INEAuthDaoFactory::kKeyValueDaoName)))
{
}

void INEPreference::applyFirstRunDefaults()
{
    // The marker alone guards this step: once it reads true, the defaults are never applied again.
    if (isShowedSDKMask())
        return;
    // The marker is written before the defaults. If one of the later writes fails, it is not
    // retried on the next start.
    setShowedSDKMask(true);
    setOpenIneWsLock(1);
    setOpenIneRuleReject(1);
    setOpenIneRuleDirect(1);
    setOpenIneRuleProxy(1);
    setOpenIneRequestDetail(1);
}

bool INEPreference::write(const QString& key, const QString& value)
{
    const std::shared_ptr<INEKeyValueDao> dao = keyValueDao();
    // With no DAO the write reports false instead of failing.
    return dao && dao->set(key, value);
}

std::optional<QString> INEPreference::read(const QString& key)
{
    const std::shared_ptr<INEKeyValueDao> dao = keyValueDao();
    if (!dao)
        return std::nullopt;
    // No DAO gives no value; otherwise the result is whatever the DAO answers, which may also be
    // none.
    return dao->get(key);
}

// A missing key is read as the empty string and passed to intValue, so an unset preference comes
// back as whatever intValue gives for "".
qint32 INEPreference::readInt(const QString& key) { return INETextValues::intValue(read(key).value_or(QString())); }

bool INEPreference::setShowedSDKMask(bool showed)
{
    return write(kShowedSDKMask, showed ? QStringLiteral("1") : QStringLiteral("0"));
}

// As with readInt, an unset marker is parsed from the empty string.
bool INEPreference::isShowedSDKMask() { return INETextValues::boolValue(read(kShowedSDKMask).value_or(QString())); }

bool INEPreference::setConnectPartnerStatus(qint32 status) { return write(kConnectPartnerStatus, decimal(status)); }
qint32 INEPreference::getConnectPartnerStatus() { return readInt(kConnectPartnerStatus); }
bool INEPreference::setOpenIneWsLock(qint32 value) { return write(kWsLock, decimal(value)); }
qint32 INEPreference::isOpenIneWsLock() { return readInt(kWsLock); }
bool INEPreference::setOpenIneRuleReject(qint32 value) { return write(kRuleReject, decimal(value)); }
qint32 INEPreference::isOpenIneRuleReject() { return readInt(kRuleReject); }
bool INEPreference::setOpenIneRuleDirect(qint32 value) { return write(kRuleDirect, decimal(value)); }
qint32 INEPreference::isOpenIneRuleDirect() { return readInt(kRuleDirect); }
bool INEPreference::setOpenIneRuleProxy(qint32 value) { return write(kRuleProxy, decimal(value)); }
qint32 INEPreference::isOpenIneRuleProxy() { return readInt(kRuleProxy); }
bool INEPreference::setOpenIneRequestDetail(qint32 value) { return write(kRequestDetail, decimal(value)); }
qint32 INEPreference::isOpenIneRequestDetail() { return readInt(kRequestDetail); }
// Group id and proxy user are stored as given. Their getters return the optional from the store,
// so an unset value stays apart from an empty one.
bool INEPreference::setGroupId(const QString& groupId) { return write(kGroupId, groupId); }
std::optional<QString> INEPreference::getGroupId() { return read(kGroupId); }
bool INEPreference::setProxyUser(const QString& proxyUser) { return write(kProxyUser, proxyUser); }
std::optional<QString> INEPreference::getProxyUser() { return read(kProxyUser); }

std::shared_ptr<INEKeyValueDao> INEPreference::keyValueDao() const
{
    // Returned as a copy of the shared pointer, so a caller keeps the DAO alive even if
    // setKeyValueDao replaces it meanwhile.
    std::lock_guard lock(m_lock);
    return m_keyValueDao;
}

void INEPreference::setKeyValueDao(std::shared_ptr<INEKeyValueDao> dao)
{
    std::lock_guard lock(m_lock);
    m_keyValueDao = std::move(dao);
}

// The order status and order info list are held only in memory, unlike the preferences above,
// which go to the store.
qint32 INEPreference::orderSatus() const
{
    std::lock_guard lock(m_lock);
    return m_orderSatus;
}

void INEPreference::setOrderSatus(qint32 status)
{
    std::lock_guard lock(m_lock);
    m_orderSatus = status;
}

QVariantList INEPreference::orderInfoArray() const
{
    std::lock_guard lock(m_lock);
    return m_orderInfoArray;
}

void INEPreference::setOrderInfoArray(const QVariantList& array)
{
    std::lock_guard lock(m_lock);
    m_orderInfoArray = array;
}
