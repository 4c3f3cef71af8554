/*
 * A recognizer keeps a list of target actions and sends them in order when its gesture is
 * recognised. The click recognizer filters mouse events on its one view. A left press followed by
 * a left release inside the view sets the state to Ended, sends the actions and then resets the
 * state to Possible. The tracking action is added once, by the autotrack_ methods. When it runs in
 * the Ended state, it classifies the view, checks the SDK's ignore settings, and builds and
 * records an "$AppClick" event.
 */
#include "CorvantisAnalyticsSDK/ZAGestureRecognizer.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZAAutoTrackUtils.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>

namespace {

const QString kTextField = QStringLiteral("NSTextField");
const QString kImageView = QStringLiteral("NSImageView");

// "NSTextField", "NSImageView", or an empty text for any other view.
QString gestureViewType(const QWidget* view)
{
    // A declared type wins over the widget's class; any other declared value falls through to the
    // class checks.
    const QString declared = view->property("corvantisAnalyticsElementType").toString();
    if (declared == kTextField || declared == kImageView)
        return declared;
    if (auto* label = qobject_cast<const QLabel*>(view))
        return label->pixmap().isNull() ? kTextField : kImageView;
    if (qobject_cast<const QLineEdit*>(view))
        return kTextField;
    return QString();
}

QImage imageOf(const QWidget* view)
{
    // The "image" property is used only when it holds a QImage; a property of any other type is
    // ignored.
    const QVariant image = view->property("image");
    if (image.metaType().id() == QMetaType::QImage)
        return image.value<QImage>();
    if (auto* label = qobject_cast<const QLabel*>(view))
        return label->pixmap().toImage();
    return QImage();
}

}  // namespace

ZAGestureRecognizer::ZAGestureRecognizer(QObject* parent) : QObject(parent) {}

ZAGestureRecognizer::ZAGestureRecognizer(QObject* target, Action action, QObject* parent) : QObject(parent)
{
    addTarget(target, std::move(action));
}

ZAGestureRecognizer::~ZAGestureRecognizer() = default;

void ZAGestureRecognizer::setView(QWidget* view) { m_view = view; }

void ZAGestureRecognizer::addTarget(QObject* target, Action action)
{
    // Empty actions are dropped. hasTarget separates "no target" from "target since destroyed",
    // because the QPointer alone is null in both cases.
    if (action)
        m_targets.append(Target{target, target != nullptr, std::move(action)});
}

void ZAGestureRecognizer::sendActions()
{
    // An action may add targets or delete the view; the recognizer itself outlives the loop.
    const QList<Target> targets = m_targets;
    QPointer<ZAGestureRecognizer> self(this);
    for (const Target& t : targets) {
        if (!self)
            return;
        // Actions added without a target always run; an action whose target is gone is skipped.
        if (!t.hasTarget || t.target)
            t.action(this);
    }
}

void ZAGestureRecognizer::trackGestureRecognizerAppClick(ZAGestureRecognizer* gesture)
{
    QWidget* view = gesture ? gesture->view() : nullptr;
    // Only the Ended state records anything, so the click recognizer must set it before sending
    // its actions.
    if (!view || gesture->state() != Ended)
        return;
    const QString type = gestureViewType(view);
    if (type.isEmpty())
        return;
    CorvantisAnalyticsSDK* sdk = CorvantisAnalyticsSDK::sharedInstance();
    if (!sdk || !sdk->isAutoTrackEnabled() || sdk->isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppClick) ||
        sdk->isViewTypeIgnored(type))
        return;

    QVariantMap properties;
    QObject* controller = sdk->currentViewController();
    if (controller) {
        // An ignored page drops the whole event; with no current page, the event is recorded
        // without "$screen_name".
        if (sdk->isViewControllerIgnored(controller))
            return;
        properties.insert(QStringLiteral("$screen_name"), ZAAutoTrack::className(controller));
    }
    const QString viewID = ZAViewAttributes::corvantisAnalyticsViewID(view);
    // Only a null ID is skipped, so an empty but set ID is still recorded.
    if (!viewID.isNull())
        properties.insert(QStringLiteral("$element_id"), viewID);

    properties.insert(QStringLiteral("$element_type"), type);
    if (type == kTextField) {
        const QString content = ZAViewAttributes::za_elementContent(view).value_or(QString());
        if (!content.isEmpty())
            properties.insert(QStringLiteral("$element_content"), content);
    }
    // Path properties go in before the image content and the view's own properties, so both of
    // those can override keys it sets.
    ZAAutoTrackUtils::addViewPathProperties(properties, view, qobject_cast<QWidget*>(controller));
    if (type == kImageView) {
        const QImage image = imageOf(view);
        const QString name = image.isNull() ? QString() : ZAViewAttributes::corvantisAnalyticsImageName(image);
        // An image named "logo" yields "$element_content" = "$logo"; an image without a name adds
        // no content.
        if (!name.isNull())
            properties.insert(QStringLiteral("$element_content"), QStringLiteral("$%1").arg(name));
    }

    const QVariantMap own = ZAViewAttributes::corvantisAnalyticsViewProperties(view);
    // The view's own properties go in last and replace any same-named key set above,
    // "$element_content" included.
    for (auto it = own.cbegin(); it != own.cend(); ++it)
        properties.insert(it.key(), it.value());
    sdk->trackWithPropertiesWithTrackType(QStringLiteral("$AppClick"), properties, 1);
}

// ---------------------------------------------------------------------------------------------

void ZAClickGestureRecognizer::setView(QWidget* view)
{
    // Moving the filter and clearing m_pressed keeps a press on the old view from completing as a
    // click on the new one.
    if (QWidget* old = this->view())
        old->removeEventFilter(this);
    ZAGestureRecognizer::setView(view);
    m_pressed = false;
    if (view)
        view->installEventFilter(this);
}

void ZAClickGestureRecognizer::autotrack_initWithTarget(QObject* target, Action action)
{
    addTarget(target, std::move(action));
    addTracking();
}

void ZAClickGestureRecognizer::autotrack_addTarget(QObject* target, Action action)
{
    addTarget(target, std::move(action));
    addTracking();
}

void ZAClickGestureRecognizer::autotrack_addAction(Action action)
{
    addTarget(nullptr, std::move(action));
    addTracking();
}

void ZAClickGestureRecognizer::addTracking()
{
    // However many autotrack_ calls are made, the tracking action is appended only once. It runs
    // after the actions added before it and before the ones added after it.
    if (m_tracking)
        return;
    m_tracking = true;
    addTarget(this, [](ZAGestureRecognizer* g) { g->trackGestureRecognizerAppClick(g); });
}

bool ZAClickGestureRecognizer::eventFilter(QObject* watched, QEvent* event)
{
    // Events for any other object are passed on untouched.
    if (watched != view())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_pressed = true;
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !m_pressed)
            break;
        // The press is cleared on any left release, so a release outside the view cancels the
        // click rather than leaving it armed.
        m_pressed = false;
        if (!view()->rect().contains(mouse->position().toPoint()))
            break;
        // A click is a discrete gesture: recognised and ended at once, then ready for the next.
        QPointer<ZAClickGestureRecognizer> self(this);
        setState(Ended);
        sendActions();
        // An action may have destroyed the recognizer, so the state is reset only if it still
        // exists.
        if (self)
            setState(Possible);
        break;
    }
    default:
        break;
    }
    // Events are never consumed, so the view still handles every press and release itself.
    return false;
}
