#pragma once
// The one loading indicator of the client: an overlay laid over a view until dismissed, either
// the clear "empty" form with an optional tip or the dimmed "toast" form.
#include <QPointer>
#include <QString>
#include <atomic>
#include <mutex>

class QWidget;
class VLCustomLabel;
namespace ui {
class LayerView;
class LottieView;
}

class VLLoaddingView {
public:
    static VLLoaddingView& shareInstance();

    void setIsWhite(bool isWhite) { m_isWhite = isWhite; }
    bool isWhite() const { return m_isWhite; }

    // Main thread. A show first removes the overlay of an earlier show that is still up.
    void showEmptyLoadingInView(QWidget* view, const QString& tip);
    void showToastLoadingInView(QWidget* view);
    // Any thread. Removes, later on the main thread, the overlay that is current now; an overlay
    // shown after this call stays.
    void dismissLoading();

    // The current overlay's parts (main thread); null when none is up.
    QWidget* maskView() const;
    ui::LayerView* loaddingView() const;
    ui::LottieView* animationView() const;
    // The tip of the last empty loading that had one, while its overlay exists.
    VLCustomLabel* tipLabel() const;

    static constexpr const char* kMaskObjectName = "VLLoaddingMask";

private:
    VLLoaddingView() = default;
    ui::LayerView* beginOverlay(QWidget* view);
    void removeOverlay(quint64 id);

    struct Overlay {
        quint64 id = 0;
        QPointer<ui::LayerView> mask;
        QPointer<ui::LayerView> box;
        QPointer<ui::LottieView> animation;
    };
    std::atomic<bool> m_isWhite{false};
    mutable std::mutex m_mutex;  // guards m_currentId, which dismissLoading reads from any thread
    quint64 m_currentId = 0;
    quint64 m_lastId = 0;
    Overlay m_current;  // main thread only
    QPointer<VLCustomLabel> m_tipLabel;
};
