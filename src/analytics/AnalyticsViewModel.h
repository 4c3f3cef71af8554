#pragma once
// The application's one door to the analytics library: it sets the library up at launch, keeps
// the signed-in user's identity, profile and super properties in step, and owns the event
// vocabulary: the event names, their properties and the numbered common properties a caller can
// ask to have added. Every event the application records goes through it.
#include "core/account/BaseViewModel.h"
#include "core/model/User.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

class CorvantisAnalyticsSDK;
class UserViewModel;

class AnalyticsViewModel : public ViewModel<AnalyticsViewModel> {
public:
    // Numbered common properties (propertiesKeyArray); other numbers add nothing.
    enum PropertyCode : int {
        kIsFirstTime = 1,
        kManufacturer = 2,
        kProvince = 5,
        kCity = 6,
        kPromoPlatformCode = 7,
        kPackageName = 8,
        kLang = 9,
        kSmartMode = 10,
        kLine = 12,
        kIsAuto = 13,
        kPort = 14,
        kLongitude = 15,
        kLatitude = 16,
        kVpn = 17,
        kLineName = 18,
    };

    static const QString kEdition;            // "MINOR"
    static const QString kPromoPlatform;      // "appstore"
    static constexpr qint32 kUnmeasuredPingDelay = 2147483647;
    static constexpr int kMaxLineRecords = 8;

    // The collector (Key::AnalyticsHost): built in, the stand-in service's "/za", which follows
    // VELMO_API_HOST when that is set.
    static QString collectorUrl();
    // Fills the core hook slots through which core records its events.
    static void installHooks();

    // ---- Set-up and identity -----------------------------------------------------------------
    // Once at launch: the shared library object with the collector and every setting.
    void initCorvantisAnalytics(const QVariantMap& launchOptions);
    void appInstallation();
    // None: nothing.
    void updateSuperPropertiesUserVM(UserViewModel* userVM);
    void setProfileProperties(UserViewModel& userVM);
    // Sign-in of the user's id, then the profile and the super properties.
    void corvantisAnalyticsLoginUserVM(UserViewModel& userVM);

    CorvantisAnalyticsSDK* sa() const { return m_sa; }
    void setSa(CorvantisAnalyticsSDK* sa) { m_sa = sa; }
    // The library's current login id (whatever was set with setSaLoginId).
    QString saLoginId() const;
    void setSaLoginId(const QString& loginId) { m_saLoginId = loginId; }
    // Always the account service's signed-in user (whatever was set with setUser).
    std::shared_ptr<User> user() const;
    void setUser(std::shared_ptr<User> user) { m_user = std::move(user); }

    // ---- Recording ---------------------------------------------------------------------------
    // A null name records nothing.
    void recordEventWithEventId(const QString& eventId, const std::optional<QVariantMap>& desc);
    void recordEventWithEventIdDescPropertiesKeyArray(const QString& eventId, const std::optional<QVariantMap>& desc,
                                                      const std::optional<QList<int>>& propertiesKeyArray);
    // A copy of desc plus one property per code, in the codes' order.
    QVariantMap getEventDictWithDesc(const std::optional<QVariantMap>& desc,
                                     const std::optional<QList<int>>& propertiesKeyArray) const;

    // type 0 sign-in, 1 registration; responseCount is not recorded.
    void recordApiRequest(qint32 type, const QString& result, const QString& msg, double consumedTime,
                          qint32 responseCount);
    // A message shown to the user; an empty one records nothing.
    void recordClientServerWithMsg(const QString& msg);
    // No message: the box was shown; a message: one of its buttons (its text) was used; an empty
    // message records nothing.
    void recordAlertPopView(const QString& title, const std::optional<QString>& msg);
    void recordConfirmPaymentEventWithOrderCode(const QString& orderCode, const QString& payPlatform,
                                                double discountPrice, qint32 discountWay, qint32 goodsQuantity,
                                                double goodsPrice, double payPrice, qint32 status, const QString& msg,
                                                const QString& platformOrderId);
    void recordGenerateOrderDetailEventWithOrderCode(const QString& orderCode, qint64 categoryId, double unitPrice,
                                                     qint64 goodsId, const QString& goodsName, qint32 goodsQuantity,
                                                     qint32 status, const QString& msg);
    void recordGenerateOrderEventWithOrderCode(const QString& orderCode, double discountPrice, qint32 discountWay,
                                               qint32 goodsQuantity, double goodsPrice, double pyPrice, qint32 status,
                                               const QString& msg);
    // lines: ModelPtr of WISDServerLineInfo. Kind 0: latency results, at most once a day, the
    // fastest first; any other kind: speed results.
    void recordLinePingCacheWithArray(const QVariantList& lines, qint32 recordType);
    // One event per line of the tunnel library's runtime log (which reading empties).
    void recordAutoChoseTest();
    void recordABTestInfo();

    // "yyyy-MM-ddTHH:mm:ss" gives "yyyyMMddHHmm"; see the source for other shapes.
    static QString sessionIdFromTimestamp(const QString& timestamp);

private:
    friend class ViewModel<AnalyticsViewModel>;
    AnalyticsViewModel() = default;

    QVariantMap superProperties(const UserViewModel& userVM) const;
    QVariantMap profileProperties(const UserViewModel& userVM) const;
    void track(const QString& eventId, const QVariantMap& properties);

    CorvantisAnalyticsSDK* m_sa = nullptr;
    QString m_saLoginId;
    std::shared_ptr<User> m_user;
};
