/*
 * Builds the update reminder and runs the queue step that decides whether to show it. The reminder
 * is a mask with a centred panel holding a title, a scrollable read-only release note and two
 * buttons. showVersionBox reads the forced and optional flags from the shared status view model.
 * For the optional case it also checks the stored last-shown time through showVersionConditionsBox
 * and stores a new time before showing. It then builds the box, fills it with
 * showContentViewWithLeft and gives it left and right handles, which the buttons' slots call after
 * closing the box as needed.
 */
#include "prompts/VLCheckContentPopBox.h"

#include "analytics/AnalyticsViewModel.h"
#include "app/AppWorkspace.h"
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "core/util/DateStringMapper.h"
#include "platform/Clock.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLInvisibleTrackScroller.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollArea>
#include <QTextEdit>

#include <cmath>

namespace {

const QString kTitle = QStringLiteral("更新提醒");
const QString kQuitTitle = QStringLiteral("退出应用");
const QString kUpdateTitle = QStringLiteral("立即更新");
// Format of the stored last-shown time; text that does not parse with it counts as absent in
// showVersionConditionsBox, which then allows the reminder.
const QString kTimeFormat = QStringLiteral("yyyyMMddHHmmssSSS");

constexpr int kInset = 24;
constexpr int kTitleHeight = 21;
constexpr int kNotesTop = 61;
// The note area is 340 - 24 - 5 = 311 wide and 113 tall from y 61, while the note text itself is
// laid out at kNotesWidth, 292.
constexpr int kNotesRightGap = 5;
constexpr int kNotesHeight = 113;
constexpr int kButtonWidth = 140;
constexpr int kButtonHeight = 40;

// Both buttons share this styling and differ only in background: secondary for the left button,
// primary for the update button.
VLCustomButton* makeButton(QWidget* parent, const QColor& background)
{
    auto* button = new VLCustomButton(parent);
    button->setBackgroundColor(background);
    button->setCornerRadius(8);
    button->setTextColor(ui::palette::buttonText());
    button->setTitleFont(ui::semiboldFont(14));
    return button;
}

// Every analytics record carries the box title; msg is the pressed button's title, or nullopt for
// the pop-up itself.
void recordPop(const std::optional<QString>& msg)
{
    AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(kTitle, msg);
}

}  // namespace

const QString VLCheckContentPopBox::kLaterTitle = QStringLiteral("稍后提醒");

VLCheckContentPopBox::VLCheckContentPopBox(QWidget* baseWindow) : VLMaskPrompt(baseWindow)
{
    setObjectName(QStringLiteral("VLCheckContentPopBox"));
    // The box starts hidden; showVersionBox calls show only after the note and both handles are
    // set.
    QWidget::hide();
    setBackgroundColor(ui::palette::mask());
    // Without a base window the mask is only as wide as the panel.
    resize(baseWindow ? baseWindow->width() : kPanelWidth, kMaskHeight);
    creatUI();
}

void VLCheckContentPopBox::creatUI()
{
    m_bgView = new ui::LayerView(this);
    // The panel frame is derived from the mask's rect to keep it centred: in an 800 by 600 mask it
    // is (230, 167, 340, 266).
    ui::pin(m_bgView, [](const QRect& r) {
        return QRect((r.width() - kPanelWidth) / 2, (r.height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
    });
    m_bgView->setBackgroundColor(ui::palette::background());
    m_bgView->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
    m_bgView->setCornerRadius(16);
    m_bgView->setBorder(1, ui::palette::boxBorder());

    m_titleLabel = new VLCustomLabel(m_bgView);
    m_titleLabel->setFont(ui::semiboldFont(15));
    m_titleLabel->setTextColor(ui::white(0.95));
    m_titleLabel->setBackgroundColor(Qt::transparent);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setText(kTitle);
    m_titleLabel->setLineHeight(kTitleHeight);
    m_titleLabel->setGeometry(0, kInset, kPanelWidth, kTitleHeight);

    m_mainScrollView = new QScrollArea(m_bgView);
    m_mainScrollView->setFrameShape(QFrame::NoFrame);
    m_mainScrollView->setVerticalScrollBar(new VLInvisibleTrackScroller(Qt::Vertical));
    // The policy only hides the bar; the area keeps its scroll range, so a note taller than 113
    // can still scroll.
    m_mainScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainScrollView->setStyleSheet(QStringLiteral("background: transparent;"));
    m_mainScrollView->viewport()->setAutoFillBackground(false);
    // The text view keeps the size that showContentViewWithLeft gives it instead of being squeezed
    // to the area.
    m_mainScrollView->setWidgetResizable(false);
    m_mainScrollView->setGeometry(kInset, kNotesTop, kPanelWidth - kInset - kNotesRightGap, kNotesHeight);

    m_textView = new QTextEdit;
    m_textView->setReadOnly(true);
    m_textView->setTextInteractionFlags(Qt::NoTextInteraction);
    m_textView->setFrameShape(QFrame::NoFrame);
    // The text edit never scrolls by itself; its full height is set from the document, so all
    // scrolling happens in the outer area.
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setStyleSheet(QStringLiteral("background: transparent;"));
    m_textView->viewport()->setAutoFillBackground(false);
    // With no margin, the measured document height is exactly the text height used for the widget.
    m_textView->document()->setDocumentMargin(0);
    m_mainScrollView->setWidget(m_textView);

    // 266 - 24 - 40 = 202; the update button starts at 24 + 140 + 12 = 176 and ends at 316,
    // leaving the same 24 on the right.
    const int buttonTop = kPanelHeight - kInset - kButtonHeight;
    m_laterBtn = makeButton(m_bgView, ui::palette::secondary());
    m_laterBtn->setObjectName(QStringLiteral("laterBtn"));
    m_laterBtn->setGeometry(kInset, buttonTop, kButtonWidth, kButtonHeight);
    connect(m_laterBtn, &VLCustomButton::clicked, this, &VLCheckContentPopBox::laterClick);
    m_updateBtn = makeButton(m_bgView, ui::palette::primary());
    m_updateBtn->setObjectName(QStringLiteral("updateBtn"));
    m_updateBtn->setGeometry(kInset + kButtonWidth + 12, buttonTop, kButtonWidth, kButtonHeight);
    connect(m_updateBtn, &VLCustomButton::clicked, this, &VLCheckContentPopBox::updateClick);
}

void VLCheckContentPopBox::showContentViewWithLeft(const QString& left, const QString& right,
                                                   const std::shared_ptr<const UpdateVersionInfo>& info)
{
    // Without info the note is empty, but the buttons still get their titles.
    const QString note = info ? info->note : QString();
    QTextDocument* document = m_textView->document();
    QTextCharFormat format;
    format.setFont(ui::regularFont(13));
    format.setForeground(ui::white(0.65));
    // Clearing first means a second call replaces the note rather than appending to it.
    document->clear();
    QTextCursor cursor(document);
    cursor.insertText(note, format);
    document->setTextWidth(kNotesWidth);
    // The layout height is rounded up, so 240.3 becomes 241; that is taller than 113, so the note
    // scrolls.
    const int height = int(std::ceil(document->documentLayout()->documentSize().height()));
    // At least 1 high, so an empty note still gives the widget a non-empty size.
    m_textView->setGeometry(0, 0, kNotesWidth, std::max(height, 1));

    // The left title goes to the later button and the right title to the update button.
    for (auto [button, title] : {std::pair{m_laterBtn.data(), left}, std::pair{m_updateBtn.data(), right}}) {
        button->setTitle(title);
        button->titleLabel()->setLineHeight(20);
    }
}

void VLCheckContentPopBox::laterClick()
{
    // The box closes before the handle runs; in the forced case that handle quits the app, and in
    // the optional case it advances the queue.
    disMiss();
    if (m_leftHandle)
        m_leftHandle();
}

void VLCheckContentPopBox::updateClick()
{
    // The optional box closes; the forced box stays while the update address opens.
    if (m_laterBtn->title() == kLaterTitle)
        disMiss();
    if (m_rightHandle)
        m_rightHandle();
}

namespace prompts {

bool showVersionConditionsBox()
{
    WICPreference& store = StatusViewModel::sharedBaseViewModel().cacheM().preference();
    const std::optional<QString> text = store.getStringWithKey(CacheManager::kLastShowVersionTimeKey);
    // No stored time, or an empty one, allows the reminder.
    if (!text || text->isEmpty())
        return true;
    const std::optional<QDateTime> shown = DateStringMapper::stringToDate(*text, kTimeFormat);
    if (!shown)
        return true;
    // A reminder shown 47 hours ago gives 169200 < 172800, so false; at exactly 48 hours it gives
    // true.
    return shown->secsTo(platform::clock::now()) >= kVersionReminderSeconds;
}

void showVersionBox(QWidget* baseWindow, std::function<void()> clickAfterShowBox)
{
    // The queue takes one signal per box; the forced box's update button may be used again.
    auto signalled = std::make_shared<bool>(false);
    // Copies of this lambda share the flag, so whichever handle calls first advances the queue and
    // every later call does nothing.
    auto next = [clickAfterShowBox, signalled] {
        if (*signalled)
            return;
        *signalled = true;
        if (clickAfterShowBox)
            clickAfterShowBox();
    };
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    CacheManager& cache = status.cacheM();
    // The handles fetch the cache again when they run instead of capturing the reference taken
    // here.
    auto cacheNow = []() -> CacheManager& { return StatusViewModel::sharedBaseViewModel().cacheM(); };
    const bool forced = status.enforceHaveNewVersion();
    // When both flags are set, the forced flag wins; the optional box also needs the two-day
    // check.
    const bool optional = !forced && status.isHaveNewVersionNoEnforce() && showVersionConditionsBox();
    // Nobody would see a box without a window: the queue goes on.
    if ((!forced && !optional) || !baseWindow) {
        next();
        return;
    }
    const std::shared_ptr<UpdateVersionInfo> info = cache.getUpdateVersionInfo();
    // The update address opens only when its trimmed text is not blank; the status is set to true
    // either way.
    auto update = [cacheNow, info, next] {
        recordPop(kUpdateTitle);
        cacheNow().setUpdateVersionStatus(true);
        if (info && !info->url.trimmed().isEmpty())
            CoreHooks::shared().skipInAppWithUrl(info->url);
        next();
    };
    // Only the optional box stores its time, so a forced box neither waits for nor resets the
    // two-day interval.
    if (!forced)
        cache.preference().setString(CacheManager::timeText(platform::clock::now()),
                                     CacheManager::kLastShowVersionTimeKey);
    recordPop(std::nullopt);
    auto* box = new VLCheckContentPopBox(baseWindow);
    box->showContentViewWithLeft(forced ? kQuitTitle : VLCheckContentPopBox::kLaterTitle, kUpdateTitle, info);
    if (forced) {
        // Quitting terminates the app and never advances the queue.
        box->setLeftHandle([cacheNow] {
            recordPop(kQuitTitle);
            cacheNow().setUpdateVersionStatus(true);
            app::terminate();
        });
    } else {
        box->setLeftHandle([cacheNow, next] {
            recordPop(VLCheckContentPopBox::kLaterTitle);
            cacheNow().setUpdateVersionStatus(false);
            next();
        });
    }
    // In the forced case the box stays open after an update press, so this can run again; next
    // fires only on the first press.
    box->setRightHandle(update);
    box->show();
}

}  // namespace prompts
