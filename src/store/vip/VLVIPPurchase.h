#pragma once
// What the VIP page's pay button does: the purchase rules, the order for the chosen plan, the QR
// payment sheet over the window content, and the steps after a paid order and after the sheet's
// close (coupon pick, user and subscription refresh, sale registration, rating prompt), with the
// order and payment events. Main thread only.
//
// The flow knows the page only through Page, so it runs on its own in tests; attach() connects it
// to a real VIP page.
#include "core/model/VLGdInfo.h"
#include "store/vip/VLPaymentView.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class VLGdViewModel;
class VLSalePage;
class VLVIPView;

class VLVIPPurchase : public QObject {
    Q_OBJECT
public:
    static const QString kOneSubscriptionTip;  // "仅可订阅一种商品，请先取消原订阅后再来购买"
    static const QString kLoginLink;           // "//login"

    // The page operations the flow uses.
    struct Page {
        QWidget* host = nullptr;  // the window content the payment sheet covers
        std::function<void(const QString& message)> showTips;
        std::function<void()> shakeAgreement;
        std::function<void()> requestCashCard;
        std::function<void(bool afterPayment)> refreshUserAndQuerySubscription;
    };
    // The order and payment events; by default the app's analytics.
    struct Events {
        std::function<void(const QString& orderCode, qint64 categoryId, double unitPrice, qint64 goodsId,
                           const QString& goodsName, qint32 goodsQuantity, qint32 status, const QString& msg)>
            generateOrderDetail;
        std::function<void(const QString& orderCode, double discountPrice, qint32 discountWay, qint32 goodsQuantity,
                           double goodsPrice, double payPrice, qint32 status, const QString& msg)>
            generateOrder;
        std::function<void(const QString& orderCode, const QString& payPlatform, double discountPrice, qint32 discountWay,
                           qint32 goodsQuantity, double goodsPrice, double payPrice, qint32 status, const QString& msg,
                           const QString& platformOrderId)>
            confirmPayment;
        // The sale page has loaded (0.15 s later): "CustomizedClick" with the order code.
        std::function<void(const QString& orderCode)> customizedClick;
        static Events analytics();
    };
    // The sale registration of a paid order: price, order code, plan code, user id, app version.
    // By default a new hidden sale page (VLSalePage) in place of the last one.
    using SaleRegistration = std::function<void(const QStringList& values)>;

    VLVIPPurchase(Page page, VLGdViewModel& gdVM, QObject* parent = nullptr);
    ~VLVIPPurchase() override;

    // Makes a flow owned by the page and hands it the page's pay button.
    static VLVIPPurchase* attach(VLVIPView* page);

    void setEvents(Events events) { m_events = std::move(events); }
    // Asks whether to show the rating prompt (the app's rule decides); by default the client
    // configuration's, over the host's window.
    void setRateAlert(std::function<void()> ask) { m_rateAlert = std::move(ask); }
    void setSaleRegistration(SaleRegistration registration) { m_saleRegistration = std::move(registration); }

    // The pay button with the selected plan (none: nothing happens) and the agreement tick.
    void doPayGdClick(const std::shared_ptr<IAPGdsInfo>& plan, bool isAgreement);
    // Makes the order and opens the payment sheet.
    void doBuyGdItem(const std::shared_ptr<IAPGdsInfo>& plan, qint64 couponId);

    // The sheet on screen; null when none.
    VLPaymentView* paymentView() const { return m_paymentView; }
    // The five sale values of the last paid order on this page; empty before the first.
    QStringList saleData() const { return m_saleData; }

    static bool isSubscriptionPlan(const IAPGdsInfo& plan);

private:
    void afterOrderAnswer(const std::shared_ptr<IAPGdsInfo>& plan, int status, const QString& msg);
    void paid(const std::shared_ptr<IAPGdsInfo>& plan, const QString& orderMsg);
    void closed();
    void recordOrderEvents(const std::shared_ptr<IAPGdsInfo>& plan, int status, const QString& msg);

    Page m_page;
    VLGdViewModel* m_gdVM;
    Events m_events;
    std::function<void()> m_rateAlert;
    SaleRegistration m_saleRegistration;
    QPointer<VLPaymentView> m_paymentView;
    QStringList m_saleData;
    QPointer<VLSalePage> m_salePage;
};
