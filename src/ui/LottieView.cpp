/*
 * Plays a vector animation loaded into rlottie from the app's resources by stepping a frame
 * counter on a repeating timer. Each paint draws the current frame, kept in a premultiplied image,
 * centred in the view at the view's opacity. start() sets the range and calls prerender(), which
 * renders the current frame on a std::async worker so the first paint finds it ready. Each paint
 * first collects and waits for that worker before rendering on the paint thread, because both use
 * the one animation, and the destructor waits for it too. A range's completion is called once:
 * with true when a non-looping range ends, or with false when stop() or a new range cuts it short.
 */
#include "ui/LottieView.h"

#include "platform/Resources.h"
#include "ui/UiStyle.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <rlottie.h>

namespace ui {

LottieView::LottieView(const QString& name, QWidget* parent) : QWidget(parent), m_name(name)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A null path skips loading and leaves m_animation empty; framePixelSize() then returns an
    // empty size and nothing is drawn.
    const QString path = animation(name);
    if (!path.isNull()) {
        const QByteArray json = platform::resources::read(path);
        // An empty key keeps rlottie from caching by name across views.
        m_animation = rlottie::Animation::loadFromData(json.toStdString(), std::string(), std::string(), false);
    }
    if (!m_animation)
        qWarning("animation %s could not be loaded", qPrintable(name));
    // A rate that fails the test, including NaN from a missing animation, falls back to 30. For
    // example, 60 fps gives lround(16.67) = 17 ms, and the fallback gives 33 ms.
    double rate = m_animation ? m_animation->frameRate() : 0;
    if (!(rate > 0 && rate <= 120))
        rate = 30;
    m_interval = int(std::lround(1000.0 / rate));
}

LottieView::~LottieView()
{
    // The worker renders with the animation: it ends before the animation goes.
    if (m_prerender)
        m_prerender->image.wait();
}

// Zero frames when unloaded makes play() start nothing and makes playFromFrame() report false at
// once.
size_t LottieView::totalFrames() const { return m_animation ? m_animation->totalFrame() : 0; }

void LottieView::setContentMode(ContentMode mode)
{
    m_contentMode = mode;
    update();
}

void LottieView::setOpacity(qreal opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

// Resumes from the shown frame, clamped to the last one, and needs at least two frames. With 60
// frames and m_frame 75, it starts on 59, then wraps to 0 or completes on the first tick,
// depending on m_loop.
void LottieView::play()
{
    const size_t total = totalFrames();
    if (total > 1)
        start(std::min(m_frame, total - 1), total - 1, m_loop, {});
    update();
}

// With 40 frames, (50, 100) becomes 39..39: that frame shows for one interval, then the completion
// gets true. On an empty animation stop() first reports false to any running range, then to this
// one.
void LottieView::playFromFrame(size_t from, size_t to, bool loop, Completion completion)
{
    const size_t total = totalFrames();
    if (total == 0) {
        stop();
        if (completion)
            completion(false);
        return;
    }
    to = std::min(to, total - 1);
    start(std::min(from, to), to, loop, std::move(completion));
}

// stop() comes first so the previous range's completion fires with false before m_completion is
// replaced. prerender() comes after m_frame is set, so the worker renders the range's first frame.
void LottieView::start(size_t from, size_t to, bool loop, Completion completion)
{
    stop();
    m_from = from;
    m_to = to;
    m_loopRange = loop;
    m_frame = from;
    m_completion = std::move(completion);
    prerender();
    update();
    // The first frame stays on screen for one whole interval before advance() moves on.
    m_timer.startRepeating(std::chrono::milliseconds(m_interval), [this] { advance(); });
}

void LottieView::stop()
{
    // A frame chosen on purpose replaces whatever the worker renders.
    m_prerenderFollowsClock = false;
    m_timer.stop();
    complete(false);
}

void LottieView::setProgress(double progress)
{
    stop();
    const size_t total = totalFrames();
    // With 101 frames, progress 0.5 gives lround(0.5 * 100) = 50. Out-of-range progress is clamped
    // to the first or last frame.
    m_frame = total == 0 ? 0 : size_t(std::lround(std::clamp(progress, 0.0, 1.0) * double(total - 1)));
    update();
}

void LottieView::complete(bool finished)
{
    // Taken out first: the completion may start the next range.
    Completion done = std::move(m_completion);
    // Cleared before the call, so a completion set by start() inside done() survives. A stop()
    // inside done() then finds nothing and cannot call this completion twice.
    m_completion = nullptr;
    if (done)
        done(finished);
}

// For range 3..5 the ticks show 4, then 5, and the third tick completes. The last frame is already
// on screen, so no update is needed.
void LottieView::advance()
{
    if (m_frame < m_to) {
        ++m_frame;
    } else if (m_loopRange) {
        m_frame = m_from;
    } else {
        // The last frame has had its time on screen.
        m_timer.stop();
        complete(true);
        return;
    }
    update();
}

// Take an animation of 100x50 in a 200x200 view at dpr 2: sx = 2 and sy = 4. Fill uses 4, giving
// 400x200 logical and 800x400 pixels; fit uses 2, giving 400x200 pixels. The ceil and the max keep
// at least one pixel per side.
QSize LottieView::framePixelSize() const
{
    if (!m_animation || width() <= 0 || height() <= 0)
        return {};
    size_t aw = 0, ah = 0;
    m_animation->size(aw, ah);
    if (aw == 0 || ah == 0)
        return {};
    // Keeping proportions: fill lets the longer side overflow and be cut, fit shows it whole.
    const qreal sx = qreal(width()) / aw, sy = qreal(height()) / ah;
    const qreal scale = m_contentMode == ContentMode::AspectFill ? std::max(sx, sy) : std::min(sx, sy);
    const qreal dpr = devicePixelRatioF();
    return QSize(std::max(1, int(std::ceil(aw * scale * dpr))), std::max(1, int(std::ceil(ah * scale * dpr))));
}

void LottieView::prerender()
{
    const QSize size = framePixelSize();
    // Only one worker runs at a time. Nothing starts when nothing draws or when the cached image
    // already holds this frame at this size.
    if (m_prerender || size.isEmpty() || (m_frameValid && m_renderedFrame == m_frame && m_frameImage.size() == size))
        return;
    rlottie::Animation* animation = m_animation.get();
    const size_t frame = m_frame;
    m_prerenderFollowsClock = true;
    // The worker captures the raw animation pointer, frame and size by value, not this. The
    // surface wraps the image's bits with the image's own stride.
    m_prerender = Prerender{frame, size, std::async(std::launch::async, [animation, frame, size] {
                                QImage image(size, QImage::Format_ARGB32_Premultiplied);
                                image.fill(Qt::transparent);
                                rlottie::Surface surface(reinterpret_cast<uint32_t*>(image.bits()), size_t(size.width()),
                                                         size_t(size.height()), size_t(image.bytesPerLine()));
                                animation->renderSync(frame, surface, true);
                                return image;
                            })};
}

bool LottieView::collectPrerender(QSize size)
{
    if (!m_prerender)
        return false;
    // get() blocks until the worker has finished, which keeps the animation from being rendered on
    // two threads at once.
    QImage image = m_prerender->image.get();
    // Frames the clock has moved on by since are not worth a render on this thread before
    // anything shows: the next frame is drawn in time anyway.
    const bool wanted = m_prerender->frame == m_frame || (m_prerenderFollowsClock && !m_frameValid);
    bool shownBehind = false;
    if (wanted && m_prerender->size == size) {
        m_frameImage = std::move(image);
        m_renderedFrame = m_prerender->frame;
        m_frameValid = true;
        // This is true only when an older frame was accepted before any frame had shown. For
        // example, the worker rendered 0, the clock reached 2, this paint shows 0, and the next
        // paint renders 2.
        shownBehind = m_renderedFrame != m_frame;
    }
    // Reset after every collect, taken in or not, so the next prerender() can start.
    m_prerender.reset();
    return shownBehind;
}

void LottieView::paintEvent(QPaintEvent*)
{
    const QSize size = framePixelSize();
    // Collected before the empty-size return, so the worker is always drained before anything else
    // uses the animation.
    const bool shownBehind = collectPrerender(size);
    if (size.isEmpty())
        return;
    if (m_frameImage.size() != size) {
        m_frameImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_frameValid = false;
    }
    // Reaching here means m_animation is set, since an unloaded view has an empty frame size.
    if (!m_frameValid || (m_renderedFrame != m_frame && !shownBehind)) {
        m_frameImage.fill(Qt::transparent);
        rlottie::Surface surface(reinterpret_cast<uint32_t*>(m_frameImage.bits()), size_t(size.width()),
                                 size_t(size.height()), size_t(m_frameImage.bytesPerLine()));
        m_animation->renderSync(m_frame, surface, true);
        m_renderedFrame = m_frame;
        m_frameValid = true;
    }
    const qreal dpr = devicePixelRatioF();
    m_frameImage.setDevicePixelRatio(dpr);
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF logical(size.width() / dpr, size.height() / dpr);
    // The image is centred in logical units. In fill mode the offset goes negative and the
    // overflow is cut evenly: a 400x200 frame in a 200x200 view is drawn at (-100, 0).
    painter.drawImage(QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2), m_frameImage);
}

}  // namespace ui
