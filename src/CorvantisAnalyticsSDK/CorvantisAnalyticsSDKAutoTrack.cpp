// Switches and filters of automatic tracking, and the profile operations the library forwards.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"

#include "CorvantisAnalyticsSDK/ZAAutoTrack.h"
#include "CorvantisAnalyticsSDK/ZACommonUtility.h"
#include "CorvantisAnalyticsSDK/ZAKeyChainItemWrapper.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMainWindow>
#include <QSet>

namespace {

// Class names that never produce automatic events, from the library's resource bundle; empty
// when the bundle is not part of the application.
const QSet<QString>& excludedClassNames()
{
    // The lambda runs only on the first call, and every later call returns the same set. A bundle
    // or file that appears afterwards is therefore never read.
    static const QSet<QString> names = [] {
        QSet<QString> set;
        const QString folder = platform::resources::pathForFolder(QStringLiteral("CorvantisAnalyticsSDK.bundle"));
        // A null folder path means the bundle was not found, so the set stays empty and no class
        // name is excluded.
        if (folder.isNull())
            return set;
        const QJsonDocument doc =
            QJsonDocument::fromJson(platform::resources::read(folder + QStringLiteral("/ZAExcludedClassNames.json")));
        // doc.array() is empty when the file is missing, unreadable or not a JSON array, which
        // also leaves the set empty. Entries that are not strings are skipped.
        for (const QJsonValue& v : doc.array())
            if (v.isString())
                set.insert(v.toString());
        return set;
    }();
    return names;
}

// The name is the most derived class known to Qt's meta-object system, not necessarily the C++
// type. The object must not be null.
QString classNameOf(const QObject* object) { return QString::fromLatin1(object->metaObject()->className()); }

// Gives null when the property is absent or holds something other than a QObject pointer.
QObject* objectProperty(const QObject* object, const char* name) { return object->property(name).value<QObject*>(); }

QObjectList childViewControllers(const QObject* object)
{
    // The property may hold either a QObjectList or a generic variant list, and both are accepted.
    // In the variant list, entries that do not convert to a non-null QObject are dropped.
    const QVariant value = object->property("childViewControllers");
    if (value.canConvert<QObjectList>())
        return value.value<QObjectList>();
    QObjectList out;
    for (const QVariant& v : value.toList())
        if (QObject* o = v.value<QObject*>())
            out.append(o);
    return out;
}

// The content controller of the application's main window: a "contentViewController" the window
// names, else the central view of a main window.
QObject* mainWindowContentViewController()
{
    // Only a widget application has top-level windows, so a core-only application, or none at all,
    // gives null.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    QWidget* window = nullptr;
    // The first visible QMainWindow among the top-level widgets wins. The active window is only a
    // fallback.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) {
            window = w;
            break;
        }
    }
    if (!window)
        window = QApplication::activeWindow();
    if (!window)
        return nullptr;
    const QVariant content = window->property("contentViewController");
    // A valid property wins even when it holds no object: the result is then null, and the central
    // widget is not tried.
    if (content.isValid())
        return content.value<QObject*>();
    if (auto* main = qobject_cast<QMainWindow*>(window))
        return main->centralWidget();
    // A window that is neither a content holder nor a QMainWindow is its own content.
    return window;
}

constexpr int kMaxControllerDepth = 64;

// Walks from vc to the controller on screen: through the presenting controller first, then the
// content controller, and at the root only, a lone child. Each recursion adds one to depth, so a
// chain longer than kMaxControllerDepth ends in null.
QObject* currentFrom(QObject* vc, bool isRoot, int depth)
{
    // Guards against controllers that present each other in a cycle.
    if (!vc || depth > kMaxControllerDepth)
        return nullptr;
    if (QObject* presenting = objectProperty(vc, "presentingViewController"))
        vc = currentFrom(presenting, false, depth + 1);
    if (!vc)
        return nullptr;
    const QVariant content = vc->property("contentViewController");
    if (content.isValid()) {
        QObject* inner = content.value<QObject*>();
        return inner ? currentFrom(inner, false, depth + 1) : nullptr;
    }
    if (isRoot) {
        // Only the root descends into children, and only when there is exactly one. Example: a
        // root with one child C and no presenter or content returns the walk from C. With two
        // children it returns the root itself.
        const QObjectList children = childViewControllers(vc);
        if (children.size() == 1)
            return currentFrom(children.first(), false, depth + 1);
    }
    return vc;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Switches

void CorvantisAnalyticsSDK::enableAutoTrack() { enableAutoTrack(11); }

void CorvantisAnalyticsSDK::enableAutoTrack(qint64 eventType)
{
    // Auto-track hooks are re-armed only when the mask actually changes, and a mask of 0 turns the
    // local switch off. The launch flag and start events below are handled on every call.
    if (eventType != m_autoTrackEventType) {
        m_autoTrackEventType = eventType;
        m_autoTrack = eventType != 0;
        _enableAutoTrack();
    }
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    bool firstTime = false;
    // The flag is persisted, so firstTime is true only when the defaults have never recorded a
    // launch.
    if (!defaults.boolForKey(QStringLiteral("HasLaunchedOnce"))) {
        defaults.setObject(QStringLiteral("HasLaunchedOnce"), true);
        defaults.synchronize();
        firstTime = true;
    }
    // Start events fire at most once per object, however often auto-track is enabled.
    if (m_firstAutoTrackDone)
        return;
    m_firstAutoTrackDone = true;
    const QVariantMap properties{{QStringLiteral("$resume_from_background"), appRelaunched()},
                                 {QStringLiteral("$is_first_time"), firstTime}};
    // A passive launch records only the passive start. It never arms the $AppEnd timer.
    if (isLaunchedPassively()) {
        if (!isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppStart))
            trackWithPropertiesWithTrackType(QStringLiteral("$AppStartPassively"), properties, 1);
        return;
    }
    if (!isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppStart))
        trackWithPropertiesWithTrackType(QStringLiteral("$AppStart"), properties, 1);
    if (!isAutoTrackEventTypeIgnored(CorvantisAnalyticsEventTypeAppEnd))
        trackTimerWithTimeUnit(QStringLiteral("$AppEnd"), CorvantisAnalyticsTimeUnitSeconds);
}

void CorvantisAnalyticsSDK::_enableAutoTrack() { ZAAutoTrack::enableAutoTrack(); }

bool CorvantisAnalyticsSDK::isAutoTrackEnabled() const
{
    // Remote configuration takes precedence. disableSDK turns everything off, and an autoTrackMode
    // of -1 leaves the decision to the local switch. Any other mode enables tracking unless it is
    // 0.
    const auto config = remoteConfig();
    if (config->disableSDK)
        return false;
    if (config->autoTrackMode == -1)
        return m_autoTrack;
    return config->autoTrackMode != 0;
}

bool CorvantisAnalyticsSDK::isAutoTrackEventTypeIgnored(qint64 eventType) const
{
    const auto config = remoteConfig();
    if (config->disableSDK)
        return true;
    // The same precedence applies, tested bitwise. Example: with remote mode 3 and eventType 4, 4
    // & 3 is 0, so the type is ignored. With mode -1, the local mask m_autoTrackEventType is
    // tested instead.
    if (config->autoTrackMode == -1)
        return !(eventType & m_autoTrackEventType);
    if (config->autoTrackMode == 0)
        return true;
    return !(eventType & config->autoTrackMode);
}

// XOR toggles the bits rather than clearing them. Example: mask 3 with eventType 1 gives 2, and a
// second call with 1 gives 3 again.
void CorvantisAnalyticsSDK::ignoreAutoTrackEventType(qint64 eventType) { m_autoTrackEventType ^= eventType; }

// ---------------------------------------------------------------------------------------------
// Filters

void CorvantisAnalyticsSDK::ignoreViewType(const QString& aClass) { m_ignoredViewTypeList.append(aClass); }

bool CorvantisAnalyticsSDK::isViewTypeIgnored(const QString& aClass) const
{
    // This is an exact, case-sensitive match. ignoreViewType appends without checking, so
    // duplicates may exist but do not change the answer.
    return m_ignoredViewTypeList.contains(aClass);
}

bool CorvantisAnalyticsSDK::isViewControllerIgnored(const QObject* viewController) const
{
    // A null controller is never ignored.
    return viewController && isViewControllerStringIgnored(classNameOf(viewController));
}

bool CorvantisAnalyticsSDK::isViewControllerStringIgnored(const QString& viewControllerString) const
{
    return !m_ignoredViewControllers.isEmpty() && m_ignoredViewControllers.contains(viewControllerString);
}

void CorvantisAnalyticsSDK::enableHeatMap() { m_heatMap = true; }

bool CorvantisAnalyticsSDK::isHeatMapEnabled() const { return m_heatMap; }

void CorvantisAnalyticsSDK::addHeatMapViewControllers(const QStringList& controllers)
{
    if (controllers.isEmpty())
        return;
    // Merging through a set drops duplicates, but the stored list then follows the set's iteration
    // order rather than insertion order.
    QSet<QString> all(m_heatMapViewControllers.cbegin(), m_heatMapViewControllers.cend());
    all.unite(QSet<QString>(controllers.cbegin(), controllers.cend()));
    m_heatMapViewControllers = QStringList(all.cbegin(), all.cend());
}

bool CorvantisAnalyticsSDK::isHeatMapViewController(const QObject* viewController) const
{
    if (!viewController)
        return false;
    // An empty list admits every controller for heat maps. Once any name is added, only listed
    // class names qualify.
    if (m_heatMapViewControllers.isEmpty())
        return true;
    return m_heatMapViewControllers.contains(classNameOf(viewController));
}

bool CorvantisAnalyticsSDK::shouldTrackClassName(const QString& className) const
{
    // The result depends on the bundle's exclusion list. Without the bundle, every class name is
    // tracked.
    return !excludedClassNames().contains(className);
}

QObject* CorvantisAnalyticsSDK::currentViewController()
{
    QObject* result = nullptr;
    // result is captured by reference, so the returned value is only set if the block has run by
    // the time safelyRunOnMainThreadSync returns.
    safelyRunOnMainThreadSync([this, &result] {
        if (QObject* content = mainWindowContentViewController())
            result = getCurrentVCFrom(content, true);
    });
    return result;
}

QObject* CorvantisAnalyticsSDK::getCurrentVCFrom(QObject* vc, bool isRoot) { return currentFrom(vc, isRoot, 0); }

QString CorvantisAnalyticsSDK::getLastScreenUrl() const { return referrerScreenUrl(); }

QVariantMap CorvantisAnalyticsSDK::getLastScreenTrackProperties() const { return lastScreenTrackProperties(); }

QStringList CorvantisAnalyticsSDK::ignoredViewControllers() const { return m_ignoredViewControllers; }

QStringList CorvantisAnalyticsSDK::heatMapViewControllers() const { return m_heatMapViewControllers; }

// ---------------------------------------------------------------------------------------------
// Profiles

CorvantisAnalyticsPeople* CorvantisAnalyticsSDK::people() const
{
    // The lock covers only reading the pointer. m_people keeps ownership, and the returned raw
    // pointer is used after the lock is released.
    std::lock_guard lock(m_lock);
    return m_people.get();
}

void CorvantisAnalyticsSDK::set(const QVariantMap& profileDict) { people()->set(profileDict); }
void CorvantisAnalyticsSDK::setTo(const QString& profile, const QVariant& content) { people()->setTo(profile, content); }
void CorvantisAnalyticsSDK::setOnce(const QVariantMap& profileDict) { people()->setOnce(profileDict); }
void CorvantisAnalyticsSDK::setOnceTo(const QString& profile, const QVariant& content)
{
    people()->setOnceTo(profile, content);
}
void CorvantisAnalyticsSDK::unset(const QString& profile) { people()->unset(profile); }
void CorvantisAnalyticsSDK::increment(const QVariantMap& profileDict) { people()->increment(profileDict); }
void CorvantisAnalyticsSDK::incrementBy(const QString& profile, const QVariant& amount)
{
    people()->incrementBy(profile, amount);
}
void CorvantisAnalyticsSDK::append(const QString& profile, const QVariant& content)
{
    // Content that is neither a set nor an array is dropped without a call.
    if (CorvantisAnalyticsPeople::isSetOrArray(content))
        people()->append(profile, content);
}
void CorvantisAnalyticsSDK::deleteUser() { people()->deleteUser(); }

void CorvantisAnalyticsSDK::profilePushKey(const QString& pushKey, const QString& pushId)
{
    // Nothing is sent when either the key or the id is empty.
    if (pushKey.isEmpty() || pushId.isEmpty())
        return;
    const QString best = getBestId();
    // The stored pair is tied to the current best id. Example: for best id u1, key k and id 42,
    // the entry za_u1_k holds u1_42, so a repeat call returns early. A different best id gives a
    // new key and sends the id again.
    const QString key = QStringLiteral("za_%1_%2").arg(best, pushKey);
    const QString value = QStringLiteral("%1_%2").arg(best, pushId);
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    if (defaults.stringForKey(key) == value)
        return;
    set({{pushKey, pushId}});
    // The value is remembered only after set() has been called, so a run that stops between the
    // two steps sends the id again next time.
    defaults.setObject(key, value);
    defaults.synchronize();
}

// ---------------------------------------------------------------------------------------------
// Keychain

void CorvantisAnalyticsSDK::clearKeychainData()
{
    const QString service = ZAKeyChainItemWrapper::udidService();
    // All three accounts are removed from the same UDID service.
    ZAKeyChainItemWrapper::deletePasswordWithAccount(ZAKeyChainItemWrapper::udidAccount(), service);
    ZAKeyChainItemWrapper::deletePasswordWithAccount(ZAKeyChainItemWrapper::installAccount(), service);
    ZAKeyChainItemWrapper::deletePasswordWithAccount(ZAKeyChainItemWrapper::installDisableCallbackAccount(), service);
}
