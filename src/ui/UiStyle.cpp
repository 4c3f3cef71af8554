/*
 * Builds fonts with a fallback family, turns bare image and animation names into resource paths,
 * and keeps a child widget's geometry computed from its parent's rectangle. pin gives the child a
 * PinFilter, a QObject parented to the child, and installs it as an event filter on the parent.
 * Each resize of the parent reruns the geometry function. Pinning the same child again first
 * removes and deletes its earlier filter, so the newest function takes effect from then on.
 */
#include "ui/UiStyle.h"

#include "platform/Resources.h"

#include <QEvent>
#include <QFontDatabase>
#include <QPointer>
#include <QWidget>

namespace ui {

QFont font(const QString& family, int pixelSize)
{
    QFont f;
    f.setFamilies({family, kFallbackFamily});
    // A size of zero or below becomes 1, since QFont does not accept a non-positive pixel size.
    f.setPixelSize(pixelSize > 0 ? pixelSize : 1);
    // The weight is chosen by exact family name; any other family gets the normal weight.
    if (family == kSemiboldFamily)
        f.setWeight(QFont::DemiBold);
    else if (family == QLatin1String("PingFangSC-Medium"))
        f.setWeight(QFont::Medium);
    else
        f.setWeight(QFont::Normal);
    return f;
}

QFont systemFont(int pixelSize)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(pixelSize > 0 ? pixelSize : 1);
    return f;
}

QString image(const QString& name)
{
    // A name must be a bare file name: an empty one or one with a '/' gives a null text without
    // any lookup.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    // SVG is tried before PNG, so when both exist the SVG path is returned.
    for (const char* type : {"svg", "png"}) {
        const QString path = platform::resources::pathForResource("images/" + name, QLatin1String(type));
        if (!path.isNull())
            return path;
    }
    return {};
}

QString animation(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    return platform::resources::pathForResource("animations/" + name, QStringLiteral("json"));
}

namespace {

class PinFilter : public QObject {
public:
    // m_child is a QPointer, so apply does nothing once the child is gone.
    PinFilter(QWidget* child, std::function<QRect(const QRect&)> geometry)
        : QObject(child), m_child(child), m_geometry(std::move(geometry))
    {
    }

    void apply()
    {
        if (m_child && m_child->parentWidget())
            m_child->setGeometry(m_geometry(m_child->parentWidget()->rect()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && m_child && watched == m_child->parentWidget())
            apply();
        // Returns false so the resize still reaches the parent and any other filters on it.
        return false;
    }

private:
    QPointer<QWidget> m_child;
    std::function<QRect(const QRect&)> m_geometry;
};

}  // namespace

void pin(QWidget* child, std::function<QRect(const QRect& parentRect)> geometry)
{
    if (!child || !child->parentWidget())
        return;
    // The list is a copy, so deleting an old filter inside the loop does not disturb the
    // iteration.
    const QObjectList children = child->children();
    for (QObject* object : children) {
        if (auto* old = dynamic_cast<PinFilter*>(object)) {
            child->parentWidget()->removeEventFilter(old);
            delete old;
        }
    }
    auto* filter = new PinFilter(child, std::move(geometry));
    child->parentWidget()->installEventFilter(filter);
    // Applied once now, because the parent may never be resized again.
    filter->apply();
}

void pinEdges(QWidget* child)
{
    pin(child, [](const QRect& r) { return QRect(QPoint(0, 0), r.size()); });
}

}  // namespace ui
