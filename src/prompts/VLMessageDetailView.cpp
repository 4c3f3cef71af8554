/*
 * Shows one message: a back button, a title, a formatted time and a body in a scroll area whose
 * width drives the text wrapping. setMessageInfo fills the labels and passes the body to
 * setMsgContent, which formats the text, makes only the last web address a clickable anchor and
 * lays the body out. An event filter on the scroll viewport runs the layout again on each resize,
 * so the wrapping follows the real width. A clicked anchor opens only if it equals the stored
 * link. backAction closes the view once and then runs the host's callback.
 */
#include "prompts/VLMessageDetailView.h"

#include "app/AppWorkspace.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <cmath>

namespace {

// The title starts 16 past the back button.
constexpr int kTitleLeft = VLMessageDetailView::kBackSize + 16;
constexpr int kTitleHeight = 22;
// The title's bottom is the back button's centre plus half the title height, so the time label
// sits 28 below the title and the scroll view 12 below the time label.
constexpr int kTimeTop = VLMessageDetailView::kBackTop + VLMessageDetailView::kBackSize / 2 + kTitleHeight / 2 + 28;
constexpr int kTimeHeight = 14;
constexpr int kScrollTop = kTimeTop + kTimeHeight + 12;
// The body starts 17 below the time label, inside the scroll view that starts 12 below it.
constexpr int kBodyTop = 17 - 12;
// The body view extends 2 left of the scroll area and stops 4 short on the right: a 400-wide
// viewport gives a 398-wide body at x -2.
constexpr int kBodyLeftOutset = 2;
constexpr int kBodyRightInset = 4;
// With LineDistanceHeight, 8 pixels are added between lines.
constexpr qreal kLineSpacing = 8;

QColor linkColor() { return ui::rgb(0, 190, 153); }
QColor bodyColor() { return ui::white(0.6); }

// The scheme is compared in lower case, and an address with no host, such as a scheme followed by
// three slashes, is rejected.
bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

}  // namespace

VLMessageDetailView::VLMessageDetailView(QWidget* parent) : VLBaseView(parent)
{
    setUI();
}

QString VLMessageDetailView::shownTime(const QString& createTime)
{
    // Only this exact form is read; the seconds are dropped, and any other text gives an empty
    // label.
    const QDateTime time = QDateTime::fromString(createTime, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

QList<VLMessageDetailView::Link> VLMessageDetailView::detectLinks(const QString& text)
{
    // An address runs to the first space, quote, angle bracket or full-width punctuation.
    static const QRegularExpression pattern(QStringLiteral(R"(https?://[^\s<>"'\x{3000}-\x{303F}\x{FF01}-\x{FF5E}]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Trailing punctuation is removed one character at a time, so an address followed by ")."
    // loses both characters.
    static const QString trailing = QStringLiteral(".,;:!?)]}");
    QList<Link> links;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString address = match.captured();
        while (!address.isEmpty() && trailing.contains(address.back()))
            address.chop(1);
        // Strict parsing drops malformed addresses; each kept link records its start in the text
        // and its stripped length.
        const QUrl url(address, QUrl::StrictMode);
        if (isWebAddress(url))
            links.append({int(match.capturedStart()), int(address.size()), url});
    }
    return links;
}

void VLMessageDetailView::setUI()
{
    m_backBtn = new VLCustomButton(this);
    m_backBtn->setGeometry(0, kBackTop, kBackSize, kBackSize);
    m_backBtn->setBackgroundColor(ui::white(0.05));
    m_backBtn->setBorder(0.5, ui::white(0.1));
    m_backBtn->setCornerRadius(kBackSize / 2.0);
    m_backBtn->setImage(QStringLiteral("back_icon"));
    connect(m_backBtn, &VLCustomButton::clicked, this, &VLMessageDetailView::backAction);

    m_msgTitleLabel = new VLCustomLabel(this);
    m_msgTitleLabel->setBackgroundColor(Qt::transparent);
    m_msgTitleLabel->setFont(ui::regularFont(16));
    m_msgTitleLabel->setTextColor(ui::white(0.95));
    ui::pin(m_msgTitleLabel, [](const QRect& r) {
        return QRect(kTitleLeft, kBackTop + kBackSize / 2 - kTitleHeight / 2, r.width() - kTitleLeft, kTitleHeight);
    });

    m_msgTimeLabel = new VLCustomLabel(this);
    m_msgTimeLabel->setBackgroundColor(Qt::transparent);
    m_msgTimeLabel->setFont(ui::regularFont(10));
    m_msgTimeLabel->setTextColor(ui::white(0.45));
    ui::pin(m_msgTimeLabel, [](const QRect& r) { return QRect(0, kTimeTop, r.width(), kTimeHeight); });

    m_scrollView = new QScrollArea(this);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setStyleSheet(QStringLiteral("background: transparent;"));
    m_scrollView->viewport()->setAutoFillBackground(false);
    m_scrollView->setWidgetResizable(false);
    ui::pin(m_scrollView, [](const QRect& r) { return QRect(0, kScrollTop, r.width(), r.height() - kScrollTop); });

    // The body sits inside this plain widget so it can be offset by (-2, 5) while the scroll area
    // scrolls the whole widget.
    m_documentView = new QWidget;
    m_documentView->setAutoFillBackground(false);
    m_msgContentView = new QTextBrowser(m_documentView);
    m_msgContentView->setFrameShape(QFrame::NoFrame);
    m_msgContentView->setReadOnly(true);
    m_msgContentView->setOpenLinks(false);
    m_msgContentView->setOpenExternalLinks(false);
    m_msgContentView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_msgContentView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_msgContentView->setStyleSheet(QStringLiteral("background: transparent;"));
    m_msgContentView->viewport()->setAutoFillBackground(false);
    m_msgContentView->document()->setDocumentMargin(0);
    // Interaction stays off until setMsgContent finds a link.
    m_msgContentView->setTextInteractionFlags(Qt::NoTextInteraction);
    connect(m_msgContentView, &QTextBrowser::anchorClicked, this, &VLMessageDetailView::openLink);
    m_scrollView->setWidget(m_documentView);
    // The body wraps at the width the scroll view really has once it is laid out.
    m_scrollView->viewport()->installEventFilter(this);
}

bool VLMessageDetailView::eventFilter(QObject* watched, QEvent* event)
{
    // Only resizes of the scroll viewport trigger a layout; all other events pass on unchanged.
    if (event->type() == QEvent::Resize && m_scrollView && watched == m_scrollView->viewport())
        layoutContent();
    return VLBaseView::eventFilter(watched, event);
}

void VLMessageDetailView::setMessageInfo(const std::shared_ptr<const MessageInfo>& info)
{
    m_msgTitleLabel->setText(info ? info->title : QString());
    m_msgTimeLabel->setText(info ? shownTime(info->createTime) : QString());
    setMsgContent(info ? info->content : QString());
}

void VLMessageDetailView::setMsgContent(const QString& content)
{
    const QList<Link> links = detectLinks(content);
    // Only the last address found is kept, and earlier addresses stay plain text.
    m_link = links.isEmpty() ? std::nullopt : std::optional<Link>(links.back());

    QTextDocument* document = m_msgContentView->document();
    document->setPlainText(content);
    QTextCursor all(document);
    all.select(QTextCursor::Document);
    QTextCharFormat base;
    base.setFont(ui::systemFont(13));
    base.setForeground(bodyColor());
    // The base format covers the whole text, and the block format is merged in so that only the
    // line spacing changes.
    all.setCharFormat(base);
    QTextBlockFormat spacing;
    spacing.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
    all.mergeBlockFormat(spacing);

    if (m_link) {
        QTextCursor range(document);
        // The link's offsets from detectLinks are used directly as document positions in the plain
        // text just set.
        range.setPosition(m_link->start);
        range.setPosition(m_link->start + m_link->length, QTextCursor::KeepAnchor);
        QTextCharFormat linkFormat = base;
        linkFormat.setForeground(linkColor());
        linkFormat.setAnchor(true);
        // The href is stored fully encoded, the same form that openLink compares.
        linkFormat.setAnchorHref(m_link->url.toString(QUrl::FullyEncoded));
        range.setCharFormat(linkFormat);
        // Mouse access to links is enabled only when the body holds a link.
        m_msgContentView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    } else {
        m_msgContentView->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    layoutContent();
}

void VLMessageDetailView::layoutContent()
{
    if (!m_scrollView || !m_msgContentView)
        return;
    const int width = m_scrollView->viewport()->width();
    // The width is at least 1, so a viewport not yet laid out never gives a zero or negative wrap
    // width.
    const int bodyWidth = std::max(width + kBodyLeftOutset - kBodyRightInset, 1);
    QTextDocument* document = m_msgContentView->document();
    document->setTextWidth(bodyWidth);
    const int height = int(std::ceil(document->size().height()));
    m_msgContentView->setGeometry(-kBodyLeftOutset, kBodyTop, bodyWidth, height);
    // The holder is kBodyTop taller than the body (a 300-high body gives 305), so the scroll range
    // covers all of it.
    m_documentView->resize(width, kBodyTop + height);
}


void VLMessageDetailView::openLink(const QUrl& url)
{
    // Only the address this page made a link, and only a web address.
    if (!m_link || url.toString(QUrl::FullyEncoded) != m_link->url.toString(QUrl::FullyEncoded) || !isWebAddress(url))
        return;
    app::openURL(url);
}

void VLMessageDetailView::backAction()
{
    // m_closed makes the callback run only once. The callback runs after deleteLater, which defers
    // the delete, so the view still exists while it runs.
    if (m_closed)
        return;
    m_closed = true;
    hide();
    setParent(nullptr);
    deleteLater();
    if (m_btnClick)
        m_btnClick();
}
