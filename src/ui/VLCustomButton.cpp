/*
 * A picture-based button whose title label is created on first use and laid out again by
 * layoutTitle whenever the text, colour, font, alignment or size changes. A left press emits
 * clicked while m_isDisable is set. A child event area reports hover through mouseIsEntered. The
 * loading state keeps the title in m_hiddenTitle while the shared loading view covers the button.
 */
#include "ui/VLCustomButton.h"

#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLLoaddingView.h"

#include "CorvantisAnalyticsSDK/ZAAutoTrack.h"

#include <QMouseEvent>

VLCustomButton::VLCustomButton(QWidget* parent) : ui::ImageView(parent)
{
    // This element type is read by the click-tracking code together with the title property.
    setProperty("corvantisAnalyticsElementType", QStringLiteral("NSButton"));
}

VLCustomLabel* VLCustomButton::titleLabel()
{
    if (!m_titleLabel) {
        m_titleLabel = new VLCustomLabel(this);
        m_titleLabel->setTextColor(Qt::black);
        // Presses pass through the label to the button, and each change in the label's content
        // size recentres it through layoutTitle.
        m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_titleLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(m_titleLabel, &VLCustomLabel::contentSizeChanged, this, &VLCustomButton::layoutTitle);
        m_titleLabel->show();
    }
    return m_titleLabel;
}

void VLCustomButton::setTitle(const QString& title)
{
    m_title = title;
    titleLabel()->setText(title);
    layoutTitle();
}

void VLCustomButton::setTextColor(const QColor& color)
{
    m_textColor = color;
    titleLabel()->setTextColor(color);
    setTitle(m_title);
}

void VLCustomButton::setTitleFont(const QFont& font)
{
    m_titleFont = font;
    m_hasTitleFont = true;
    titleLabel()->setFont(font);
    // setTitle is run again so the label is measured with the new font.
    setTitle(m_title);
}

void VLCustomButton::setAlignMent(long alignment)
{
    m_alignMent = alignment;
    setTitle(m_title);
}

void VLCustomButton::layoutTitle()
{
    if (!m_titleLabel)
        return;
    const QSize s = m_titleLabel->sizeHint();
    // Example: a button 100 wide with a title 40 wide gives x 30 when centred, 2 for alignment 1,
    // and 100 - 2 - 40 = 58 for alignment 2. Any other value centres the title. The title is
    // always centred vertically.
    int x = (width() - s.width()) / 2;
    if (m_alignMent == 1)
        x = 2;
    else if (m_alignMent == 2)
        x = width() - 2 - s.width();
    m_titleLabel->setGeometry(x, (height() - s.height()) / 2, s.width(), s.height());
}

void VLCustomButton::resizeEvent(QResizeEvent* event)
{
    ui::ImageView::resizeEvent(event);
    layoutTitle();
}

void VLCustomButton::setIsAddEventArea(bool on)
{
    m_isAddEventArea = on;
    if (!on)
        return;
    // The hover child reports to the button but does not own it: the button owns the child.
    auto* area = new VLBaseView(this);
    area->setIsAddEventArea(true);
    area->setDelegate(this);
    ui::pinEdges(area);
    area->show();
    m_eventArea = area;
}

void VLCustomButton::mouseIsEntered(bool entered)
{
    const QColor& c = entered ? m_eventAreaColor : m_defaultColor;
    // An unset colour for either state falls back to transparent rather than keeping the previous
    // fill.
    setBackgroundColor(c.isValid() ? c : QColor(Qt::transparent));
}

void VLCustomButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The press is accepted even when the button is not clickable, so it never reaches the parent.
    event->accept();
    if (m_isDisable)
        ZAApplication::sendAction([this] { emit clicked(); return true; }, nullptr, this);
}

// Accepting the release keeps it from the parent; the click was already sent on press.
void VLCustomButton::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void VLCustomButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second press in quick succession is a click of its own.
    mousePressEvent(event);
}

void VLCustomButton::showLoadingWhite(bool isWhite)
{
    VLLoaddingView& loading = VLLoaddingView::shareInstance();
    loading.setIsWhite(isWhite);
    loading.showEmptyLoadingInView(this, QString());
    // The title must be saved before setTitle clears m_title, because dismissLoading restores it
    // from here and then empties the store.
    m_hiddenTitle = m_title;
    setTitle(QString());
}

void VLCustomButton::dismissLoading()
{
    VLLoaddingView::shareInstance().dismissLoading();
    setTitle(m_hiddenTitle);
    m_hiddenTitle.clear();
    titleLabel()->setVisible(true);
}
