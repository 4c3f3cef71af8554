/*
 * A row of equal segments built by setTitleArray: for each title, a label showing it and a
 * clickable button covering the same column, both tagged with their index. A click goes through
 * selectAction to setSelectIndex and applySelection. applySelection restyles every label and sizes
 * and anchors the marker, then layoutSegments places labels, buttons and marker. Colour setters
 * rerun applySelection at once, while the boxed look is fixed when the titles are set.
 */
#include "ui/VLCustomSegmentControl.h"

#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include "CorvantisAnalyticsSDK/ZAAutoTrack.h"

#include <cmath>

namespace {
constexpr const char* kTag = "segmentTag";
constexpr int kBoxInset = 2;
}  // namespace

VLCustomSegmentControl::VLCustomSegmentControl(QWidget* parent) : ui::LayerView(parent)
{
    setProperty("corvantisAnalyticsElementType", QStringLiteral("NSSegmentedControl"));
}

VLCustomLabel* VLCustomSegmentControl::labelAt(int index) const
{
    return index >= 0 && index < m_labels.size() ? m_labels[index].data() : nullptr;
}

VLCustomButton* VLCustomSegmentControl::buttonAt(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons[index].data() : nullptr;
}

int VLCustomSegmentControl::tagOf(QObject* view) const
{
    bool ok = false;
    // A missing or non-numeric tag gives -1.
    const int tag = view ? view->property(kTag).toInt(&ok) : -1;
    return ok ? tag : -1;
}

void VLCustomSegmentControl::setTitleArray(const QStringList& titles)
{
    m_titleArray = titles;
    for (auto& label : m_labels)
        delete label.data();
    for (auto& button : m_buttons)
        delete button.data();
    // Every old label, button and marker is deleted before the rebuild. data() is null for any
    // already destroyed, and deleting null does nothing.
    delete m_selectView.data();
    m_labels.clear();
    m_buttons.clear();
    m_leftLabel = nullptr;
    m_rightLabel = nullptr;
    // m_boxed takes a copy of the flag so that layoutSegments keeps the look of this build.
    m_boxed = m_isShowBgSelect;

    for (int i = 0; i < titles.size(); ++i) {
        auto* label = new VLCustomLabel(this);
        label->setProperty(kTag, i);
        label->setText(titles[i]);
        label->setAlignment(Qt::AlignCenter);
        label->setTextColor(Qt::black);
        label->setCornerRadius(6);
        label->show();
        m_labels.append(label);
        // The first label becomes m_leftLabel and each later one overwrites m_rightLabel, so with
        // three titles rightLabel is the third.
        if (i == 0)
            m_leftLabel = label;
        else
            m_rightLabel = label;

        // Created after its label, the button sits above it and takes the clicks over the whole
        // column.
        auto* button = new VLCustomButton(this);
        button->setProperty(kTag, i);
        button->setProperty("corvantisAnalyticsIgnoreView", true);
        connect(button, &VLCustomButton::clicked, this, [this, button] { selectAction(button); });
        button->show();
        m_buttons.append(button);
    }
    if (m_titleFont)
        for (auto& label : m_labels)
            label->setFont(*m_titleFont);

    auto* marker = new ui::LayerView(this);
    marker->setAttribute(Qt::WA_TransparentForMouseEvents);
    marker->show();
    m_selectView = marker;
    m_markerAnchor = -1;
    // The marker starts unanchored at 66 by 0, so it stays invisible until applySelection gives it
    // a height and a label.
    m_markerSize = QSizeF(66, 0);

    if (m_boxed) {
        setBackgroundColor(ui::white(0.05));
        setCornerRadius(8);
        setBorder(0.5, ui::white(0.1));
        marker->hide();
    }

    // Style the new labels for the kept index; the marker waits for the next selection change.
    const long index = m_selectIndex;
    for (int i = 0; i < m_labels.size(); ++i) {
        VLCustomLabel* label = m_labels[i];
        // An index outside the new titles leaves every segment in the unselected colours.
        const bool selected = i == index;
        label->setBackgroundColor(selected ? (m_selectColor.isValid() ? m_selectColor : QColor(Qt::blue))
                                           : (m_unSelectColor.isValid() ? m_unSelectColor : QColor(Qt::white)));
        label->setTextColor(selected ? (m_selectTitleColor.isValid() ? m_selectTitleColor : QColor(Qt::black))
                                     : (m_unSelectTitleColor.isValid() ? m_unSelectTitleColor : QColor(Qt::black)));
        const std::optional<QFont>& f = selected ? m_titleFont : m_unSelectTitleFont;
        label->setFont(f ? *f : QFont());
    }
    layoutSegments();
}

void VLCustomSegmentControl::setSelectIndex(long index)
{
    m_selectIndex = index;
    applySelection();
}

void VLCustomSegmentControl::applySelection()
{
    // With no titles, nothing is restyled or laid out again.
    if (m_titleArray.isEmpty())
        return;
    for (int i = 0; i < m_labels.size(); ++i) {
        VLCustomLabel* label = m_labels[i];
        if (!label)
            continue;
        if (i == m_selectIndex) {
            label->setBackgroundColor(m_selectColor.isValid() ? m_selectColor : QColor(Qt::blue));
            label->setTextColor(m_selectTitleColor.isValid() ? m_selectTitleColor : QColor(Qt::black));
            label->setFont(m_titleFont ? *m_titleFont : QFont());
            if (m_selectView) {
                if (m_isChange) {
                    m_selectView->setBackgroundColor(ui::palette::green());
                    // Example: with m_isChange the marker is green, 24 by 3 when small and 56 by 2
                    // otherwise. Without m_isChange it takes the selected title colour at 66 by
                    // m_selectViewHeight.
                    m_markerSize = m_isSmall ? QSizeF(24, 3) : QSizeF(56, 2);
                } else {
                    // An unset title colour leaves the marker without colour.
                    m_selectView->setBackgroundColor(m_selectTitleColor.isValid() ? m_selectTitleColor : QColor(Qt::transparent));
                    m_markerSize = QSizeF(66, m_selectViewHeight);
                }
                // Only a selected label inside the titles anchors the marker; otherwise the old
                // anchor stays.
                m_markerAnchor = i;
            }
        } else {
            label->setBackgroundColor(m_unSelectColor.isValid() ? m_unSelectColor : QColor(Qt::white));
            label->setTextColor(m_unSelectTitleColor.isValid() ? m_unSelectTitleColor : QColor(Qt::black));
            label->setFont(m_unSelectTitleFont ? *m_unSelectTitleFont : QFont());
        }
    }
    layoutSegments();
}

void VLCustomSegmentControl::setTitleFont(const std::optional<QFont>& font)
{
    if (!font)
        return;
    m_titleFont = font;
    // The font goes to all labels, unselected ones too, until the next applySelection gives those
    // m_unSelectTitleFont.
    for (auto& label : m_labels)
        if (label)
            label->setFont(*font);
    layoutSegments();
}

void VLCustomSegmentControl::setSelectColor(const QColor& color)
{
    m_selectColor = color;
    applySelection();
}

void VLCustomSegmentControl::setUnSelectColor(const QColor& color)
{
    m_unSelectColor = color;
    applySelection();
}

void VLCustomSegmentControl::setSelectTitleColor(const QColor& color)
{
    m_selectTitleColor = color;
    applySelection();
}

void VLCustomSegmentControl::setUnSelectTitleColor(const QColor& color)
{
    m_unSelectTitleColor = color;
    applySelection();
}

void VLCustomSegmentControl::selectAction(VLCustomButton* sender)
{
    const int tag = tagOf(sender);
    // Senders without a tag are ignored.
    if (tag < 0)
        return;
    setSelectIndex(tag);
    // One click of the control as a whole; its inner buttons are ignored by the tracker.
    ZAApplication::sendAction(
        [this] {
            // The callback is read when the action runs and receives the current index, which
            // setSelectIndex has just set.
            if (m_segmentClick)
                m_segmentClick(m_selectIndex);
            return true;
        },
        nullptr, this);
}

void VLCustomSegmentControl::resizeEvent(QResizeEvent* event)
{
    ui::LayerView::resizeEvent(event);
    layoutSegments();
}

void VLCustomSegmentControl::layoutSegments()
{
    const int n = int(m_labels.size());
    if (n > 0) {
        // In the boxed look the labels sit 2 points inside the frame on every side, so the
        // columns share the width that is left.
        const qreal inset = m_boxed ? kBoxInset : 0;
        // Example: at 200 wide with three unboxed segments, each column is 66.67. The edges round
        // to 0, 67, 133 and 200, giving widths of 67, 66 and 67 that tile without gaps. Boxed, the
        // columns start at 2 and are 65.33 wide.
        const qreal column = (width() - 2 * inset) / n;
        for (int i = 0; i < n; ++i) {
            const qreal left = inset + i * column;
            const int x = int(std::lround(left));
            const int w = int(std::lround(left + column)) - x;
            if (VLCustomLabel* label = m_labels[i]) {
                if (m_boxed) {
                    label->setGeometry(x, kBoxInset, w, height() - 2 * kBoxInset);
                } else {
                    // Unboxed labels keep their own height and are centred vertically; buttons
                    // always span the full height.
                    const int h = label->sizeHint().height();
                    label->setGeometry(x, (height() - h) / 2, w, h);
                }
            }
            if (VLCustomButton* button = m_buttons.value(i))
                button->setGeometry(x, 0, w, height());
        }
    }
    if (m_selectView) {
        const int w = int(std::lround(m_markerSize.width()));
        const int h = int(std::lround(m_markerSize.height()));
        int x = m_selectView->x();
        // Without an anchor label, the marker keeps its x and only its size and bottom edge
        // change.
        if (VLCustomLabel* anchor = labelAt(m_markerAnchor))
            x = anchor->x() + (anchor->width() - w) / 2;
        m_selectView->setGeometry(x, height() - h, w, h);
        // Raising keeps the marker over labels and buttons. It is transparent for mouse events, so
        // clicks still reach the buttons beneath.
        m_selectView->raise();
    }
}
