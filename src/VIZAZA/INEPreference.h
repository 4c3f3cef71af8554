#pragma once
// The library's durable settings, kept as texts in its encrypted store. Nothing is cached:
// every read goes to the store.
#include "VIZAZA/Dao/INEAuthDaoFactory.h"
#include "VIZAZA/Dao/INEKeyValueDao.h"

#include <QString>
#include <QVariantList>
#include <memory>
#include <mutex>
#include <optional>

class INEPreference {
public:
    static INEPreference& sharedINEPreference();

    INEPreference(const INEPreference&) = delete;
    INEPreference& operator=(const INEPreference&) = delete;

    // First start: when the marker is missing, set it and switch the five defaults on. Later
    // starts change nothing, so values set afterwards survive restarts.
    void applyFirstRunDefaults();

    bool setShowedSDKMask(bool showed);
    bool isShowedSDKMask();
    bool setConnectPartnerStatus(qint32 status);
    qint32 getConnectPartnerStatus();
    bool setOpenIneWsLock(qint32 value);
    qint32 isOpenIneWsLock();
    bool setOpenIneRuleReject(qint32 value);
    qint32 isOpenIneRuleReject();
    bool setOpenIneRuleDirect(qint32 value);
    qint32 isOpenIneRuleDirect();
    bool setOpenIneRuleProxy(qint32 value);
    qint32 isOpenIneRuleProxy();
    bool setOpenIneRequestDetail(qint32 value);
    qint32 isOpenIneRequestDetail();
    bool setGroupId(const QString& groupId);
    std::optional<QString> getGroupId();
    bool setProxyUser(const QString& proxyUser);
    std::optional<QString> getProxyUser();

    std::shared_ptr<INEKeyValueDao> keyValueDao() const;
    void setKeyValueDao(std::shared_ptr<INEKeyValueDao> dao);
    qint32 orderSatus() const;
    void setOrderSatus(qint32 status);
    QVariantList orderInfoArray() const;
    void setOrderInfoArray(const QVariantList& array);

private:
    INEPreference();

    bool write(const QString& key, const QString& value);
    std::optional<QString> read(const QString& key);
    qint32 readInt(const QString& key);

    mutable std::mutex m_lock;
    INEAuthDaoFactory m_daoFactory;
    std::shared_ptr<INEKeyValueDao> m_keyValueDao;
    qint32 m_orderSatus = 0;
    QVariantList m_orderInfoArray;
};
