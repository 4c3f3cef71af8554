/*
 * Keeps a single loading overlay per process. beginOverlay first removes any overlay still up,
 * then builds a mask pinned to the given view's edges with a centred 76-point box, and gives it a
 * fresh id. The show methods add the animation to that box, plus an optional tip below it for the
 * empty form. Dismissal works by id: dismissLoading notes the current id and removes that overlay
 * later on the main thread, so a newer overlay shown meanwhile is left alone.
 */
#include "ui/VLLoaddingView.h"

#include "platform/Dispatch.h"
#include "ui/LayerView.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"

namespace {
constexpr int kBox = 76;
}

VLLoaddingView& VLLoaddingView::shareInstance()
{
    static VLLoaddingView instance;
    return instance;
}

QWidget* VLLoaddingView::maskView() const { return m_current.mask; }
ui::LayerView* VLLoaddingView::loaddingView() const { return m_current.box; }
ui::LottieView* VLLoaddingView::animationView() const { return m_current.animation; }
VLCustomLabel* VLLoaddingView::tipLabel() const { return m_tipLabel; }

ui::LayerView* VLLoaddingView::beginOverlay(QWidget* view)
{
    quint64 stillUp = 0;
    {
        std::lock_guard lock(m_mutex);
        stillUp = m_currentId;
    }
    if (stillUp != 0)
        removeOverlay(stillUp);

    auto* mask = new ui::LayerView(view);
    mask->setObjectName(QLatin1String(kMaskObjectName));
    ui::pinEdges(mask);
    auto* box = new ui::LayerView(mask);
    box->setCornerRadius(14);
    ui::pin(box, [](const QRect& r) { return QRect((r.width() - kBox) / 2, (r.height() - kBox) / 2, kBox, kBox); });

    std::lock_guard lock(m_mutex);
    // Ids start at 1, so 0 always means no overlay.
    m_currentId = ++m_lastId;
    m_current = Overlay{m_currentId, mask, box, nullptr};
    return mask;
}

void VLLoaddingView::showEmptyLoadingInView(QWidget* view, const QString& tip)
{
    if (!view)
        return;
    ui::LayerView* mask = beginOverlay(view);
    const bool white = m_isWhite;
    auto* animation = new ui::LottieView(white ? QStringLiteral("loading_white") : QStringLiteral("loading_green"), m_current.box);
    // The white animation is 20 points square and the green one 56, both centred in the box.
    const int side = white ? 20 : 56;
    ui::pin(animation, [side](const QRect& r) { return QRect((r.width() - side) / 2, (r.height() - side) / 2, side, side); });
    m_current.animation = animation;
    mask->show();
    mask->raise();
    animation->play();

    if (!tip.isEmpty()) {
        auto* label = new VLCustomLabel(mask);
        label->setFont(ui::regularFont(12));
        label->setTextColor(ui::white(0.6));
        label->setAlignment(Qt::AlignCenter);
        label->setText(tip);
        label->setLineHeight(17);
        ui::pin(label, [label](const QRect& r) {
            const int w = label->sizeHint().width();
            // The tip sits just under the box: in a 400-high view the box spans 162 to 238, so the
            // label's top is 238.
            return QRect((r.width() - w) / 2, (r.height() - kBox) / 2 + kBox, w, 17);
        });
        label->show();
        m_tipLabel = label;
    }
}

void VLLoaddingView::showToastLoadingInView(QWidget* view)
{
    if (!view)
        return;
    ui::LayerView* mask = beginOverlay(view);
    mask->setBackgroundColor(ui::palette::mask());
    m_current.box->setBackgroundColor(ui::rgb(11, 12, 16));
    auto* animation = new ui::LottieView(QStringLiteral("loading_green"), m_current.box);
    // The toast animation is centred across the box but sits 24 points from its top.
    ui::pin(animation, [](const QRect& r) { return QRect((r.width() - 28) / 2, 24, 28, 28); });
    m_current.animation = animation;
    mask->show();
    mask->raise();
    animation->play();
}

void VLLoaddingView::dismissLoading()
{
    quint64 id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_currentId;
    }
    if (id == 0)
        return;
    platform::dispatchMain([this, id] { removeOverlay(id); });
}

void VLLoaddingView::removeOverlay(quint64 id)
{
    {
        std::lock_guard lock(m_mutex);
        if (id == 0 || id != m_currentId)
            return;
        // The id is cleared under the lock, so a second removal of the same id does nothing.
        m_currentId = 0;
    }
    Overlay gone = m_current;
    m_current = Overlay{};
    if (gone.animation)
        gone.animation->stop();
    if (gone.mask) {
        gone.mask->hide();
        // The tip label is a child of the mask, so it is deleted with it and m_tipLabel goes null.
        gone.mask->deleteLater();
    }
}
