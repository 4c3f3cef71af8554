/*
 * Builds the Mine page and its rows. setUI lays five VLMineItem rows in a fixed-height list on the
 * left, a hairline divider at the list's right edge, and a right-hand container that holds one
 * page at a time. A row click goes from the row's ClickGesture through doClick to rowClicked,
 * which moves the highlight and calls one open method. Each open method first empties the
 * container through clearRightView, then makes a fresh page and stretches it over the container.
 * refreshMsgCount asks for the system and then the personal unread count, after which updateBadge
 * shows or hides the messages row's dot.
 */
#include "app/VLMineView.h"

#include "app/AppHooks.h"
#include "core/CoreHooks.h"
#include "core/account/UserViewModel.h"
#include "ui/ClickGesture.h"
#include "ui/UiStyle.h"
#include "ui/VLAboutView.h"
#include "ui/VLCustomLabel.h"

#include <QPainter>

namespace {

constexpr int kRowInset = 16;
constexpr int kRowHeight = 40;
// Row i starts at i × (40 + 15), so the five rows span 5 × 40 + 4 × 15 = 260 points, the list
// height used in setUI.
constexpr int kRowSpacing = 15;
constexpr int kTitleHeight = 28;
constexpr int kDotSize = 6;
constexpr int kDotRightInset = 22;

// A title's position is the tag that rowClicked switches on, so reordering titles changes which
// page a row opens.
const char* const kRowTitles[VLMineView::kRowCount] = {"账号信息", "我的消息", "我的卡券", "多终端下载", "关于我们"};

// A line thinner than a point: a one-point widget that fills only part of its width.
class Hairline : public QWidget {
public:
    Hairline(QWidget* parent, qreal lineWidth, const QColor& color) : QWidget(parent), m_width(lineWidth), m_color(color)
    {
        // Clicks pass through to whatever lies beneath, so the divider never takes them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Only the first m_width points of the widget are filled; with kDividerWidth 0.5,
        // antialiasing blends a half-point line.
        painter.fillRect(QRectF(0, 0, m_width, height()), m_color);
    }

private:
    qreal m_width;
    QColor m_color;
};

}  // namespace

VLMineItem::VLMineItem(QWidget* parent) : VLBaseView(parent)
{
    setBackgroundColor(Qt::transparent);
    setCornerRadius(8);

    setObjectName(QStringLiteral("mineItem"));
    m_titleLabel = new VLCustomLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setBackgroundColor(Qt::transparent);
    m_titleLabel->setFont(ui::semiboldFont(14));
    m_titleLabel->setTextColor(ui::white(0.5));
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleLabel->show();
    const QPointer<VLCustomLabel> title = m_titleLabel;
    ui::pin(m_titleLabel, [title](const QRect& r) {
        return QRect(16, (r.height() - kTitleHeight) / 2, title->sizeHint().width(), kTitleHeight);
    });
    // Keeps the label's width equal to its text's width when the text changes; x and height stay
    // as the pin sets them.
    connect(m_titleLabel, &VLCustomLabel::contentSizeChanged, this, [this] {
        m_titleLabel->resize(m_titleLabel->sizeHint().width(), kTitleHeight);
    });

    // The title and dot ignore the mouse, so a click anywhere on the row reaches doClick.
    new ui::ClickGesture(this, [this] { doClick(); });

    m_redView = new ui::LayerView(this);
    m_redView->setBackgroundColor(ui::palette::red());
    m_redView->setCornerRadius(2);
    m_redView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Rows are 144 − 2 × 16 = 112 wide, so the dot lands at x = 112 − 22 − 6 = 84, y = (40 − 6) /
    // 2 = 17.
    ui::pin(m_redView, [](const QRect& r) {
        // Centred on the title, which is centred on the row.
        return QRect(r.width() - kDotRightInset - kDotSize, (r.height() - kDotSize) / 2, kDotSize, kDotSize);
    });
    // Stays hidden until updateBadge finds unread messages.
    m_redView->hide();
}

void VLMineItem::setIsSelect(bool selected)
{
    m_isSelect = selected;
    setBackgroundColor(selected ? ui::white(0.1) : QColor(Qt::transparent));
}

void VLMineItem::doClick()
{
    if (m_btnClick) {
        // Calls a copy, so the call still completes if the handler replaces this row's callback.
        const auto click = m_btnClick;
        click(tagIndex());
    }
}

VLMineView::VLMineView(QWidget* parent) : ui::LayerView(parent)
{
    setObjectName(QStringLiteral("VLMineView"));
    setBackgroundColor(Qt::transparent);
    setUI();
    // Starts the unread queries at construction so the dot is right when the page first shows.
    refreshMsgCount();
}

void VLMineView::setUI()
{
    // Acts only while the account panel is shown (removeView asks nothing otherwise).
    m_baseClick = new ui::ClickGesture(this, [this] { removeView(); }, ui::ClickGesture::Scope::WithDescendants);

    m_listView = new QWidget(this);
    ui::pin(m_listView, [](const QRect&) {
        return QRect(0, kListTop, kListWidth, kRowCount * kRowHeight + (kRowCount - 1) * kRowSpacing);
    });
    m_listView->show();

    m_divider = new Hairline(this, kDividerWidth, ui::white(0.1));
    ui::pin(m_divider, [](const QRect& r) { return QRect(kListWidth, 0, 1, r.height()); });
    m_divider->show();

    m_rightView = new QWidget(this);
    ui::pin(m_rightView, [](const QRect& r) { return QRect(kListWidth, 0, r.width() - kListWidth, r.height()); });
    m_rightView->show();

    // Rows hold a guarded pointer, so a click arriving after the page is gone does nothing.
    const QPointer<VLMineView> page(this);
    for (int i = 0; i < kRowCount; ++i) {
        auto* row = new VLMineItem(m_listView);
        row->titleLabel()->setText(QString::fromUtf8(kRowTitles[i]));
        row->titleLabel()->setLineHeight(kTitleHeight);
        row->setTagIndex(i);
        const int top = i * (kRowHeight + kRowSpacing);
        ui::pin(row, [top](const QRect& r) { return QRect(kRowInset, top, r.width() - 2 * kRowInset, kRowHeight); });
        row->setBtnClick([page](int index) {
            if (page)
                page->rowClicked(index);
        });
        row->show();
        m_items[i] = row;
    }
    // updateBadge reaches the messages row only through this pointer.
    m_messageItem = m_items[1];
    // Row 0 starts highlighted and its page opens at once, so the right side is never empty at
    // first.
    m_items[0]->setIsSelect(true);
    m_currentSelectItem = m_items[0];
    openUserView();
}

QRectF VLMineView::dividerFrame() const
{
    // Reports the drawn 0.5 width rather than the widget's one-point width; an empty rect once the
    // divider is gone.
    return m_divider ? QRectF(m_divider->x(), m_divider->y(), kDividerWidth, m_divider->height()) : QRectF();
}

void VLMineView::rowClicked(int index)
{
    // The highlighted row keeps its page; a highlighted row whose page is not showing (the coupons
    // row sent to sign in, or a page switched from elsewhere) opens it.
    const QWidget* const pages[kRowCount] = {m_userView, m_messageView, m_cardView, m_downloadView, m_aboutView};
    if (m_currentSelectItem && m_currentSelectItem->tagIndex() == index && index >= 0 && index < kRowCount
        && pages[index])
        return;
    // item() is null outside 0–4, so such an index leaves the highlight unchanged.
    VLMineItem* row = item(index);
    if (!row)
        return;
    if (m_currentSelectItem && m_currentSelectItem != row)
        m_currentSelectItem->setIsSelect(false);
    row->setIsSelect(true);
    m_currentSelectItem = row;

    switch (index) {
    case 0:
        openUserView();
        break;
    case 1:
        openMessageView();
        break;
    case 2: {
        const UserViewModel& users = UserViewModel::sharedBaseViewModel();
        // Without a signed-in, non-guest user the coupons row is still highlighted, but the right
        // side keeps its previous page while the login route opens.
        if (users.isLogin() && users.user() && !users.user()->isTourist)
            openCardView();
        else
            CoreHooks::shared().skipInAppWithUrl(QStringLiteral("//login"));
        break;
    }
    case 3:
        openMoreDownloadView();
        break;
    case 4:
        openAboutView();
        break;
    default:
        break;
    }
}

QWidget* VLMineView::showPage(QWidget* page)
{
    // Reparenting and pinning to the edges make the page fill the container at any size.
    page->setParent(m_rightView);
    ui::pinEdges(page);
    page->show();
    return page;
}

void VLMineView::openUserView()
{
    clearRightView();
    m_userView = showPage(ui::makePage(AppHooks::shared().makeUserView));
}

void VLMineView::openMessageView()
{
    clearRightView();
    const QPointer<VLMineView> page(this);
    // The message page calls this after messages are read, re-querying the counts so the dot can
    // go away.
    std::function<void()> notifyReadMsg = [page] {
        if (page)
            page->refreshMsgCount();
    };
    m_messageView = showPage(ui::makePage(AppHooks::shared().makeMessageView, std::move(notifyReadMsg)));
}

void VLMineView::openCardView()
{
    clearRightView();
    m_cardView = showPage(ui::makePage(AppHooks::shared().makeCardView));
}

void VLMineView::openMoreDownloadView()
{
    clearRightView();
    m_downloadView = showPage(ui::makePage(AppHooks::shared().makeMoreDownloadView));
}

void VLMineView::openAboutView()
{
    clearRightView();
    auto* about = new VLAboutView;
    m_aboutView = about;
    showPage(about);
}

void VLMineView::clearRightView()
{
    // The account panel's pop-up list is closed before the panel is discarded.
    if (m_userView)
        removeView();
    const QList<QWidget*> pages = m_rightView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* old : pages) {
        // The page may be in the middle of handling the event that led here.
        old->hide();
        // Detaching removes the page from the container at once; destruction waits for the event
        // loop.
        old->setParent(nullptr);
        old->deleteLater();
    }
    // Cleared by hand because deletion is deferred and the guarded pointers would otherwise still
    // point at discarded pages.
    m_userView = nullptr;
    m_messageView = nullptr;
    m_downloadView = nullptr;
    m_aboutView = nullptr;
    m_cardView = nullptr;
}

void VLMineView::removeView()
{
    if (m_userView)
        AppHooks::shared().removeView(m_userView.data());
}

void VLMineView::refreshMsgCount()
{
    const QPointer<VLMineView> page(this);
    // The personal count is asked only after the system one answers; the callbacks' arguments are
    // ignored, and updateBadge reads the counts back from the hooks.
    AppHooks::shared().getSystemUnReadMsgCompletion([page](bool, int, const QString&) {
        if (!page)
            return;
        AppHooks::shared().getPersonUnReadMsgCompletion([page](bool, int, const QString&) {
            if (page)
                page->updateBadge();
        });
    });
}

void VLMineView::updateBadge()
{
    if (!m_messageItem)
        return;
    const int system = AppHooks::shared().unReadMessageCount();
    const int personal = AppHooks::shared().unReadPersonMessageCount();
    // Either count alone shows the dot, e.g. 0 system and 2 personal.
    m_messageItem->redView()->setVisible(system >= 1 || personal >= 1);
}
