/*
 * Builds the Mine page's account area: a user card at the top, a column of membership cards below
 * it, a pop-up account list and an ad carousel near the bottom. queryBindList fetches bindings for
 * a signed-in non-guest user, then updateUserInfo redraws the card. That in turn calls
 * updateVipInfo, which discards and rebuilds every membership card. A click on the card sends a
 * guest to sign-in or opens the list. The list's items lead to change-password, delete-account or
 * logout; logout may first ask to drop the connection and always ends in a guest sign-in. Two
 * notification observers rerun the bind query and the ad load.
 */
#include "account/VLUserView.h"

#include "VIZAZA/VIZAZA.h"
#include "account/AccountSupport.h"
#include "account/VLChangePwdPopBox.h"
#include "account/VLDelAccountPopBox.h"
#include "analytics/AnalyticsViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/VipGroupInfo.h"
#include "core/model/WIADContent.h"
#include "core/model/WIADPosition.h"
#include "core/util/DateStringMapper.h"
#include "core/util/StringUtil.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "prompts/SkipBoxManager.h"
#include "prompts/VLAdView.h"
#include "prompts/VLAdViewModel.h"
#include "ui/ClickGesture.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>

using namespace std::chrono_literals;

// Shown when logging out while connected, and recorded to analytics at the same time.
const QString VLUserView::kDisconnectQuestion = QStringLiteral("当前处于已加速状态，该操作将中断当前连接，是否继续？");

namespace {

// doAccountItemClick routes by exact text, so the list title and that check must both use this
// constant.
const QString kDeleteItem = QStringLiteral("删除账号");
// A card whose name equals this gets no renew link.
const QString kCustomName = QStringLiteral("定制会员");
constexpr quint64 kAdType = 1;
// The membership list, the account list and the card's inner layout are all placed from these two
// values.
constexpr int kCardTop = 60;
constexpr int kCardHeight = 103;
// The list is 24 wider than its items (100 against 76); 12 is the padding added to a measured
// title.
constexpr int kAccountListWidth = 100;
constexpr int kAccountItemWidth = 76;
constexpr int kAccountItemPadding = 12;

QColor accent() { return ui::palette::primary(); }
QColor darkText() { return ui::rgb(53, 37, 7); }

// A fixed text is given here: its line height holds only from after the text is set.
VLCustomLabel* makeLabel(QWidget* parent, const QFont& font, const QColor& color, const QString& text = {},
                         int lineHeight = 0, bool centred = false)
{
    auto* label = new VLCustomLabel(parent);
    if (centred) {
        label->setCenterText();
        label->setAlignment(Qt::AlignCenter);
    }
    label->setFont(font);
    label->setTextColor(color);
    // An empty text leaves the label's text unset, for labels that are filled later.
    if (!text.isEmpty())
        label->setText(text);
    if (lineHeight > 0)
        label->setLineHeight(lineHeight);
    label->show();
    return label;
}

// Labels keep their content width.
void fitWidth(VLCustomLabel* label) { label->resize(label->sizeHint().width(), label->height()); }

// The "立即开通" / "立即续费" link at a card's right: the text followed by the arrow.
void addCardLink(QWidget* card, const QString& text)
{
    auto* link = new QWidget(card);
    link->setObjectName(QStringLiteral("cardLink"));
    // A 66x18 box, 16 from the card's right and centred vertically; the same box the account link
    // on the user card uses.
    ui::pin(link, [](const QRect& r) { return QRect(r.width() - 16 - 66, (r.height() - 18) / 2, 66, 18); });
    VLCustomLabel* label = makeLabel(link, ui::regularFont(13), darkText(), text, 18);
    label->setObjectName(QStringLiteral("linkLabel"));
    label->setGeometry(0, 0, 56, 18);
    // The label starts 56 wide, then takes its text's width, and the arrow is placed at its right
    // edge. The arrow sits 4 down, which centres 10 within 18.
    fitWidth(label);
    auto* arrow = new ui::ImageView(link);
    arrow->setImage(QStringLiteral("mine_arrow"));
    arrow->setGeometry(label->width(), 4, 10, 10);
    arrow->show();
    link->show();
}

// The card's background picture, stretched to the card whatever its width.
class StretchedPicture : public QWidget {
public:
    StretchedPicture(const QString& name, QWidget* parent) : QWidget(parent), m_svg(ui::image(name))
    {
        // Clicks fall through to the card, so the card's click gesture still receives them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A picture that failed to load paints nothing, and the card is left without a background.
        if (!m_svg.isValid())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Rendering into rect() ignores the picture's aspect ratio, and that is what stretches it.
        m_svg.render(&painter, QRectF(rect()));
    }

private:
    QSvgRenderer m_svg;
};

// Takes a view off screen at once and frees it later: a refresh may come from inside a click on
// the very view it replaces.
void discard(QWidget* view)
{
    view->hide();
    // Unparenting drops it from findChildren at once, so a rebuild that follows immediately does
    // not find it again.
    view->setParent(nullptr);
    view->deleteLater();
}

// A signed-in guest is not real, and neither is a login state with no user object.
bool isRealAccount(const UserViewModel& vm) { return vm.isLogin() && vm.user() && !vm.user()->isTourist; }

}  // namespace

VLUserView::VLUserView(QWidget* parent) : QWidget(parent), m_userVM(UserViewModel::sharedBaseViewModel())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setUI();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The bind query ends in a full redraw of the card and the memberships.
    center.addObserver(UserViewModel::kRefershUserHeadNotification, this,
                       [this](const platform::Notification&) { queryBindList(); });
    center.addObserver(QStringLiteral("AgainLoadAdViewAction"), this,
                       [this](const platform::Notification&) { loadAdAction(); });
    // The first fill runs at construction, without waiting for either notification.
    queryBindList();
    loadAdAction();
}

VLUserView::~VLUserView() = default;

void VLUserView::setUI()
{
    m_topView = new QWidget(this);
    m_topView->setObjectName(QStringLiteral("topView"));
    // The card spans the width less 58 on each side: 684 at 800 wide.
    ui::pin(m_topView, [](const QRect& r) { return QRect(58, kCardTop, r.width() - 116, kCardHeight); });

    m_topBgImgView = new StretchedPicture(QStringLiteral("mine_userinfo_bg"), m_topView);
    ui::pinEdges(m_topBgImgView);

    m_userLogoView = new ui::ImageView(m_topView);
    m_userLogoView->setObjectName(QStringLiteral("userLogoView"));
    ui::pin(m_userLogoView, [](const QRect& r) { return QRect(16, (r.height() - 60) / 2, 60, 60); });

    m_userIdLabel = makeLabel(m_topView, ui::semiboldFont(17), ui::white(0.95));
    m_userIdLabel->setObjectName(QStringLiteral("userIdLabel"));
    // Width 0 here; fitWidth in updateUserInfo sizes it once the text is known.
    m_userIdLabel->setGeometry(88, 22, 0, 27);

    m_bottomLabel = makeLabel(m_topView, ui::regularFont(15), ui::white(0.65));
    m_bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    // 51 is the id label's top of 22 plus its height of 27 plus a 2 gap.
    m_bottomLabel->setGeometry(88, 22 + 27 + 2, 0, 23);

    m_loginBtn = new VLCustomButton(m_topView);
    m_loginBtn->setObjectName(QStringLiteral("loginBtn"));
    m_loginBtn->setTitle(account::localized(QStringLiteral("Login")));
    m_loginBtn->setTitleFont(ui::semiboldFont(13));
    m_loginBtn->setTextColor(ui::palette::buttonText());
    m_loginBtn->setBackgroundColor(accent());
    m_loginBtn->setDefaultColor(accent());
    m_loginBtn->setCornerRadius(8);
    m_loginBtn->setIsAddEventArea(true);
    QColor hover = accent();
    // The hover area is the accent colour at 80% opacity.
    hover.setAlphaF(0.8f);
    m_loginBtn->setEventAreaColor(hover);
    ui::pin(m_loginBtn, [](const QRect& r) { return QRect(r.width() - 16 - 84, (r.height() - 32) / 2, 84, 32); });
    // The button and the account link sit in the same right-hand slot. updateUserInfo shows
    // exactly one of them.
    m_loginBtn->hide();

    m_accountMangerView = new QWidget(m_topView);
    m_accountMangerView->setObjectName(QStringLiteral("accountMangerView"));
    ui::pin(m_accountMangerView,
            [](const QRect& r) { return QRect(r.width() - 16 - 66, (r.height() - 18) / 2, 66, 18); });
    VLCustomLabel* manage =
        makeLabel(m_accountMangerView, ui::regularFont(13), ui::white(0.65), QStringLiteral("账号管理"), 18);
    manage->setGeometry(0, 0, 56, 18);
    auto* arrow = new ui::ImageView(m_accountMangerView);
    arrow->setImage(QStringLiteral("arrow_white_right"));
    arrow->setGeometry(56, 4, 10, 10);
    arrow->show();
    m_accountMangerView->hide();

    // One recogniser for the whole card, the sign-in button included, so a click acts once.
    new ui::ClickGesture(m_topView, [this] { doClick(); }, ui::ClickGesture::Scope::WithDescendants);

    m_vipInfoListView = new QWidget(this);
    m_vipInfoListView->setObjectName(QStringLiteral("vipInfoListView"));
    // Memberships start 28 below the card: 60 + 103 + 28 = 191.
    ui::pin(m_vipInfoListView,
            [](const QRect& r) { return QRect(58, kCardTop + kCardHeight + 28, r.width() - 116, 180); });
}

// ---- The user card -------------------------------------------------------------------------------

void VLUserView::queryBindList()
{
    // Guests and signed-out users skip the network query and are redrawn at once.
    if (!isRealAccount(m_userVM)) {
        updateUserInfo();
        return;
    }
    QPointer<VLUserView> self(this);
    // The query's result is ignored; the card is redrawn whatever the outcome.
    m_userVM.queryBindListWithcompletion([self](bool, int, const QString&) {
        if (self)
            self->updateUserInfo();
    });
}

void VLUserView::updateUserInfo()
{
    const auto user = m_userVM.user();
    if (!isRealAccount(m_userVM)) {
        // With no user object, the guest text shows id 0.
        m_userIdLabel->setText(QStringLiteral("游客ID：%1").arg(user ? user->userId : 0));
        m_userLogoView->setImage(QStringLiteral("profile_gray"));
        m_bottomLabel->setText(QStringLiteral("登录可获得更多福利"));
        m_bottomLabel->setTextColor(accent());
        m_loginBtn->show();
        m_accountMangerView->hide();
    } else {
        m_loginBtn->hide();
        m_accountMangerView->show();
        m_userIdLabel->setText(QStringLiteral("Velmo号：%1").arg(user->userId));
        m_userLogoView->setImage(QStringLiteral("profile_normal"));
        // A phone counts only when it is present and the login type is not kLoginTypeAccount.
        const bool phoneIdentity = !user->phone.isEmpty() && user->loginType != UserViewModel::kLoginTypeAccount;
        // An e-mail counts only when it is not null and neither the user flag nor the view model's
        // check marks it as auto-created.
        const bool emailIdentity =
            !user->isAutoEmail && !m_userVM.isAutoCreateEmail(user->emailAccount) && !user->emailAccount.isNull();
        if (phoneIdentity) {
            // A number the mask cannot cover still never shows in the clear.
            m_bottomLabel->setText(StringUtil::replacePhoneNumberMiddle(user->phone).value_or(QStringLiteral("****")));
            m_bottomLabel->setTextColor(ui::white(0.65));
        } else if (emailIdentity) {
            m_bottomLabel->setText(user->emailAccount);
            m_bottomLabel->setTextColor(ui::white(0.65));
        }
    }
    fitWidth(m_userIdLabel);
    fitWidth(m_bottomLabel);
    // Every card refresh also rebuilds the memberships.
    updateVipInfo();
}

// ---- Memberships ---------------------------------------------------------------------------------

void VLUserView::updateVipInfo()
{
    // Direct children only: each card's own labels and link go away with their card.
    for (QWidget* child : m_vipInfoListView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        discard(child);
    if (m_userVM.inTheVipTime())
        loadVipCard();
    else
        loadNoVipCard();
}

ui::LayerView* VLUserView::addCard(int k, const QString& logo, const QString& text, const QString& linkText)
{
    // One gradient per position. Cards past the third reuse the last one through std::min, so k =
    // 4 uses index 2.
    static const std::pair<QColor, QColor> kGradients[] = {
        {ui::rgb(255, 241, 214), ui::rgb(238, 198, 124)},
        {ui::rgb(255, 210, 184), ui::rgb(255, 189, 150)},
        {ui::rgb(198, 201, 255), ui::rgb(197, 198, 255)},
    };
    auto* card = new ui::LayerView(m_vipInfoListView);
    card->setObjectName(QStringLiteral("vipCard"));
    const auto& [from, to] = kGradients[std::min(k, 2)];
    card->setGradient(from, to, QPointF(0, 0.5), QPointF(1, 0.5));
    card->setCornerRadius(12);
    // 64 per card, a 52-high card plus a 12 gap. Three cards start at 0, 64 and 128, so the third
    // ends exactly at the list's height of 180.
    const int top = k * (52 + 12);
    ui::pin(card, [top](const QRect& r) { return QRect(0, top, r.width(), 52); });

    int textLeft = 16;
    // Without a logo the text starts at 16. With a logo it starts at 38, past the 18-wide icon and
    // a 4 gap.
    if (!logo.isEmpty()) {
        auto* icon = new ui::ImageView(card);
        icon->setObjectName(QStringLiteral("logo"));
        icon->setImage(logo);
        icon->setGeometry(16, (52 - 18) / 2, 18, 18);
        icon->show();
        textLeft = 16 + 18 + 4;
    }
    VLCustomLabel* label = makeLabel(card, ui::regularFont(14), darkText(), text, 20);
    label->setObjectName(QStringLiteral("cardText"));
    label->setGeometry(textLeft, (52 - 20) / 2, 0, 20);
    fitWidth(label);
    if (!linkText.isEmpty())
        addCardLink(card, linkText);
    // The whole card, link included, opens the membership page.
    new ui::ClickGesture(card, [this] { doPushVipPageClick(); }, ui::ClickGesture::Scope::WithDescendants);
    card->show();
    return card;
}

void VLUserView::loadNoVipCard()
{
    addCard(0, QString(), QStringLiteral("开通会员立享150+专属线路"), QStringLiteral("立即开通"));
}

void VLUserView::getVipGroupsList(const QString& key)
{
    const auto user = m_userVM.user();
    if (!user)
        return;
    // A key containing "con" matches any group name that contains it; the other keys need
    // equality, ignoring case.
    const bool custom = key.contains(QLatin1String("con"));
    // Matches are appended without clearing; loadVipCard empties the list before its three calls.
    for (const auto& group : modelsOf<VipGroupInfo>(user->vipGroups)) {
        if (!group)
            continue;
        const bool match = custom ? group->groupName.contains(key)
                                  : group->groupName.compare(key, Qt::CaseInsensitive) == 0;
        if (match)
            m_vipGroupArr.append(group);
    }
}

void VLUserView::loadVipCard()
{
    m_vipGroupArr.clear();
    // The key order sets the card order: standard, then super, then custom.
    for (const char* key : {"vandrel_vip", "vandrel_svip", "con"})
        getVipGroupsList(QString::fromLatin1(key));

    int k = 0;
    for (const auto& group : m_vipGroupArr) {
        QString logo, name;
        if (group->groupName.compare(QLatin1String("vandrel_vip"), Qt::CaseInsensitive) == 0) {
            logo = QStringLiteral("line_vip_icon");
            name = QStringLiteral("高级会员");
        } else if (group->groupName.compare(QLatin1String("vandrel_svip"), Qt::CaseInsensitive) == 0) {
            logo = QStringLiteral("line_svip_icon");
            name = QStringLiteral("超级会员");
        } else if (group->groupName.contains(QLatin1String("con"))) {
            logo = QStringLiteral("custom_vip_icon");
            name = kCustomName;
        } else {
            continue;
        }
        // The end time is in seconds since the epoch. yyyy/MM/dd becomes yyyy.MM.dd, and a failed
        // format leaves the time empty.
        const QString time = DateStringMapper::dateToString(QDateTime::fromSecsSinceEpoch(group->end),
                                                            QStringLiteral("yyyy/MM/dd HH:mm"))
                                 .value_or(QString())
                                 .replace(QLatin1Char('/'), QLatin1Char('.'));
        // Custom-membership cards get no renew link; every other card gets one.
        addCard(k++, logo, QStringLiteral("%1：%2").arg(name, time),
                name == kCustomName ? QString() : QStringLiteral("立即续费"));
    }
}

void VLUserView::doPushVipPageClick() { SkipBoxManager::sharedManager().skipInAppWithUrl(QStringLiteral("//myVip")); }

// ---- The account-management list ----------------------------------------------------------------

void VLUserView::doClick()
{
    // Guests and signed-out users are routed to sign-in instead of the list.
    if (!isRealAccount(m_userVM)) {
        SkipBoxManager::sharedManager().skipInAppWithUrl(QStringLiteral("//login"));
        return;
    }
    // The Mine page closes the list on every click it sees, this one included: open it after.
    platform::postTo(this, [this] { loadAccountView(); });
}

void VLUserView::loadAccountView()
{
    // An open list is closed first, so two lists never stack.
    removeView();
    QStringList titles;
    // Change-password is offered only to a real account with a phone or e-mail identity, by the
    // same rules as the card's bottom line.
    if (const auto user = m_userVM.user(); isRealAccount(m_userVM)) {
        const bool phoneIdentity = !user->phone.isEmpty() && user->loginType != UserViewModel::kLoginTypeAccount;
        const bool emailIdentity =
            !user->isAutoEmail && !m_userVM.isAutoCreateEmail(user->emailAccount) && !user->emailAccount.isNull();
        if (phoneIdentity || emailIdentity)
            titles << account::localized(QStringLiteral("ChangePassword"));
    }
    titles << kDeleteItem << account::localized(QStringLiteral("Logout"));

    auto* list = new ui::LayerView(this);
    list->setObjectName(QStringLiteral("accountAlertView"));
    list->setCornerRadius(12);
    list->setBorder(0.5, ui::white(0.25));
    list->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    // 36 per item plus 16. With three items the last ends at 12 + 2*36 + 28 = 112, and 12 below
    // that gives 124.
    const int height = 36 * int(titles.size()) + 16;
    // Items are 76 wide, the list 100; a longer title (another language's) widens both, so it is
    // read whole. The list keeps its right edge.
    const QFont font = ui::regularFont(13);
    int itemWidth = kAccountItemWidth;
    for (const QString& t : std::as_const(titles))
        itemWidth = std::max(itemWidth, QFontMetrics(font).horizontalAdvance(t) + kAccountItemPadding);
    const int listWidth = itemWidth + kAccountListWidth - kAccountItemWidth;
    ui::pin(list, [height, listWidth](const QRect& r) {
        // The right edge stays 67 from this view's right. Top = 60 + 42 + 18 + 8 = 128, just under
        // the account link.
        return QRect(r.width() - 67 - listWidth, kCardTop + (kCardHeight - 18) / 2 + 18 + 8, listWidth, height);
    });

    for (int i = 0; i < titles.size(); ++i) {
        auto* item = new VLBaseView(list);
        item->setObjectName(QStringLiteral("accountItem"));
        item->setIsAddEventArea(true);
        item->setCornerRadius(4);
        // listWidth is always itemWidth + 24, so each item sits 12 from both sides.
        item->setGeometry((listWidth - itemWidth) / 2, 12 + i * (28 + 8), itemWidth, 28);
        VLCustomLabel* title = makeLabel(item, font, ui::white(0.85), titles.at(i), 18, true);
        title->setObjectName(QStringLiteral("itemTitle"));
        title->setGeometry(0, 5, itemWidth, 18);
        // The title ignores the mouse, so presses reach the item's gesture.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        const QString name = titles.at(i);
        // Each item carries its title by value, and doAccountItemClick routes on it.
        new ui::ClickGesture(item, [this, name] { doAccountItemClick(name); });
        item->show();
    }
    list->show();
    // Raised so it draws over the membership cards and the ad.
    list->raise();
    m_accountAlertView = list;
}

void VLUserView::doAccountItemClick(const QString& title)
{
    // Any title that is neither delete nor logout is taken as change password.
    if (title == kDeleteItem)
        delAccountAction();
    else if (title == account::localized(QStringLiteral("Logout")))
        loguotAction();
    else
        changePasswordAction();
}

void VLUserView::removeView()
{
    if (!m_accountAlertView)
        return;
    // The Mine page closes the list on the press-and-release that is still on its way to one of
    // the list's items: the list stays in place until that click has been delivered, so the item
    // still finds it under the pointer and acts.
    QPointer<QWidget> list = m_accountAlertView.data();
    // Nulled at once, so a second removeView or a new list never touches this one.
    m_accountAlertView = nullptr;
    platform::postTo(this, [list] {
        if (list)
            discard(list);
    });
}

void VLUserView::changePasswordAction()
{
    // The list closes before the change-password window opens.
    removeView();
    VLChangePwdPopBox& box = VLChangePwdPopBox::shareInstance();
    box.loadChangePwdView();
    box.show();
}

void VLUserView::delAccountAction()
{
    removeView();
    VLDelAccountPopBox::shareInstance().showWindow();
}

// ---- Signing out ---------------------------------------------------------------------------------

void VLUserView::logoutThenGuest()
{
    UserViewModel& vm = m_userVM;
    // Whatever the logout result, a guest sign-in follows.
    vm.userLogoutCompletion([&vm](bool, int, const QString&) { vm.doTouristLogin(nullptr); });
}

void VLUserView::loguotAction()
{
    removeView();
    // When not connected, logging out goes ahead with no question.
    if (!StatusViewModel::sharedBaseViewModel().vpnOpened()) {
        logoutThenGuest();
        return;
    }
    // Parented to the top window rather than to this view.
    auto* alert = new VLCustomAlert(kDisconnectQuestion, QStringLiteral(""), QStringLiteral("是"), QStringLiteral("否"),
                                    window());
    QPointer<VLUserView> self(this);
    // Only the left button is given a handler here; it disconnects and then checks the status.
    alert->setLeftHandle([self] {
        if (!self)
            return;
        VIZAZA::sharedVIZAZA().disconnect();
        self->afterDoDisConnectAction();
    });
    alert->show();
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(kDisconnectQuestion);
}

void VLUserView::afterDoDisConnectAction()
{
    // The disconnect returns before the tunnel is down: ask again a second later.
    m_statusTimer.startOnce(1000ms, [this] {
        QPointer<VLUserView> self(this);
        VIZAZA::sharedVIZAZA().getVPNStatus([self](qint32 status) {
            if (self && status == kVpnStopped)
                self->logoutThenGuest();
        });
    });
}

// ---- The ad slot ---------------------------------------------------------------------------------

void VLUserView::loadAdAction() { getMineAdView(); }

void VLUserView::getMineAdView()
{
    // No ad is loaded while isSectondView is true.
    if (StatusViewModel::sharedBaseViewModel().isSectondView())
        return;
    QPointer<VLUserView> self(this);
    VLAdViewModel::loadADWithADType(
        kAdType, {VLAdViewModel::kUserViewPosition},
        [self](const std::optional<VLAdError>&, const VLAdViewModel::PositionList& positions) {
            // Only the first position is used; an empty list or a null first entry ends the load.
            if (!self || positions.isEmpty() || !positions.first())
                return;
            const VLAdViewModel::PositionPtr position = positions.first();
            bool picked = false;
            // picked is set only inside this callback and is read right after the call. If the
            // callback has not run by then, the ad is skipped.
            VLAdViewModel::selectAdContentFromADPosition(
                position, [&picked](const std::optional<VLAdError>& error, const VLAdViewModel::ContentPtr&) {
                    picked = !error;
                });
            if (!picked)
                return;
            VLAdView* carousel = VLAdViewModel::initCarouseViewWithAdPosition(position);
            if (!carousel)
                return;
            // The old carousel is discarded only once a new one exists, so a failed reload keeps
            // the current ad.
            if (self->m_adView)
                discard(self->m_adView);
            carousel->setParent(self);
            carousel->setObjectName(QStringLiteral("adView"));
            ui::pin(carousel,
                    [](const QRect& r) { return QRect((r.width() - 335) / 2, r.height() - 40 - 62, 335, 62); });
            const QList<std::shared_ptr<WIADContent>> contents = modelsOf<WIADContent>(position->info);
            carousel->setClickCom([contents](int index) {
                // An index out of range, or one pointing at a null entry, is ignored.
                if (index < 0 || index >= contents.size() || !contents.at(index))
                    return;
                const auto& content = contents.at(index);
                SkipBoxManager::sharedManager().skipInAppWithUrlNamePosition(content->url, content->name,
                                                                             content->positionId.toInt());
            });
            carousel->show();
            self->m_adView = carousel;
        });
}
