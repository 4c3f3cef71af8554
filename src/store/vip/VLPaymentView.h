#pragma once
// The QR payment sheet laid over the window content once an order is made: pay method, prices,
// the pay data as a QR code, the order poll until it is paid, the 600 s lapse with a refresh,
// and card payment in the browser. One sheet serves one order and is gone after its close.
//
// Every pay-order request starts a new generation; an answer (pay-order or order list) of an
// older generation, or one that comes after the close, changes nothing and arms nothing. The
// lapse keeps the generation, so a poll already under way is still handled.
#include "core/model/VLGdInfo.h"
#include "platform/Timer.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/VLBaseView.h"
#include "ui/VLMaskView.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

#include <QLabel>

#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

class VLGdViewModel;

class VLPaymentView : public VLMaskView, public EventAreaDelegate {
    Q_OBJECT
public:
    static constexpr int kWeChatTag = 1001;
    static constexpr int kAlipayTag = 1002;
    static constexpr int kCodeImageSize = 136;
    static constexpr std::chrono::seconds kCodeLifetime{600};
    static constexpr double kPollPeriodSeconds = 5.0;

    static const QString kWeChatPlatform;        // "WEIXIN_QR_CODE"
    static const QString kAlipayPlatform;        // "ALI_QR_CODE"
    static const QString kSubscriptionPlatform;  // "ALI_SUBSCRIPTION"

    // gdVM: the store service to use (tests); the shared one when null.
    explicit VLPaymentView(VLGdViewModel* gdVM = nullptr, QWidget* parent = nullptr);
    ~VLPaymentView() override;

    void setCloseClick(std::function<void()> block) { m_closeClick = std::move(block); }
    void setResultCom(std::function<void()> block) { m_resultCom = std::move(block); }
    QString payPlatform() const { return m_payPlatform; }

    // Sets up methods and prices for the plan and asks for the first code at once.
    void updatePayment(const std::shared_ptr<IAPGdsInfo>& plan);
    void mouseIsEntered(bool entered) override;

    // The actions of the sheet's buttons.
    void doChangePaymentMethodAction(int tag);
    void refreshQrcode();
    void doCreditCardPayAction();
    void closeBtnAction();

    // What the sheet shows, for the page's tests.
    ui::LayerView* contentView() const { return m_contentView; }
    VLBaseView* wxPayMethodView() const { return m_wxPayMethodView; }
    VLBaseView* aliPayMethodView() const { return m_aliPayMethodView; }
    QWidget* wxSelectImgView() const { return m_wxSelectImgView; }
    QWidget* aliSelectImgView() const { return m_aliSelectImgView; }
    QWidget* creditCardPayView() const { return m_creditCardPayView; }
    QWidget* tipImgView() const { return m_tipImgView; }
    ui::ImageView* codeImgView() const { return m_codeImgView; }
    ui::LayerView* imgMaskView() const { return m_imgMaskView; }
    ui::LottieView* refreshAnimationView() const { return m_refreshAnimationView; }
    QWidget* failView() const { return m_failView; }
    QWidget* payResultView() const { return m_payResultView; }
    VLCustomButton* closeBtn() const { return m_closeBtn; }
    // The three price lines as plain text: full price, reduction, total.
    QStringList priceTexts() const;
    // The failure view's text and refresh button; empty and null when none is shown.
    QString failureText() const;
    VLCustomButton* refreshButton() const;
    bool isPayOrderScuess() const { return m_isPayOrderScuess; }
    bool isExpiryTimerRunning() const { return m_gcdTimer.isActive(); }
    bool isPollTimerRunning() const { return m_checkTimer.isActive(); }

private:
    void setContentView();
    VLBaseView* creatPayMethod(bool isWeChat);
    void setSelectPayMethod(bool preferWeChat);
    void updatePayMethodWxUI();
    void updatePayMethodAliUI();
    void setPriceLabelColor();
    void doPayOrderAction();
    void startQueryExpire();
    void cancelQueryExpire();
    void checkOrderAction();
    void startQueryOrder(int seconds);
    void cancelQueryOrder();
    void failureView(bool lapsed, bool requestReachedService);
    void showPayResultView();
    void removeFailView();
    bool isSubscriptionPlan() const;
    // An answer of this generation, to a sheet still open.
    bool isCurrent(quint64 generation) const { return !m_closed && generation == m_generation; }

    VLGdViewModel* m_gdVM;
    std::function<void()> m_closeClick;
    std::function<void()> m_resultCom;
    QString m_payPlatform;
    std::shared_ptr<IAPGdsInfo> m_currentGdInfo;

    QPointer<ui::LayerView> m_contentView;
    QPointer<VLCustomLabel> m_viewTitleLabel;
    QPointer<VLCustomButton> m_closeBtn;
    QPointer<VLBaseView> m_wxPayMethodView;
    QPointer<VLBaseView> m_aliPayMethodView;
    QPointer<ui::ImageView> m_wxPayIconImgView;
    QPointer<VLCustomLabel> m_wxPayMethodLabel;
    QPointer<ui::ImageView> m_wxSelectImgView;
    QPointer<ui::ImageView> m_aliPayIconImgView;
    QPointer<VLCustomLabel> m_aliPayMethodLabel;
    QPointer<ui::ImageView> m_aliSelectImgView;
    QPointer<QLabel> m_originalPriceLabel;
    QPointer<QLabel> m_discountPriceLabel;
    QPointer<QLabel> m_totalPriceLabel;
    QStringList m_priceTexts;
    QPointer<ui::ImageView> m_codeImgView;
    QPointer<VLCustomLabel> m_tipLabel;
    QPointer<QWidget> m_creditCardPayView;
    QPointer<ui::LottieView> m_refreshAnimationView;
    QPointer<ui::LayerView> m_imgMaskView;
    QPointer<QWidget> m_failView;
    QPointer<QWidget> m_payResultView;
    QPointer<QWidget> m_tipImgView;

    platform::Timer m_gcdTimer{this};
    platform::Timer m_checkTimer{this};
    quint64 m_generation = 0;
    bool m_isPayOrderScuess = false;
    bool m_closed = false;
};
