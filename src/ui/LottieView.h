#pragma once
// Plays one of the app's JSON vector animations, frame by frame on the app clock (Timer.h), scaled
// to the view while keeping its proportions: the whole animation, or a range of its frames.
#include "platform/Timer.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace rlottie {
class Animation;
}

namespace ui {

class LottieView : public QWidget {
    Q_OBJECT
public:
    // Told whether the range was played to its end (false: cut short, or nothing to play).
    using Completion = std::function<void(bool finished)>;
    // Fill covers the view and cuts the longer side; fit shows the whole drawing.
    enum class ContentMode { AspectFill, AspectFit };

    // name is an animation of the app (":/animations/name.json").
    explicit LottieView(const QString& name, QWidget* parent = nullptr);
    ~LottieView() override;

    QString animationName() const { return m_name; }
    bool isLoaded() const { return m_animation != nullptr; }
    void setContentMode(ContentMode mode);
    ContentMode contentMode() const { return m_contentMode; }
    // The whole drawing at this opacity (0..1). Cheaper than an opacity effect, which first
    // renders the view into a buffer of its own on every paint.
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }
    // Whether play() starts over after the last frame.
    void setLoop(bool loop) { m_loop = loop; }
    bool loop() const { return m_loop; }
    // The whole animation, on from the frame shown.
    void play();
    // Frames from to to, each shown for one frame's time, then the completion; with loop the range
    // repeats until stopped and never completes. Frames past the end are clamped. Starting a range cuts short the one playing.
    void playFromFrame(size_t from, size_t to, bool loop, Completion completion = {});
    // Stops on the frame shown; a range playing completes with false.
    void stop();
    // Stops and shows the frame at this share of the animation (0 the first, 1 the last).
    void setProgress(double progress);
    bool isAnimationPlaying() const { return m_timer.isActive(); }
    size_t currentFrame() const { return m_frame; }
    size_t totalFrames() const;
    // Milliseconds between two frames.
    int frameInterval() const { return m_interval; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The frame's pixel size at the view's size, scale and content mode; empty when nothing draws.
    QSize framePixelSize() const;
    // Starts rendering the frame to show on a worker, so a view that starts playing before its
    // window is painted has its first frame ready by then.
    void prerender();
    // Takes in the worker's frame if it is the one wanted, else waits it out: the animation renders
    // one frame at a time. Before the view has shown a frame, one the clock has moved on from since
    // is wanted too; true when the frame taken in is such a one.
    bool collectPrerender(QSize size);
    void start(size_t from, size_t to, bool loop, Completion completion);
    void advance();
    void complete(bool finished);

    QString m_name;
    std::unique_ptr<rlottie::Animation> m_animation;
    // The last frame drawn, kept so a repaint of the same frame (an update of a widget above)
    // does not render it again; its buffer is reused while the size stays.
    QImage m_frameImage;
    size_t m_renderedFrame = 0;
    bool m_frameValid = false;
    struct Prerender {
        size_t frame = 0;
        QSize size;
        std::future<QImage> image;
    };
    std::optional<Prerender> m_prerender;
    // Cleared when a frame is chosen (stop, a new range, a progress): only the clock moves on.
    bool m_prerenderFollowsClock = false;
    qreal m_opacity = 1;
    platform::Timer m_timer{this};
    int m_interval = 33;
    size_t m_frame = 0;
    size_t m_from = 0;
    size_t m_to = 0;
    bool m_loopRange = false;
    Completion m_completion;
    bool m_loop = true;
    ContentMode m_contentMode = ContentMode::AspectFill;
};

}  // namespace ui
