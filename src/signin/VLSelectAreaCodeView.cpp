/*
 * Shows a list of calling codes. Construction builds a retry placeholder, a search box and a
 * one-column table, then asks UserViewModel for the nation prefix list. On the answer, loaded
 * either shows the placeholder, or groups the entries by their index's first letter, sorts each
 * group and flattens the groups into m_sortedArray. Typing filters entries by name into m_results,
 * and each row is a VLAreaCodeCell whose click goes to m_btnClick. VLAreaCodeOutsideClick watches
 * the application's mouse presses and reports those under a root widget, apart from a toggle, in
 * the picker parent's coordinates.
 */
#include "signin/VLSelectAreaCodeView.h"

#include "core/account/UserViewModel.h"
#include "signin/VLAreaCodeCell.h"
#include "ui/CCNetTipView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"
#include "ui/VLInvisibleTrackScroller.h"
#include "ui/VLLoaddingView.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableWidget>
#include <algorithm>

namespace {

constexpr int kRowHeight = 38;
constexpr int kSearchTop = 15;
constexpr int kSearchHeight = 40;
constexpr int kTipIconTop = 10;
constexpr int kTipIconWidth = 150;
constexpr int kTipIconHeight = 90;
constexpr int kTipTextGap = 30;
constexpr int kTipButtonGap = 15;

// The kit's placeholder with the picker's own layout, laid again after each of the kit's.
class PickerNetTip : public CCNetTipView {
public:
    explicit PickerNetTip(QWidget* parent) : CCNetTipView(parent)
    {
        // Connected after the kit's own relayout on a new text, so it runs after it.
        connect(netTipLb(), &VLCustomLabel::contentSizeChanged, this, [this] { VLSelectAreaCodeView::layoutNetTip(this); });
        // Laid out once now, for the kit's initial sizes.
        VLSelectAreaCodeView::layoutNetTip(this);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The base runs first, so this layout overrides the kit's.
        CCNetTipView::resizeEvent(event);
        VLSelectAreaCodeView::layoutNetTip(this);
    }
};

}  // namespace

VLSelectAreaCodeView::VLSelectAreaCodeView(QWidget* parent) : ui::LayerView(parent)
{
    loadView();
    loadData();
}

QString VLSelectAreaCodeView::groupLetter(const NationPrefixInfo& entry)
{
    if (entry.index.isEmpty())
        return QStringLiteral("#");
    // A high-surrogate first character keeps its pair, so a letter outside the basic plane is not
    // split. For example, index abc gives A, and an empty index groups under #.
    const qsizetype length = entry.index.at(0).isHighSurrogate() && entry.index.size() > 1 ? 2 : 1;
    return entry.index.left(length).toUpper();
}

void VLSelectAreaCodeView::loadView()
{
    m_netTipView = new PickerNetTip(this);
    m_netTipView->setBackgroundColor(ui::palette::background());
    // Fills the picker and is shown only when the list is not.
    ui::pinEdges(m_netTipView);
    QPointer<VLSelectAreaCodeView> self(this);
    // Retry reloads the whole list.
    m_netTipView->setRetryCom([self] {
        if (self)
            self->loadData();
    });
    m_netTipView->setVisible(false);

    auto* box = new ui::LayerView(this);
    box->setBackgroundColor(ui::white(0.1));
    box->setCornerRadius(4);
    // The search box is 18 in from each side, 15 down and 40 high.
    ui::pin(box, [](const QRect& r) { return QRect(18, kSearchTop, r.width() - 36, kSearchHeight); });
    box->setVisible(false);
    m_firstView = box;

    m_firstField = new VLCustomTextField(box);
    m_firstField->setFrame(false);
    m_firstField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_firstField->setFont(ui::systemFont(14));
    QPalette p = m_firstField->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    m_firstField->setPalette(p);
    // The field is 18 high and vertically centred in the 40-high box: (40 - 18) / 2 = 11.
    ui::pin(m_firstField, [](const QRect& r) { return QRect(16, (r.height() - 18) / 2, r.width() - 16, 18); });
    setFirstPlaceholder(QStringLiteral("搜索国家或地区"));
    // textEdited fires on user input only, so the setText in controlTextDidChange does not loop
    // back.
    connect(m_firstField, &QLineEdit::textEdited, this, &VLSelectAreaCodeView::controlTextDidChange);
    m_firstField->show();

    m_tableView = new QTableWidget(this);
    m_tableView->setColumnCount(1);
    m_tableView->setObjectName(QStringLiteral("areaCodeIdentifier"));
    m_tableView->horizontalHeader()->setVisible(false);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->setVisible(false);
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_tableView->setShowGrid(false);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tableView->setVerticalScrollBar(new VLInvisibleTrackScroller(Qt::Vertical));
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QPalette tp = m_tableView->palette();
    tp.setColor(QPalette::Base, Qt::transparent);
    tp.setColor(QPalette::Window, Qt::transparent);
    m_tableView->setPalette(tp);
    m_tableView->viewport()->setAutoFillBackground(false);
    ui::pin(m_tableView, [](const QRect& r) {
        // The table fills everything below the search box, from y 55.
        const int top = kSearchTop + kSearchHeight;
        return QRect(0, top, r.width(), r.height() - top);
    });
    m_tableView->show();
}

void VLSelectAreaCodeView::layoutNetTip(CCNetTipView* tip)
{
    const int cx = tip->width() / 2;
    tip->netTipIV()->setGeometry(cx - kTipIconWidth / 2, kTipIconTop, kTipIconWidth, kTipIconHeight);
    // The kit's sizes stay; its gaps shrink where the picker is too low for them, so that "重试"
    // stays inside the picker and can be pressed.
    const int textWidth = tip->netTipLb()->width();
    const int textHeight = tip->netTipLb()->sizeHint().height();
    const QSize button = tip->netTipBtn()->size();
    const int iconBottom = kTipIconTop + kTipIconHeight;
    // Space left for both gaps, never below 0.
    const int spare = std::max(0, tip->height() - iconBottom - textHeight - button.height());
    int textGap = kTipTextGap;
    int buttonGap = kTipButtonGap;
    // The gaps shrink in the ratio 30:15. For example, spare 20 gives a text gap of 20 × 30 / 45 =
    // 13 and a button gap of 7, while spare 0 stacks all three.
    if (spare < textGap + buttonGap) {
        textGap = spare * kTipTextGap / (kTipTextGap + kTipButtonGap);
        buttonGap = spare - textGap;
    }
    const int textTop = iconBottom + textGap;
    tip->netTipLb()->setGeometry(cx - textWidth / 2, textTop, textWidth, textHeight);
    tip->netTipBtn()->setGeometry(cx - button.width() / 2, textTop + textHeight + buttonGap, button.width(),
                                  button.height());
}

void VLSelectAreaCodeView::setFirstPlaceholder(const QString& text)
{
    QPalette p = m_firstField->palette();
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::PlaceholderText, ui::white(0.65));
    m_firstField->setPalette(p);
    m_firstField->setPlaceholderText(text);
}

void VLSelectAreaCodeView::loadData()
{
    // The loading indicator covers the picker until the answer comes.
    VLLoaddingView::shareInstance().showEmptyLoadingInView(this, QString());
    QPointer<VLSelectAreaCodeView> self(this);
    UserViewModel::sharedBaseViewModel().getNationPrefixCompletion([self](bool success, int status, const QString&) {
        if (self)
            self->loaded(success, status);
        else
            VLLoaddingView::shareInstance().dismissLoading();
    });
}

void VLSelectAreaCodeView::showList(bool shown)
{
    // The list and the placeholder are shown exclusively.
    m_netTipView->setVisible(!shown);
    m_tableView->setVisible(shown);
    m_firstView->setVisible(shown);
}

void VLSelectAreaCodeView::loaded(bool success, int status)
{
    const QList<Entry> list = UserViewModel::sharedBaseViewModel().nationPrefixArr();
    // A status below 1 or an empty list both end on the placeholder. Type 1 is used only when the
    // status is below 1 and the call failed, so success with status 0, or an empty list, gives 2.
    if (status < 1 || list.isEmpty()) {
        VLLoaddingView::shareInstance().dismissLoading();
        showList(false);
        m_netTipView->setType(status < 1 && !success ? 1 : 2);
        m_netTipView->endRetry();
        return;
    }
    showList(true);
    group(list);
    VLLoaddingView::shareInstance().dismissLoading();
    reloadData();
}

void VLSelectAreaCodeView::group(const QList<Entry>& list)
{
    // A second successful load replaces the list instead of adding to it.
    m_sortedNameDict.clear();
    m_sortedArray.clear();
    m_results.clear();
    m_isSearch = false;
    // Null entries are skipped.
    for (const Entry& entry : list)
        if (entry)
            m_sortedNameDict[groupLetter(*entry)].append(entry);
    // QMap keeps its keys in plain text order, so digits come before letters.
    for (auto it = m_sortedNameDict.begin(); it != m_sortedNameDict.end(); ++it) {
        // A stable sort by index inside each group, so entries with equal index keep their list
        // order; the groups are appended in key order to one flat list.
        std::stable_sort(it->begin(), it->end(), [](const Entry& a, const Entry& b) { return a->index < b->index; });
        m_sortedArray.append(*it);
    }
}

void VLSelectAreaCodeView::controlTextDidChange()
{
    QString text = m_firstField->text();
    // One trailing space is cut and written back; setText does not emit textEdited.
    if (text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
        m_firstField->setText(text);
    }
    m_results.clear();
    // Matching is a case-sensitive substring test on the name across all entries.
    if (!text.isEmpty())
        for (const Entry& entry : m_sortedArray)
            if (entry->name.contains(text, Qt::CaseSensitive))
                m_results.append(entry);
    // No match, like empty text, shows the full list rather than an empty one.
    m_isSearch = !m_results.isEmpty();
    reloadData();
}

int VLSelectAreaCodeView::numberOfRows() const { return int(m_isSearch ? m_results.size() : m_sortedArray.size()); }

QVariantMap VLSelectAreaCodeView::showCodeStringIndex(int row) const
{
    const QList<Entry>& shown = m_isSearch ? m_results : m_sortedArray;
    // Out-of-range rows give an empty map.
    if (row < 0 || row >= shown.size())
        return {};
    const NationPrefixInfo& entry = *shown.at(row);
    // Row text is name and code, as Name (XX); the prefix gets a leading +.
    return {{QStringLiteral("name"), QStringLiteral("%1 (%2)").arg(entry.name, entry.code)},
            {QStringLiteral("prefix"), QStringLiteral("+") + entry.prefix}};
}

void VLSelectAreaCodeView::reloadData()
{
    const int rows = numberOfRows();
    // Every reload rebuilds one cell widget per row, sized to the viewport's current width.
    m_tableView->clearContents();
    m_tableView->setRowCount(rows);
    QPointer<VLSelectAreaCodeView> self(this);
    for (int row = 0; row < rows; ++row) {
        auto* cell = new VLAreaCodeCell;
        cell->resize(m_tableView->viewport()->width(), kRowHeight);
        cell->setContentInfo(showCodeStringIndex(row));
        // Cells hold the picker weakly; a click after it is gone, or with no handler set, does
        // nothing.
        cell->setBtnClick([self](const QString& text) {
            if (self && self->m_btnClick)
                self->m_btnClick(text);
        });
        m_tableView->setCellWidget(row, 0, cell);
    }
}

// Parented to the picker, so it is destroyed with it.
VLAreaCodeOutsideClick::VLAreaCodeOutsideClick(QWidget* root, QWidget* toggle, VLSelectAreaCodeView* picker,
                                               std::function<void(const QPoint&)> outside)
    : QObject(picker), m_root(root), m_toggle(toggle), m_picker(picker), m_outside(std::move(outside))
{
    // A child that takes a press keeps it from root's own filters: watch the application's.
    qApp->installEventFilter(this);
}

// Removes the application filter when destroyed.
VLAreaCodeOutsideClick::~VLAreaCodeOutsideClick() { qApp->removeEventFilter(this); }

bool VLAreaCodeOutsideClick::eventFilter(QObject* watched, QEvent* event)
{
    // Only mouse presses on widgets count, and only while root and picker exist.
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType() || !m_root || !m_picker)
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Presses outside root's tree are ignored.
    if (widget != m_root && !m_root->isAncestorOf(widget))
        return false;
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    // A press that nobody takes goes on to each ancestor in turn: judge it by the widget under it,
    // not by the one it has reached, so that every step agrees.
    QWidget* window = widget->window();
    QWidget* hit = window->childAt(window->mapFromGlobal(global));
    // Presses on the toggle are left to it, so its own click decides whether the picker opens or
    // closes.
    if (m_toggle && hit && (hit == m_toggle || m_toggle->isAncestorOf(hit)))
        return false;
    // The point is mapped into the picker's parent, the coordinates removeSelectAreaCodePageAction
    // compares with the picker's frame.
    QWidget* frameParent = m_picker->parentWidget();
    if (frameParent && m_outside) {
        // It may close the picker and delete this recogniser with it.
        const auto outside = m_outside;
        outside(frameParent->mapFromGlobal(global));
    }
    // The press is never consumed and still reaches its widget.
    return false;
}
