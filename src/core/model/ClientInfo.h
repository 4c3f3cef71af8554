#pragma once
// The service's feature switches: the set of switch names it turned on.
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

class ClientInfo {
public:
    // None until a reply (or the stored copy) gave a set.
    std::optional<QSet<QString>> clientSet;

    bool isOpenLogin() const { return has(QStringLiteral("login")); }
    bool isOpenSmart() const { return has(QStringLiteral("smart")); }
    bool isOpenLineInfo() const { return has(QStringLiteral("line.info")); }
    bool isOpenVipLine() const { return has(QStringLiteral("line.vip")); }
    bool isOpenHomeBanner() const { return has(QStringLiteral("home.banner")); }
    bool isOpenPrivacyAgreement() const { return has(QStringLiteral("privacyAgreement")); }
    bool isOpenMyCardModule() const { return has(QStringLiteral("mycard")); }
    // On: the in-app service page replaces the support e-mail.
    bool isOpenService() const { return has(QStringLiteral("mine.customer.service")); }
    // Inverted: on unless the service named "hideSubscription".
    bool isOpenSubscription() const { return !has(QStringLiteral("hideSubscription")); }

private:
    bool has(const QString& name) const { return clientSet && clientSet->contains(name); }
};

// The reply and the stored copy have the same form: {"open": [names]}.
class ClientInfoMapper {
public:
    // None without a dictionary or without an "open" array; names that are no text are skipped.
    static std::shared_ptr<ClientInfo> dictToClientInfo(const QVariant& dict);
    // None for no record or no set; names in sorted order.
    static std::optional<QVariantMap> clientInfoToDict(const std::shared_ptr<const ClientInfo>& info);
};
