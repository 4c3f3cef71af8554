#pragma once
// The prompt boxes that appear by themselves go through one first-in-first-out queue here, one box
// on screen at a time; the same shared object routes every in-app link and shows the forced
// re-login notice. Main thread only.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;
class StatusViewModel;
class VLCardInfo;

class SkipBoxManager {
public:
    using CardPtr = std::shared_ptr<VLCardInfo>;
    using CardList = QList<CardPtr>;

    // Box codes; no caller queues any other.
    static constexpr quint32 kVersionBox = 1;
    static constexpr quint32 kNotShowedCardsBox = 2;
    static constexpr quint32 kActivateAdBox = 4;
    static constexpr quint32 kVipGuideBox = 6;
    static constexpr quint32 kNewUserCardBox = 7;
    static constexpr quint32 kAntiFraudBox = 8;

    static const QString kSkipViewAction;  // "SkipViewAction"

    static SkipBoxManager& sharedManager();

    SkipBoxManager(const SkipBoxManager&) = delete;
    SkipBoxManager& operator=(const SkipBoxManager&) = delete;

    // The window every box and alert is laid over, asked for when one is shown. Without one a
    // box counts as not shown, so the queue never waits for a box nobody sees.
    void setMainWindowProvider(std::function<QWidget*()> provider) { m_mainWindow = std::move(provider); }
    QWidget* mainWindow() const { return m_mainWindow ? m_mainWindow() : nullptr; }

    StatusViewModel& statusVM() const { return *m_statusVM; }
    void setStatusVM(StatusViewModel& statusVM) { m_statusVM = &statusVM; }
    // The queue, oldest first, each code as decimal text.
    QStringList array() const { return m_array; }
    bool isCurrentShow() const { return m_isCurrentShow; }
    QWidget* tmpShowInView() const { return m_tmpShowInView; }
    void setTmpShowInView(QWidget* view) { m_tmpShowInView = view; }

    // ---- The queue ---------------------------------------------------------------------------
    void enqueue(quint32 code);
    void next();
    void showBoxWithType(quint32 code);
    // Whether the VIP guide is due now; every call counts.
    bool showVipGuideBox();
    // The signal a box sends once, when the user has answered it.
    void clickAfterShowBox();

    // Box 6. Each box below answers whether it is on screen (box 7: whether its query went out).
    bool startShowVip();
    // Box 2 (award type 2) and the view of box 7 (award type 1).
    bool showAwardViewWithCardArray(const CardList& cards, quint32 awardType);
    // Box 7.
    bool skipShowNewUserCard();

    // Box 4: prepares the activation interstitial, which arrives through queueActivateAd.
    void showActivateAd();
    // Keeps the prepared interstitial (replacing one still waiting) and queues box 4. Its owner
    // removes it and then reports the user's answer through one of the two calls below.
    void queueActivateAd(QWidget* interstitial);
    void activateAdClicked(const QString& name, const QString& url, int positionId);
    void activateAdClosed();

    // ---- In-app links ------------------------------------------------------------------------
    // A web address opens in the browser; an in-app link opens a page of the client.
    void skipInAppWithUrl(const QString& url);
    // An ad's link: routed, then recorded as "VandrelAd".
    void skipInAppWithUrlNamePosition(const QString& url, const QString& name, int position);
    // "https://" + the main web host + path.
    static QString webPageAddress(const QString& path);
    // The address when the text is an http or https URL with a host.
    static std::optional<QUrl> webAddress(const QString& text);

    // ---- Tips and the forced re-login notice ------------------------------------------------
    // A one-button tip over the main window.
    static void showErrorTip(const QString& text);
    // One notice at a time: drops the line authority, stops the tunnel and offers the device
    // guest or signing in again.
    static void offlineAlertViewWithMessage(const QString& message);
    static bool isOfflineAlertShown();

private:
    SkipBoxManager();

    void recordPopup(const QString& title) const;
    void recordClick(const QString& title, const QString& msg) const;
    // The coupon's page for a full account, the sign-in window otherwise.
    void useCoupon(const CardPtr& card);
    static void loginAgain(const QPointer<QWidget>& window);

    StatusViewModel* m_statusVM;
    QStringList m_array;
    bool m_isCurrentShow = false;
    QPointer<QWidget> m_tmpShowInView;
    std::function<QWidget*()> m_mainWindow;
};
