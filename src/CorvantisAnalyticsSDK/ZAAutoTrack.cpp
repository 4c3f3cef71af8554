/*
 * Routes three moments through named entries of the ZARuntime method table so that automatic
 * tracking can record them: a page about to appear, a window shown for the first time, and a
 * control's action. registerMethods runs once and gives each plain name a no-op or action-running
 * body, and each autotrack_ name a tracking body. enableAutoTrack then exchanges each pair, so
 * sending the plain name records the event and forwards to the autotrack_ name, which now holds
 * the earlier body. An application-wide EventFilter turns show events and left-button releases on
 * Qt buttons and tab bars into those sends. ZAApplication::sendAction boxes an action and sends it
 * through sendAction:to:from:.
 */
#include "CorvantisAnalyticsSDK/ZAAutoTrack.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZAAutoTrackUtils.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZASwizzler.h"
#include "platform/Dispatch.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTabBar>
#include <QWidget>
#include <mutex>

namespace {

// An action travels through the method table boxed in a QVariant.
struct ZAAction {
    // Empty when the QVariant held no ZAAction; runAction then answers false instead of calling
    // it.
    std::function<bool()> run;
};

}  // namespace

// Registers ZAAction with Qt's meta-type system so that QVariant::fromValue and value<ZAAction>()
// can box and unbox it on its way through objc_msgSend.
Q_DECLARE_METATYPE(ZAAction)

namespace {

// Names come in plain and autotrack_ pairs; after enableAutoTrack's exchange, sending the plain
// name runs the tracking body, and the autotrack_ name runs what the plain name held before.
const QByteArray kViewWillAppear = QByteArrayLiteral("viewWillAppear");
const QByteArray kAutotrackViewWillAppear = QByteArrayLiteral("autotrack_viewWillAppear");
const QByteArray kWindowDidLoad = QByteArrayLiteral("windowDidLoad");
const QByteArray kAutotrackWindowWillAppear = QByteArrayLiteral("autotrack_windowWillAppear");
const QByteArray kSendAction = QByteArrayLiteral("sendAction:to:from:");
const QByteArray kAutotrackSendAction = QByteArrayLiteral("autotrack_sendAction:to:from:");
// Dynamic property set on a window the first time it is shown, so windowDidLoad is sent once per
// window even though a Show event arrives on every re-show.
constexpr char kWindowLoaded[] = "za_windowDidLoad";

ZAClass widgetClass() { return ZAClass::of(&QWidget::staticMetaObject); }
ZAClass applicationClass() { return ZAClass::of(&QCoreApplication::staticMetaObject); }

// Split-view and page controllers count as containers: a page directly under one is tracked as its
// own screen.
bool isContainerPage(const QWidget* page)
{
    const auto kind = ZAAutoTrack::controllerKind(page);
    return kind == ZAAutoTrack::ControllerKind::SplitViewController ||
           kind == ZAAutoTrack::ControllerKind::PageController;
}

// True when the view has at least one child widget that is not a separate window; children that
// are not widgets, such as layouts, do not count.
bool hasSubviews(const QWidget* view)
{
    for (const QObject* child : view->children())
        if (child->isWidgetType() && !static_cast<const QWidget*>(child)->isWindow())
            return true;
    return false;
}

// Body of sendAction:to:from: before the exchange. It unboxes the action from the first argument
// and runs it, answering false for an absent or empty action; a lambda returning true answers
// true.
QVariant runAction(const QVariantList& arguments)
{
    const ZAAction action = arguments.value(0).value<ZAAction>();
    return action.run ? action.run() : false;
}

// --- hook bodies

QVariant autotrackViewWillAppear(QObject* self, const QByteArray&, const QVariantList& arguments)
{
    auto* page = qobject_cast<QWidget*>(self);
    CorvantisAnalyticsSDK* sdk = CorvantisAnalyticsSDK::sharedInstance();
    // A screen is recorded only when the SDK exists and $AppViewScreen is not ignored; the
    // original runs in every case, and a receiver that is not a widget skips tracking.
    if (page && sdk && !sdk->isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppViewScreen)) {
        // A page inside a plain page is part of its parent's screen.
        const QWidget* parent = ZAAutoTrack::parentViewController(page);
        // Example: a page whose nearest page ancestor is a plain viewController is skipped, while
        // one under a splitViewController, or with no page ancestor, is recorded.
        if (!parent || isContainerPage(parent))
            sdk->autoTrackViewScreen(page);
    }
    // After the exchange this name holds the original.
    return ZARuntime::objc_msgSend(self, kAutotrackViewWillAppear, arguments);
}

QVariant autotrackWindowWillAppear(QObject* self, const QByteArray&, const QVariantList& arguments)
{
    CorvantisAnalyticsSDK* sdk = CorvantisAnalyticsSDK::sharedInstance();
    // The window is recorded as a screen under the same $AppViewScreen gate as pages, then the
    // original runs.
    if (self && sdk && !sdk->isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppViewScreen))
        sdk->autoTrackWindowScreen(self);
    return ZARuntime::objc_msgSend(self, kAutotrackWindowWillAppear, arguments);
}

QVariant autotrackSendAction(QObject* self, const QByteArray&, const QVariantList& arguments)
{
    // The arguments are in the order ZAApplication::sendAction boxes them: action, target, sender.
    // Missing entries give an empty action and null objects.
    const ZAAction action = arguments.value(0).value<ZAAction>();
    QObject* target = arguments.value(1).value<QObject*>();
    // The action may delete its own sender.
    QPointer<QObject> sender = arguments.value(2).value<QObject*>();
    // A sender flagged to track after its action has the original dispatch, which runs the action,
    // go first, so that values read for the click, such as a slider value or tab index, are the
    // ones after the action. Otherwise the click is recorded before the action runs.
    if (ZAViewAttributes::corvantisAnalyticsAutoTrackAfterSendAction(sender)) {
        const QVariant result = ZARuntime::objc_msgSend(self, kAutotrackSendAction, arguments);
        // sender.data() is null if the action deleted the sender, and autotrack_track then records
        // nothing.
        ZAAutoTrack::autotrack_track(action.run, target, sender.data());
        return result;
    }
    ZAAutoTrack::autotrack_track(action.run, target, sender.data());
    return ZARuntime::objc_msgSend(self, kAutotrackSendAction, arguments);
}

// Both names of each pair must exist before swizzleMethod can exchange them, and
// sendAction:to:from: needs its entry even when tracking is never enabled.
void registerMethods()
{
    using ZARuntime::class_addMethod;
    const auto nothing = [](QObject*, const QByteArray&, const QVariantList&) { return QVariant(); };
    class_addMethod(widgetClass(), kViewWillAppear, nothing, 2, "v@:");
    class_addMethod(widgetClass(), kAutotrackViewWillAppear, &autotrackViewWillAppear, 2, "v@:");
    class_addMethod(widgetClass(), kWindowDidLoad, nothing, 2, "v@:");
    class_addMethod(widgetClass(), kAutotrackWindowWillAppear, &autotrackWindowWillAppear, 2, "v@:");
    class_addMethod(
        applicationClass(), kSendAction,
        [](QObject*, const QByteArray&, const QVariantList& arguments) { return runAction(arguments); }, 5,
        "c@::@@");
    class_addMethod(applicationClass(), kAutotrackSendAction, &autotrackSendAction, 5, "c@::@@");
}

void ensureMethods()
{
    // call_once makes registration happen exactly once, even when sendAction and enableAutoTrack
    // first run on different threads.
    static std::once_flag once;
    std::call_once(once, registerMethods);
}

// --- the application-wide event filter

class EventFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            // Spontaneous show events, which come from the window system rather than from the
            // program, are ignored.
            if (!event->spontaneous() && watched->isWidgetType())
                shown(static_cast<QWidget*>(watched));
            break;
        case QEvent::MouseButtonRelease:
            // m_delivering is true while the filter itself re-sends a release inside an action, so
            // that nested delivery passes straight through instead of being dispatched a second
            // time.
            if (!m_delivering && watched->isWidgetType())
                return released(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event));
            break;
        default:
            break;
        }
        return false;
    }

private:
    static void shown(QWidget* widget)
    {
        // WindowController comes either from the declared property or, when none is declared, from
        // being a top-level Qt::Window or Qt::Dialog.
        if (ZAAutoTrack::controllerKind(widget) == ZAAutoTrack::ControllerKind::WindowController &&
            !widget->property(kWindowLoaded).toBool()) {
            widget->setProperty(kWindowLoaded, true);
            ZARuntime::objc_msgSend(widget, kWindowDidLoad);
        }
        // Sent on every non-spontaneous show, so a page that is hidden and shown again is recorded
        // as a screen again.
        if (ZAAutoTrack::isViewController(widget))
            ZARuntime::objc_msgSend(widget, kViewWillAppear);
    }

    bool released(QWidget* widget, QMouseEvent* event)
    {
        // Only left-button releases become clicks; releases of other buttons pass through
        // unchanged.
        if (event->button() != Qt::LeftButton)
            return false;
        const QPoint pos = event->position().toPoint();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // A release on a disabled button, one that was not pressed down, or one outside the
            // rect passes through untouched and records no click.
            if (!button->isEnabled() || !button->isDown() || !button->rect().contains(pos))
                return false;
            // The button's own release handling is the action: it runs inside the dispatch, so the
            // click is recorded before or after it as the button asks.
            ZAApplication::sendAction(
                [this, widget, event] {
                    // The rollback restores m_delivering to false when the lambda returns, even if
                    // sendEvent throws, so later releases are intercepted again.
                    QScopedValueRollback guard(m_delivering, true);
                    // The release reaches the button here; eventFilter sees it again but lets it
                    // through because m_delivering is set.
                    QCoreApplication::sendEvent(widget, event);
                    return true;
                },
                nullptr, widget);
            // Consumes the release, which was already delivered inside the action.
            return true;
        }
        // A release outside any tab, where tabAt gives -1, records nothing; the release itself is
        // never swallowed for a tab bar.
        if (auto* bar = qobject_cast<QTabBar*>(widget); bar && bar->isEnabled() && bar->tabAt(pos) >= 0) {
            // A tab bar changes its selection on press; the release completes the click.
            ZAApplication::sendAction([] { return true; }, nullptr, widget);
        }
        return false;
    }

    bool m_delivering = false;
};

void installFilter()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Goes with the application object; a later application gets a filter of its own.
    static QPointer<EventFilter> filter;
    // A live filter means this application already has one, so repeated calls from enableAutoTrack
    // install nothing more.
    if (filter)
        return;
    filter = new EventFilter;
    // The filter is moved to the application's thread before it is parented, because Qt needs a
    // parent and child to share a thread; setParent ties the filter's lifetime to the application.
    filter->moveToThread(app->thread());
    filter->setParent(app);
    app->installEventFilter(filter);
}

}  // namespace

bool ZAApplication::sendAction(const std::function<bool()>& action, QObject* target, QObject* sender)
{
    // Registration happens here too, so the dispatch entry exists even if automatic tracking was
    // never enabled.
    ensureMethods();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return action ? action() : false;
    // The argument order action, target, sender is what runAction and autotrackSendAction unpack;
    // the answer is the action's bool, or false.
    return ZARuntime::objc_msgSend(app, kSendAction,
                                   {QVariant::fromValue(ZAAction{action}), QVariant::fromValue(target),
                                    QVariant::fromValue(sender)})
        .toBool();
}

namespace ZAAutoTrack {

void enableAutoTrack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ensureMethods();
        // The return values of the two page exchanges are not checked; only a failed sendAction
        // exchange is logged.
        ZAObjectSwizzle::swizzleMethod(widgetClass(), kViewWillAppear, kAutotrackViewWillAppear);
        ZAObjectSwizzle::swizzleMethod(widgetClass(), kWindowDidLoad, kAutotrackWindowWillAppear);
        ZAError error;
        if (!ZAObjectSwizzle::swizzleMethod(applicationClass(), kSendAction, kAutotrackSendAction, &error))
            ZALog(QStringLiteral("Failed to swizzle sendAction:to:forEvent: on UIAppplication. Details: %1")
                      .arg(error.localizedDescription));
        // With no application yet, qAddPreRoutine defers installFilter until a QCoreApplication is
        // constructed.
        if (!QCoreApplication::instance())
            qAddPreRoutine(installFilter);
    });
    // This runs on every call, not only the first, so enabling again after a new application
    // exists installs that application's filter; installFilter's own check prevents duplicates.
    if (QCoreApplication::instance()) {
        // The filter is installed from the main thread, either directly or by dispatching there.
        if (platform::isMainThread())
            installFilter();
        else
            platform::dispatchMain(installFilter);
    }
}

void autotrack_track(const std::function<bool()>&, QObject*, QObject* sender)
{
    CorvantisAnalyticsSDK* sdk = CorvantisAnalyticsSDK::sharedInstance();
    // Every gate returns without recording: no SDK, auto-track off, $AppClick ignored, a sender
    // that is not a widget or is ignored, or an ignored page.
    if (!sdk || !sdk->isAutoTrackEnabled() || sdk->isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppClick))
        return;
    auto* view = qobject_cast<QWidget*>(sender);
    if (!view || ZAViewAttributes::corvantisAnalyticsIgnoreView(view))
        return;

    QVariantMap properties;
    const QString viewID = ZAViewAttributes::corvantisAnalyticsViewID(view);
    if (!viewID.isNull())
        properties.insert(QStringLiteral("$element_id"), viewID);

    // The page that contains the view is preferred; the SDK's current page is the fallback when
    // the view resolves to no page.
    QObject* controller = ZAViewAttributes::corvantisAnalyticsViewController(view);
    if (!controller)
        controller = sdk->currentViewController();
    if (controller) {
        if (sdk->isViewControllerIgnored(controller))
            return;
        // $screen_name is the page's Qt class name.
        properties.insert(QStringLiteral("$screen_name"), className(controller));
    }

    const QString type = elementType(view);
    // contentFromView ends each text with '-', so chopped(1) drops only the last one: texts 'OK'
    // and 'Save' give 'OK-Save-' and then 'OK-Save'.
    auto contentOfSubviews = [&]() -> QString {
        if (hasSubviews(view)) {
            const std::optional<QString> content = ZAAutoTrackUtils::contentFromView(view);
            if (content && !content->isEmpty())
                return content->chopped(1);
        }
        return QString();
    };
    // A declared corvantisAnalyticsElementType gets this specific handling only when it uses one
    // of these names; any other non-empty type is reported as NSControl.
    if (type == QLatin1String("NSStepper")) {
        properties.insert(QStringLiteral("$element_type"), type);
        const auto* spin = qobject_cast<const QAbstractSpinBox*>(view);
        // Spin boxes report their displayed text; other steppers report their 'value' property.
        properties.insert(QStringLiteral("$element_content"), spin ? spin->text() : view->property("value").toString());
    } else if (type == QLatin1String("NSSegmentedControl")) {
        properties.insert(QStringLiteral("$element_type"), type);
        const auto* bar = qobject_cast<const QTabBar*>(view);
        const QVariant declared = view->property("selectIndex");
        // A tab bar's current index is read after the press has already changed it; otherwise the
        // declared selectIndex is used, or -1 when it is absent.
        const qint64 index = bar ? bar->currentIndex() : (declared.isValid() ? declared.toLongLong() : -1);
        // With no selection, no click is recorded at all.
        if (index < 0)
            return;
        properties.insert(QStringLiteral("$element_position"), QString::number(index));
        const QStringList labels = view->property("titleArray").toStringList();
        // Labels come from tabText for a tab bar and from titleArray otherwise; an index past the
        // end of titleArray records the position without content.
        if (bar)
            properties.insert(QStringLiteral("$element_content"), bar->tabText(int(index)));
        else if (index < labels.size())
            properties.insert(QStringLiteral("$element_content"), labels.at(index));
    } else if (type == QLatin1String("NSButton")) {
        properties.insert(QStringLiteral("$element_type"), type);
        // za_elementContent answers any QAbstractButton's text, even an empty one, so subview text
        // and the image name are reached only by declared NSButtons that lack a title property.
        if (const std::optional<QString> content = ZAViewAttributes::za_elementContent(view)) {
            properties.insert(QStringLiteral("$element_content"), *content);
        } else if (hasSubviews(view)) {
            const QString fromSubviews = contentOfSubviews();
            if (!fromSubviews.isEmpty()) {
                properties.insert(QStringLiteral("$element_content"), fromSubviews);
            } else {
                // The image name gets a '$' prefix: an image tagged 'close' gives '$close'.
                const QString name = ZAViewAttributes::corvantisAnalyticsImageName(
                    view->property("image").value<QImage>());
                if (!name.isNull())
                    properties.insert(QStringLiteral("$element_content"), QStringLiteral("$%1").arg(name));
            }
        }
    } else if (type == QLatin1String("NSSlider")) {
        properties.insert(QStringLiteral("$element_type"), type);
        const auto* slider = qobject_cast<const QAbstractSlider*>(view);
        properties.insert(QStringLiteral("$element_content"),
                          slider ? QString::number(slider->value()) : view->property("value").toString());
    } else if (!type.isEmpty()) {
        // Line edits, combo boxes and unrecognised declared types are all reported as the generic
        // NSControl.
        properties.insert(QStringLiteral("$element_type"), QStringLiteral("NSControl"));
        const QString fromSubviews = contentOfSubviews();
        if (!fromSubviews.isEmpty())
            properties.insert(QStringLiteral("$element_content"), fromSubviews);
    }

    // $element_selector is added only for heat-map pages; the view's own declared properties are
    // merged last, so they override any computed key of the same name.
    ZAAutoTrackUtils::addViewPathProperties(properties, view, qobject_cast<QWidget*>(controller));
    const QVariantMap own = ZAViewAttributes::corvantisAnalyticsViewProperties(view);
    for (auto it = own.cbegin(); it != own.cend(); ++it)
        properties.insert(it.key(), it.value());
    sdk->trackWithPropertiesWithTrackType(QStringLiteral("$AppClick"), properties, 1);
}

}  // namespace ZAAutoTrack
