#pragma once
// The home tab of the main window: the connect button in the middle, the current-line card under
// it, the routing-mode card in the upper right corner over a background animation, two ad slots,
// and the line and routing-mode choosers that slide in from the right over a dimming mask.
//
// The page owns the connect road, which drives the tunnel and is the tunnel library's delegate,
// and forwards to it the button's clicks, the menu's connect and disconnect, its own appearing and
// the choosers' choices.
//
// The main window makes one and keeps it for the life of the process. Main thread only: the
// notifications it observes are posted there and the ad and probe completions arrive there.
// The panels slide with QPropertyAnimation, so a test that installs its own animation driver
// steps them on its own clock.
#include "connection/ConnectRoad.h"
#include "connection/ConnectView.h"
#include "connection/ConnectionHooks.h"
#include "connection/LineGrouping.h"
#include "connection/VLHomeItem.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QVariantMap>
#include <QWidget>
#include <functional>

class LineViewModel;
class QPropertyAnimation;
class StatusViewModel;
class WIShareData;

namespace platform {
struct Notification;
}

class VLHomeView : public QWidget {
    Q_OBJECT
public:
    static const QString kRemoveViewActionNotification;   // "RemoveViewAction"
    static const QString kCloseSocksActionNotification;   // "CloseSocksAction"
    static const QString kConnectSocksActionNotification;  // "ConnectSocksAction"
    static const QString kHomeWillAppearNameNotification;  // "HomeWillAppearName"

    // Panel frames in the page's coordinates.
    static constexpr QRect kHiddenPanelFrame{1220, 0, 420, 546};
    static constexpr QRect kShownPanelFrame{288, 12, 420, 546};
    static constexpr int kPanelMoveMs = 300;
    // The mask reaches this far beyond the page's left edge, over the window's left bar.
    static constexpr int kMaskOverhang = 80;
    static constexpr qreal kMaskOpacity = 0.3;
    static constexpr qreal kBackgroundOpacity = 0.35;

    static constexpr quint64 kCarouselAdType = 3;
    static constexpr quint64 kTextAdType = 7;
    static inline const QString kCarouselSlot = QStringLiteral("1500");
    static inline const QString kTextSlot = QStringLiteral("4700");

    // Makes the page's road over its connect button; the road's alerts lie over the page's window.
    using RoadFactory = std::function<ConnectRoad*(ConnectView* connectView, QWidget* page)>;
    // The road over the shared services, the shared tunnel facade and the app's extension gates.
    static RoadFactory sharedRoad();

    // Builds the page over the shared view models and starts its first requests.
    explicit VLHomeView(QWidget* parent = nullptr);
    explicit VLHomeView(RoadFactory makeRoad, QWidget* parent = nullptr);
    ~VLHomeView() override;

    // ---- Lines ---------------------------------------------------------------------------------
    void getLine();
    void showLineView();
    // Observer of "RefershAllLineNotification"; its object is the load result.
    void showLineView(const platform::Notification& notification);
    void updateLineNameInfo();
    void updateCurrentMode();

    // ---- Panels --------------------------------------------------------------------------------
    void loadLineView();
    void openLineView();
    void openSmartModeView();
    void closeView();
    void moveAnimationWithView(QWidget* view, const QRect& location);
    // Hover tracking of both cards; off while a panel is open.
    void setIsAddEvent(bool on);

    // ---- Ads and boxes -------------------------------------------------------------------------
    void loadAdAction();
    void getHomeAdView();
    void getHomeTextScrollingAdView();
    // The VIP guide box after a connect, when it is due.
    void startShowBox();

    // ---- Connecting ----------------------------------------------------------------------------
    void openVPN();
    void closeVPN();
    // Whether a connect attempt runs.
    bool isConnecting() const;
    // Observer of "HomeWillAppearName".
    void viewWillAppear();

    // ---- Parts, for the main window and tests -------------------------------------------------
    ConnectRoad* road() const { return m_road; }
    ConnectView* connectView() const { return m_connectView; }
    VLHomeItem* lineItemBtn() const { return m_lineItemBtn; }
    VLHomeItem* modeItemBtn() const { return m_modeItemBtn; }
    ui::LottieView* bgAnimationView() const { return m_bgAnimationView; }
    // The part of the mask inside the page; its rectangle reaches kMaskOverhang to the left.
    ui::LayerView* maskView() const { return m_maskView; }
    // The part of the mask over the page's left neighbour, in the nearest ancestor that holds it;
    // none until the mask was first shown inside a parent.
    ui::LayerView* maskOverhangView() const { return m_maskOverhang; }
    QWidget* lineView() const { return m_lineView; }
    QWidget* smartModeView() const { return m_smartModeView; }
    QWidget* floatAdView() const { return m_floatAdView; }
    QWidget* baseView() const { return m_baseView; }
    bool isShowLineView() const { return m_isShowLineView; }
    const QVariantMap& tmpResultDict() const { return m_tmpResultDict; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void addObservers();
    void setUI(const RoadFactory& makeRoad);
    void buildViews();
    void installHandlers();
    void setMaskShown(bool shown);
    void placeMaskOverhang();
    void showCarousel(const ConnectionHooks::AdPositionPtr& position);
    void showTextStrip(const ConnectionHooks::AdContentPtr& content, const ConnectionHooks::AdPositionPtr& position);
    void removeTextStrip();

    LineViewModel& m_lineVM;
    WIShareData& m_shareVM;
    StatusViewModel& m_statusVM;

    QPointer<ConnectRoad> m_road;
    QPointer<ConnectView> m_connectView;
    QPointer<VLHomeItem> m_lineItemBtn;
    QPointer<VLHomeItem> m_modeItemBtn;
    QPointer<ui::LottieView> m_bgAnimationView;
    QPointer<ui::LayerView> m_maskView;
    QPointer<ui::LayerView> m_maskOverhang;
    QPointer<QWidget> m_lineView;
    QPointer<QWidget> m_smartModeView;
    QPointer<QWidget> m_floatAdView;
    QPointer<QWidget> m_baseView;
    QPointer<QWidget> m_baseClickView;
    QHash<QWidget*, QPointer<QPropertyAnimation>> m_moves;

    bool m_isShowLineView = false;
    QVariantMap m_tmpResultDict;
};
