#include "ui/LottieView.h"

#include "platform/Resources.h"
#include "ui/UiStyle.h"

#include <QPainter>
#include <cmath>
#include <rlottie.h>

namespace ui {

LottieView::LottieView(const QString& name, QWidget* parent) : QWidget(parent), m_name(name)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QString path = animation(name);
    if (!path.isNull()) {
        const QByteArray json = platform::resources::read(path);
        // An empty key keeps rlottie from caching by name across views.
        m_animation = rlottie::Animation::loadFromData(json.toStdString(), std::string(), std::string(), false);
    }
    if (!m_animation)
        qWarning("animation %s could not be loaded", qPrintable(name));
    double rate = m_animation ? m_animation->frameRate() : 0;
    if (!(rate > 0 && rate <= 120))
        rate = 30;
    m_timer.setInterval(int(std::lround(1000.0 / rate)));
    connect(&m_timer, &QTimer::timeout, this, &LottieView::advance);
}

LottieView::~LottieView() = default;

size_t LottieView::totalFrames() const { return m_animation ? m_animation->totalFrame() : 0; }

void LottieView::play()
{
    if (m_animation && totalFrames() > 1)
        m_timer.start();
    update();
}

void LottieView::stop() { m_timer.stop(); }

void LottieView::advance()
{
    const size_t total = totalFrames();
    if (total == 0)
        return;
    if (m_frame + 1 < total) {
        ++m_frame;
    } else if (m_loop) {
        m_frame = 0;
    } else {
        m_timer.stop();
    }
    update();
}

void LottieView::paintEvent(QPaintEvent*)
{
    if (!m_animation || width() <= 0 || height() <= 0)
        return;
    size_t aw = 0, ah = 0;
    m_animation->size(aw, ah);
    if (aw == 0 || ah == 0)
        return;
    // Fill the view, keeping proportions: the longer side overflows and is cut.
    const qreal scale = std::max(qreal(width()) / aw, qreal(height()) / ah);
    const qreal dpr = devicePixelRatioF();
    const int pw = std::max(1, int(std::ceil(aw * scale * dpr)));
    const int ph = std::max(1, int(std::ceil(ah * scale * dpr)));
    QImage frame(pw, ph, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    rlottie::Surface surface(reinterpret_cast<uint32_t*>(frame.bits()), size_t(pw), size_t(ph),
                             size_t(frame.bytesPerLine()));
    m_animation->renderSync(m_frame, surface, true);
    frame.setDevicePixelRatio(dpr);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF logical(pw / dpr, ph / dpr);
    painter.drawImage(QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2), frame);
}

}  // namespace ui
