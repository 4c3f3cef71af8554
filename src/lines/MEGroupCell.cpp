/*
 * Builds and lays out a group row: a clickable header whose icon and labels ignore the mouse so
 * clicks reach the header button, and under it a container of line rows. btnClick flips the
 * expanded state and calls showLinesViewAnimated or hideLinesViewAnimated, which rebuild or delete
 * the rows from scratch and report the rows' state icons through the blocks. Height comes from the
 * two labels' heights at the label width plus 40 per row, and layoutCell places everything from
 * the same numbers, so a label text change or a row rebuild must be followed by updateGeometry and
 * layoutCell.
 */
#include "lines/MEGroupCell.h"

#include "connection/LineViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"
#include "lines/MELineCell.h"
#include "lines/VLChooseLineActiveView.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

// Text and accessible name of the automatic-choice row.
const QString MEGroupCell::kAutoChoiceName = QStringLiteral("线路组内自动选路");

namespace {
constexpr int kSideInset = 6;
constexpr int kIconLeft = 6;
constexpr int kIconSide = 28;
constexpr int kArrowSide = 18;
constexpr int kArrowInset = 6;
constexpr int kLabelGap = 12;
constexpr int kTightMargin = 11;
constexpr int kLooseMargin = 18;

// 6 + 28 + 12 = 46: the labels start after the icon and a gap.
int labelLeft() { return kIconLeft + kIconSide + kLabelGap; }
// The space between the labels and the arrow: bgWidth minus 82, at least 1. Example: a 360-wide
// cell has bgWidth 348 and labels 266 wide.
int labelWidth(int bgWidth) { return std::max(1, bgWidth - kArrowInset - kArrowSide - kLabelGap - labelLeft()); }
}  // namespace

MEGroupCell::MEGroupCell(QWidget* parent) : ui::LayerView(parent), m_lineVM(&LineViewModel::sharedBaseViewModel())
{
    m_btmContainer = new QWidget(this);

    m_bgView = new VLBaseView(this);
    m_bgView->setBackgroundColor(Qt::transparent);
    m_bgView->setIsAddEventArea(true);
    m_bgView->setIsShowRoundedCorners(true);

    m_topContainer = new VLCustomButton(m_bgView);
    m_topContainer->setBackgroundColor(Qt::transparent);
    connect(m_topContainer, &VLCustomButton::clicked, this, &MEGroupCell::btnClick);

    m_groupIV = new ui::ImageView(m_topContainer);
    m_midTopLb = new VLCustomLabel(m_topContainer);
    m_midTopLb->setFont(ui::regularFont(14));
    m_midTopLb->setTextColor(ui::white(0.95));
    m_midTopLb->setBackgroundColor(Qt::transparent);
    m_midTopLb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_midTopLb->setWordWrap(true);
    m_midBtmLb = new VLCustomLabel(m_topContainer);
    m_midBtmLb->setFont(ui::regularFont(10));
    m_midBtmLb->setTextColor(ui::white(0.35));
    m_midBtmLb->setBackgroundColor(Qt::transparent);
    m_midBtmLb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_midBtmLb->setWordWrap(true);
    m_rightArrowIV = new ui::ImageView(m_topContainer);
    m_rightArrowIV->setImage(QStringLiteral("group_arrow_right"));
    for (QWidget* part : {static_cast<QWidget*>(m_groupIV), static_cast<QWidget*>(m_midTopLb),
                          static_cast<QWidget*>(m_midBtmLb), static_cast<QWidget*>(m_rightArrowIV)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Either label's size change can change the header height, so the parent relayout and this
    // layout both run.
    connect(m_midTopLb, &VLCustomLabel::contentSizeChanged, this, [this] {
        updateGeometry();
        layoutCell();
    });
    connect(m_midBtmLb, &VLCustomLabel::contentSizeChanged, this, [this] {
        updateGeometry();
        layoutCell();
    });
    // No rows exist yet, so the first height is the header alone.
    resize(360, heightForWidth(360));
}

QList<MELineCell*> MEGroupCell::rows() const
{
    // Rows deleted elsewhere leave null pointers and are skipped.
    QList<MELineCell*> out;
    for (const auto& row : m_rows)
        if (row)
            out.append(row);
    return out;
}

void MEGroupCell::setRightArrow(bool rightArrow)
{
    m_rightArrow = rightArrow;
    setRightIVImage();
}

void MEGroupCell::setRightIVImage()
{
    // The image of the state the next header click enters.
    m_rightArrowIV->setImage(m_rightArrow ? QStringLiteral("group_arrow_right") : QStringLiteral("group_arrow_down"));
}

void MEGroupCell::setMidBtmLbHidden(bool hidden)
{
    m_midBtmLbHidden = hidden;
    m_midBtmLb->setHidden(hidden);
    updateGeometry();
    layoutCell();
}

void MEGroupCell::cellBtnClick()
{
    if (m_topCellClick) {
        // Copied first so the running block survives if it replaces the stored one.
        const auto block = m_topCellClick;
        block();
    }
}

void MEGroupCell::btnClick()
{
    // The image is set from the state before the flip, then the flip decides whether rows are
    // built or removed; the block gets 1 when rows were built.
    setRightIVImage();
    m_rightArrow = !m_rightArrow;
    if (m_rightArrow)
        showLinesViewAnimated(true);
    else
        hideLinesViewAnimated(true);
    if (m_selectViewBlock) {
        const auto block = m_selectViewBlock;
        block(m_rightArrow ? 1 : 0);
    }
}

void MEGroupCell::showLinesViewAnimated(bool)
{
    // With no lines nothing changes, including any rows already shown.
    if (m_lines.isEmpty())
        return;
    // Every call deletes the previous rows and builds them again, so state on old rows is lost.
    for (const auto& row : std::as_const(m_rows))
        delete row.data();
    m_rows.clear();

    bool allowsAuto = false;
    for (const LinePtr& line : std::as_const(m_lines))
        allowsAuto = allowsAuto || (line && line->allowAuto != 0);
    // The automatic-choice entry lives only while the rows are built, so its row reports no
    // line when clicked.
    QList<LinePtr> entries = m_lines;
    if (allowsAuto) {
        // The entry takes mode 1 so its icon stays visible, and the first line's group id, or 0
        // when that line is null.
        auto autoEntry = std::make_shared<WISDServerLineInfo>();
        autoEntry->cnName = kAutoChoiceName;
        autoEntry->mode = 1;
        autoEntry->groupId = m_lines.first() ? m_lines.first()->groupId : 0;
        entries.prepend(autoEntry);
    }

    // In game mode no current line or group is looked up, so no row is marked.
    const bool gameMode = StatusViewModel::sharedBaseViewModel().isSmart() == StatusViewModel::kModeGame;
    const LinePtr current = gameMode ? nullptr : m_lineVM->currentLine();
    const std::shared_ptr<WISDLineGroup> currentGroup = gameMode ? nullptr : m_lineVM->currentGroup();

    ActiveViewDict dict;
    QPointer<MEGroupCell> self(this);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const LinePtr& entry = entries.at(i);
        if (!entry)
            continue;
        auto* row = new MELineCell(m_btmContainer);
        row->bgView()->setIsAddEventArea(true);
        row->bgView()->setIsShowRoundedCorners(true);
        row->midLb()->setText(entry->cnName);
        row->setAccessibleName(entry->cnName);
        if (i == 0 && allowsAuto) {
            row->midActiveView()->hide();
            row->leftIV()->setImage(QStringLiteral("vip_autoline"));
        } else {
            row->leftIV()->setImage(m_isSVIP ? QStringLiteral("line_svip_icon") : QStringLiteral("line_vip_icon"));
        }
        if (entry->mode == 0)
            row->leftIV()->hide();
        const bool isCurrentLine = current && current->isSameToLineInfo(entry);
        // The group mark falls only on the first entry: the automatic-choice row when there is
        // one, else the first line. A row matching both marks is reported to m_findSelectLine
        // twice.
        const bool isCurrentGroup = currentGroup && i == 0 && currentGroup->groupId == entry->groupId;
        for (const bool marked : {isCurrentLine, isCurrentGroup}) {
            if (!marked)
                continue;
            row->setIsSelected(true);
            if (m_findSelectLine) {
                const auto block = m_findSelectLine;
                block(row);
            }
        }
        QPointer<MELineCell> rowRef(row);
        // Weak, so after the build the automatic-choice entry has no owner and its row reports a
        // null line.
        std::weak_ptr<WISDServerLineInfo> lineRef = entry;
        row->setBtnClickCom([self, rowRef, lineRef] {
            if (!self || !self->m_btmCellClick)
                return;
            const auto block = self->m_btmCellClick;
            block(lineRef.lock(), rowRef.data());
        });
        // Keyed by line id, so a later entry with an equal id replaces an earlier one.
        dict.insert(entry->lineId(), row->midActiveView());
        row->show();
        m_rows.append(row);
    }
    entries.clear();

    // The whole dictionary is replaced on each build.
    m_activeViewDict = dict;
    updateGeometry();
    layoutCell();
    if (m_showActiveView) {
        const auto block = m_showActiveView;
        block(m_activeViewDict);
    }
}

void MEGroupCell::hideLinesViewAnimated(bool)
{
    if (m_lines.isEmpty())
        return;
    // Rows are deleted but m_activeViewDict is kept, so the hide block receives the dictionary of
    // the last build.
    for (const auto& row : std::as_const(m_rows))
        delete row.data();
    m_rows.clear();
    updateGeometry();
    layoutCell();
    if (m_hideActiveView) {
        const auto block = m_hideActiveView;
        block(m_activeViewDict);
    }
}

int MEGroupCell::headerHeightForWidth(int width) const
{
    const int w = labelWidth(std::max(0, width - 2 * kSideInset));
    const int top = m_midTopLb->heightForWidth(w);
    // Without the description the title sits between 18-point margins; with it both labels sit
    // between 11-point margins. Example: a 20-high title alone gives 56.
    if (m_midBtmLbHidden)
        return kLooseMargin + top + kLooseMargin;
    return kTightMargin + top + m_midBtmLb->heightForWidth(w) + kTightMargin;
}

int MEGroupCell::headerHeight() const { return headerHeightForWidth(width()); }

int MEGroupCell::heightForWidth(int width) const
{
    // Example: a 56 header and three rows give 56 + 3 x 40 = 176.
    return headerHeightForWidth(width) + int(rows().size()) * kRowHeight;
}

QSize MEGroupCell::sizeHint() const { return QSize(width(), heightForWidth(width())); }

void MEGroupCell::resizeEvent(QResizeEvent* event)
{
    ui::LayerView::resizeEvent(event);
    layoutCell();
}

void MEGroupCell::layoutCell()
{
    const int header = headerHeight();
    const int bgWidth = std::max(0, width() - 2 * kSideInset);
    m_bgView->setGeometry(kSideInset, 0, bgWidth, header);
    m_topContainer->setGeometry(0, 0, bgWidth, header);
    m_groupIV->setGeometry(kIconLeft, (header - kIconSide) / 2, kIconSide, kIconSide);
    // The arrow is centred on the icon: 5 points below the icon's top.
    m_rightArrowIV->setGeometry(bgWidth - kArrowInset - kArrowSide, m_groupIV->y() + (kIconSide - kArrowSide) / 2,
                                kArrowSide, kArrowSide);
    const int lw = labelWidth(bgWidth);
    const int topHeight = m_midTopLb->heightForWidth(lw);
    if (m_midBtmLbHidden) {
        m_midTopLb->setGeometry(labelLeft(), kLooseMargin, lw, topHeight);
        // The hidden description keeps its place under the title with no height.
        m_midBtmLb->setGeometry(labelLeft(), kLooseMargin + topHeight, lw, 0);
    } else {
        m_midTopLb->setGeometry(labelLeft(), kTightMargin, lw, topHeight);
        m_midBtmLb->setGeometry(labelLeft(), kTightMargin + topHeight, lw, m_midBtmLb->heightForWidth(lw));
    }

    const QList<MELineCell*> shown = rows();
    if (shown.isEmpty()) {
        // Collapsed: the container lies under the header and adds no height.
        m_btmContainer->setGeometry(kSideInset, 0, bgWidth, header);
        return;
    }
    m_btmContainer->setGeometry(kSideInset, header, bgWidth, int(shown.size()) * kRowHeight);
    for (qsizetype i = 0; i < shown.size(); ++i)
        shown.at(i)->setGeometry(0, int(i) * kRowHeight, bgWidth, kRowHeight);
}
