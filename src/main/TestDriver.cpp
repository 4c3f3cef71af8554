#include "main/TestDriver.h"

#include "app/AppDelegate.h"
#include "app/AppWorkspace.h"
#include "app/SingleInstance.h"
#include "app/VLMainWindow.h"
#include "connection/ConnectView.h"
#include "core/CoreHooks.h"
#include "core/account/UserViewModel.h"
#include "main/LaunchReports.h"
#include "platform/NotificationCenter.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"
#include "ui/VLSelectItem.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestkeyboard.h>
#include <QtTest/qtestmouse.h>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace velmo {

namespace {

constexpr qint64 kMaxRequestBytes = 64 * 1024;

QList<QWidget*> named(const QString& name, QWidget* inside)
{
    QList<QWidget*> out;
    if (inside) {
        out = inside->findChildren<QWidget*>(name);
    } else {
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == name)
                out << w;
    }
    return out;
}

// Every widget at a path.
QList<QWidget*> findAll(const QString& path)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    QList<QWidget*> level = named(parts.first(), nullptr);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QList<QWidget*> next;
        for (QWidget* w : level)
            next << named(parts.at(i), w);
        level = next;
    }
    return level;
}

// The widget at a path; a visible one wins over a hidden one of the same path.
QWidget* find(const QString& path)
{
    const QList<QWidget*> level = findAll(path);
    for (QWidget* w : level)
        if (w->isVisible())
            return w;
    return level.value(0);
}

QString textOf(QWidget* w)
{
    if (auto* label = qobject_cast<VLCustomLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<VLCustomButton*>(w))
        return button->title();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return w->property("text").toString();
}

// "name (Class)", and the window it is in when that is not itself.
QString describe(const QWidget* w)
{
    QString text = QStringLiteral("%1 (%2)").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()));
    if (!w->isWindow())
        text += QStringLiteral(" in ") + describe(w->window());
    return text;
}

// Windows a pointer passes through.
bool takesNoPointer(const QWidget* window)
{
    return window->windowType() == Qt::ToolTip || window->windowFlags().testFlag(Qt::WindowTransparentForInput) ||
           window->testAttribute(Qt::WA_TransparentForMouseEvents);
}

// Whether a modal box keeps the pointer and the keys from this window.
bool blockedBy(const QWidget* window, const QWidget* modal)
{
    const auto ownedBy = [](const QWidget* w, const QWidget* owner) {
        for (; w; w = w->parentWidget())
            if (w == owner)
                return true;
        return false;
    };
    if (ownedBy(window, modal))
        return false;
    if (modal->windowModality() == Qt::WindowModal)
        return modal->parentWidget() && ownedBy(modal->parentWidget(), window);
    return true;
}

QJsonObject failure(const QString& error) { return {{"ok", false}, {"error", error}}; }

// The visible widgets of a class (the class or one derived from it), in creation order.
QList<QWidget*> visibleOfClass(const QString& className)
{
    QList<QWidget*> out;
    const QByteArray name = className.toLatin1();
    for (QWidget* w : QApplication::allWidgets())
        if (w->isVisible() && !name.isEmpty() && w->inherits(name.constData()))
            out << w;
    return out;
}

// A visible widget named `name` inside `root` (root itself when the name is empty).
QWidget* visibleChild(QWidget* root, const QString& name)
{
    if (name.isEmpty())
        return root;
    for (QWidget* w : root->findChildren<QWidget*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

}  // namespace

// The order in which the application brought its windows forward: a window shown, raised or
// activated goes on top, as on a display. The offscreen platform keeps no order of its own.
// The application never lowers a window, so each change of order is taken for a raise.
class WindowStack : public QObject {
public:
    explicit WindowStack(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

    // The windows on screen, bottom first.
    QList<QWidget*> order() const
    {
        QList<QWidget*> shown;
        // Windows raised before the driver watched lie beneath the rest.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!m_order.contains(w))
                shown << w;
        for (const QPointer<QWidget>& w : m_order)
            if (w)
                shown << w;
        shown.removeIf([](const QWidget* w) { return !w->isVisible() || w->isMinimized(); });
        // The window manager keeps windows that stay on top above the rest, and pop-ups above all.
        const auto layer = [](const QWidget* w) {
            if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
                return 2;
            return w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? 1 : 0;
        };
        std::stable_sort(shown.begin(), shown.end(), [&](QWidget* a, QWidget* b) { return layer(a) < layer(b); });
        return shown;
    }

    // The window a pointer at this point of the screen meets first.
    QWidget* windowAt(const QPoint& global) const
    {
        const QList<QWidget*> windows = order();
        for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
            QWidget* w = *it;
            const QRect area = w->geometry();
            if (takesNoPointer(w) || !area.contains(global))
                continue;
            if (!w->mask().isEmpty() && !w->mask().contains(global - area.topLeft()))
                continue;
            return w;
        }
        return nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WindowActivate:
        case QEvent::ZOrderChange:
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
                auto* w = static_cast<QWidget*>(watched);
                m_order.removeIf([w](const QPointer<QWidget>& p) { return !p || p == w; });
                m_order.append(w);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> m_order;
};

TestDriver* TestDriver::startFromEnvironment(AppDelegate& delegate)
{
    const QString path = qEnvironmentVariable("VELMO_TEST_DRIVER");
    if (path.isEmpty())
        return nullptr;
    auto* driver = new TestDriver(delegate, qApp);
    if (!driver->listen(path)) {
        qWarning("test driver: cannot listen on %s", qPrintable(path));
        delete driver;
        return nullptr;
    }
    return driver;
}

TestDriver::TestDriver(AppDelegate& delegate, QObject* parent)
    : QObject(parent), m_delegate(delegate), m_stack(new WindowStack(this))
{
    app::setUrlOpener([this](const QUrl& url) {
        m_opened << url.toString();
        return true;
    });
    platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("SkipViewAction"), this, [this](const platform::Notification& n) {
            m_skips.append(QJsonObject::fromVariantMap(n.object.toMap()));
        });
}

bool TestDriver::listen(const QString& path)
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    connect(m_server, &QLocalServer::newConnection, this, &TestDriver::accept);
    return m_server->listen(path);
}

void TestDriver::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!app::SingleInstance::peerIsThisUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    }
}

void TestDriver::read(QLocalSocket* socket)
{
    while (socket->canReadLine()) {
        const QJsonDocument doc = QJsonDocument::fromJson(socket->readLine(kMaxRequestBytes));
        const QJsonObject answer = doc.isObject() ? handle(doc.object()) : failure(QStringLiteral("not a JSON object"));
        socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
    }
    if (socket->bytesAvailable() > kMaxRequestBytes)
        socket->abort();
}

QString TestDriver::clickAt(QWidget* target, bool nearby)
{
    if (!target->isVisible())
        return describe(target) + QStringLiteral(" is not visible");
    return pointerAt(target, target->mapToGlobal(target->rect().center()), nearby);
}

// The pointer pressed and released at a point of the screen, meant for `target`. With `nearby`,
// whatever is laid over the target inside its parent may take the click (a button over its label).
QString TestDriver::pointerAt(QWidget* target, const QPoint& global, bool nearby)
{
    const QString where = QStringLiteral(" at (%1, %2)").arg(global.x()).arg(global.y());
    if (!QGuiApplication::screenAt(global))
        return describe(target) + QStringLiteral(" is off the screen") + where;
    QWidget* window = m_stack->windowAt(global);
    if (!window)
        return QStringLiteral("no window") + where;
    if (window != target->window())
        return describe(target) + QStringLiteral(" is covered by the window ") + describe(window) + where;
    QWidget* hit = window->childAt(window->mapFromGlobal(global));
    if (!hit)
        hit = window;
    bool reached = hit == target || target->isAncestorOf(hit);
    if (!reached && hit->isAncestorOf(target)) {
        // The click falls through the target to what holds it only when the target lets it.
        for (const QWidget* w = target; w && w != hit && !reached; w = w->parentWidget())
            reached = w->testAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (!reached && nearby && target->parentWidget())
        reached = target->parentWidget()->isAncestorOf(hit);
    if (!reached) {
        // Named by the layer it belongs to: the part of the hit widget's chain beside the target's.
        QWidget* layer = hit;
        while (layer->parentWidget() && !layer->parentWidget()->isAncestorOf(target) && !layer->parentWidget()->isWindow())
            layer = layer->parentWidget();
        QString cover = describe(hit);
        if (layer != hit)
            cover += QStringLiteral(", part of ") + describe(layer);
        return describe(target) + QStringLiteral(" is covered by ") + cover + where;
    }
    if (!target->isEnabled())
        return describe(target) + QStringLiteral(" is disabled");
    if (QWidget* modal = QApplication::activeModalWidget(); modal && blockedBy(window, modal))
        return describe(target) + QStringLiteral(" is blocked by the modal ") + describe(modal);
    if (m_probe) {
        m_probed = {describe(target), QRect(target->mapToGlobal(QPoint(0, 0)), target->size())};
        return {};
    }

    // The window manager brings a clicked window forward and gives it the keyboard.
    if (window->windowType() != Qt::Popup && !window->isActiveWindow()) {
        window->raise();
        window->activateWindow();
        QCoreApplication::processEvents();
    }
    QWindow* handle = window->windowHandle();
    if (!handle)
        return describe(window) + QStringLiteral(" has no window on the display");
    const QPoint local = handle->mapFromGlobal(global);
    QTest::mouseMove(handle, local);
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, local);
    return {};
}

// A click into the field, all its text selected by the keyboard and the text typed over it, each
// key to the window that has the keyboard.
QString TestDriver::type(QWidget* w, const QString& text)
{
    QPointer<QLineEdit> field = qobject_cast<QLineEdit*>(w);
    if (!field)
        return describe(w) + QStringLiteral(" is no text field");
    if (const QString error = clickAt(field); !error.isEmpty() || m_probe)
        return error;
    if (!field)
        return QStringLiteral("the field went away when clicked");
    if (QApplication::focusWidget() != field) {
        const QWidget* focus = QApplication::focusWidget();
        return describe(field) + QStringLiteral(" took no focus; it is at ") +
               (focus ? describe(focus) : QStringLiteral("nothing"));
    }
    const auto key = [](int code, const QString& shows, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (QWindow* window = QGuiApplication::focusWindow())
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key(code), shows, modifiers);
    };
    key(Qt::Key_A, QString(), Qt::ControlModifier);
    if (text.isEmpty())
        key(Qt::Key_Backspace, QString());
    for (const QChar ch : text) {
        if (!field || QApplication::focusWidget() != field)
            return QStringLiteral("the field lost the focus while typing");
        // Printable ASCII keys carry the code of their capital.
        key(ch.unicode() < 0x7f ? ch.toUpper().unicode() : 0, QString(ch));
    }
    if (!field || field->text() != text)
        return QStringLiteral("the field reads %1, not %2").arg(field ? field->text() : QString(), text);
    return {};
}

// The menu opened as a user opens it (its button in the window, or the tray icon), then its entry
// clicked.
QString TestDriver::trigger(const QString& name)
{
    QMenu* menu = m_delegate.mainMenu();
    QAction* action = nullptr;
    for (QAction* a : menu ? menu->actions() : QList<QAction*>())
        if (!name.isEmpty() && a->objectName() == name)
            action = a;
    if (!action)
        return QStringLiteral("no menu entry ") + name;
    if (m_probe && (!action->isVisible() || !action->isEnabled()))
        return QStringLiteral("the menu entry %1 is hidden or disabled").arg(name);
    if (!menu->isVisible()) {
        QWidget* button = m_delegate.mainWC() && m_delegate.mainWC()->menuInWindow()
                              ? m_delegate.mainWC()->findChild<QWidget*>(QStringLiteral("statusMenuButton"))
                              : nullptr;
        if (button) {
            if (const QString error = clickAt(button); !error.isEmpty())
                return QStringLiteral("the menu cannot be opened: ") + error;
            if (m_probe)
                return {};
        } else if (m_probe && m_delegate.item()) {
            // The tray's icon has no place on this screen to watch.
            return {};
        } else if (QSystemTrayIcon* tray = m_delegate.item()) {
            emit tray->activated(QSystemTrayIcon::Trigger);
        } else {
            return QStringLiteral("the menu has no place to open from");
        }
    }
    if (!menu->isVisible())
        return QStringLiteral("the menu did not open");
    if (!action->isVisible() || !action->isEnabled())
        return QStringLiteral("the menu entry %1 is hidden or disabled").arg(name);
    return pointerAt(menu, menu->mapToGlobal(menu->actionGeometry(action).center()), false);
}

// A window closed as a user closes it: its own close button where it draws one, else the window
// manager's.
QString TestDriver::closeWindow(QWidget* window)
{
    if (!window->isWindow())
        return describe(window) + QStringLiteral(" is no window; only a window is closed");
    if (!window->isVisible())
        return describe(window) + QStringLiteral(" is not visible");
    if (QWidget* own = visibleChild(window, QStringLiteral("closeButton")))
        return clickAt(own);
    if (QWidget* modal = QApplication::activeModalWidget(); modal && blockedBy(window, modal))
        return describe(window) + QStringLiteral(" is blocked by the modal ") + describe(modal);
    QWindow* handle = window->windowHandle();
    if (!handle)
        return describe(window) + QStringLiteral(" has no window on the display");
    if (m_probe) {
        m_probed = {describe(window), window->geometry()};
        return {};
    }
    // The window system's close reaches the window as a spontaneous close, as the manager's does.
    QCloseEvent close;
    QCoreApplication::sendEvent(handle, &close);
    return {};
}

// The screen as a display shows it: the windows drawn bottom first at their places.
QImage TestDriver::screen() const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        return grabScreen();
    const QRect area = screen->geometry();
    QImage canvas(area.size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    for (QWidget* w : m_stack->order()) {
        const QPoint at = w->geometry().topLeft() - area.topLeft();
        painter.save();
        if (!w->mask().isEmpty())
            painter.setClipRegion(w->mask().translated(at));
        painter.drawPixmap(at, w->grab());
        painter.restore();
    }
    return canvas;
}

QJsonObject TestDriver::acted(const QString& error) const
{
    if (!error.isEmpty())
        return failure(error);
    if (!m_probe)
        return {{"ok", true}};
    const QRect& g = m_probed.rect;
    return {{"ok", true}, {"target", m_probed.target}, {"rect", QJsonArray{g.x(), g.y(), g.width(), g.height()}}};
}

QJsonObject TestDriver::handle(const QJsonObject& request)
{
    const QString op = request.value("op").toString();
    const QString path = request.value("path").toString();
    static const QStringList acts = {"click", "clickText", "clickIn", "type", "close", "trigger", "tab"};
    m_probe = request.value("probe").toBool();
    m_probed = {};
    if (m_probe && !acts.contains(op))
        return failure(QStringLiteral("only a user's action is probed, not ") + op);

    if (op == "windows") {
        QJsonArray windows;
        // Minimised windows first, then the others in their order on screen.
        QList<QWidget*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isMinimized())
                shown << w;
        shown << m_stack->order();
        for (QWidget* w : shown)
            windows.append(QJsonObject{{"name", w->objectName()},
                                       {"class", QString::fromLatin1(w->metaObject()->className())},
                                       {"minimized", w->isMinimized()}});
        const QWidget* active = QApplication::activeWindow();
        return {{"ok", true}, {"windows", windows}, {"active", active ? active->objectName() : QString()}};
    }
    if (op == "menu") {
        QMenu* menu = m_delegate.mainMenu();
        QJsonObject answer{{"ok", true},
                           {"present", menu != nullptr},
                           {"tray", m_delegate.item() != nullptr},
                           {"inWindow", m_delegate.mainWC() && m_delegate.mainWC()->menuInWindow()}};
        if (menu) {
            QJsonArray items;
            for (QAction* a : menu->actions())
                items.append(QJsonObject{{"name", a->objectName()},
                                         {"text", a->text()},
                                         {"separator", a->isSeparator()},
                                         {"checkable", a->isCheckable()},
                                         {"checked", a->isChecked()}});
            answer.insert("items", items);
            answer.insert("width", menu->sizeHint().width());
        }
        return answer;
    }
    if (op == "trigger") {
        const QString error = trigger(request.value("name").toString());
        return acted(error);
    }
    if (op == "link") {
        const QString url = request.value("url").toString();
        if (!url.startsWith(QStringLiteral("//")))
            return failure(QStringLiteral("not an in-app link: ") + url);
        CoreHooks::shared().skipInAppWithUrl(url);
        return {{"ok", true}};
    }
    // Widgets by class, for pages and prompt boxes that carry no object name of their own.
    if (op == "widgets") {
        QJsonArray widgets;
        for (QWidget* w : visibleOfClass(request.value("class").toString())) {
            const QRect g(w->mapTo(w->window(), QPoint(0, 0)), w->size());
            QJsonObject entry{{"class", QString::fromLatin1(w->metaObject()->className())},
                              {"name", w->objectName()},
                              {"window", w->window()->objectName()},
                              {"text", textOf(w)},
                              {"geometry", QJsonArray{g.x(), g.y(), g.width(), g.height()}}};
            if (auto* segments = qobject_cast<VLCustomSegmentControl*>(w))
                entry.insert("selectIndex", qint64(segments->selectIndex()));
            widgets.append(entry);
        }
        return {{"ok", true}, {"widgets", widgets}};
    }
    // The left bar's tabs carry no names of their own: 0 home, 1 VIP, 2 Mine.
    if (op == "tab") {
        VLMainWindow* main = m_delegate.mainWC();
        auto* tabs = main ? main->findChild<VLSelectItem*>(QStringLiteral("itemBtnView")) : nullptr;
        QWidget* tab = tabs ? tabs->itemButton(request.value("index").toInt()) : nullptr;
        if (!tab)
            return failure(QStringLiteral("no tab ") + QString::number(request.value("index").toInt()));
        const QString error = clickAt(tab);
        return acted(error);
    }
    if (op == "clickIn") {
        const QString className = request.value("class").toString();
        const QString name = request.value("name").toString();
        for (QWidget* root : visibleOfClass(className))
            if (QWidget* w = visibleChild(root, name)) {
                const QString error = clickAt(w);
                return acted(error);
            }
        return failure(QStringLiteral("no visible %1 in a %2").arg(name, className));
    }
    // Whether the app-wide account holds a session (the device guest's or a user's).
    if (op == "signedIn")
        return {{"ok", true}, {"signedIn", UserViewModel::sharedBaseViewModel().isLogin()}};
    if (op == "skips")
        return {{"ok", true}, {"skips", m_skips}};
    if (op == "alerts") {
        // The titles of the alerts on screen.
        QJsonArray titles;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* alert = qobject_cast<VLCustomAlert*>(w); alert && alert->isVisible())
                titles.append(alert->title());
        return {{"ok", true}, {"titles", titles}};
    }
    if (op == "opened")
        return {{"ok", true}, {"urls", QJsonArray::fromStringList(m_opened)}};
    if (op == "quit") {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return {{"ok", true}};
    }
    if (op == "grab" && path.isEmpty()) {
        const QString file = request.value("file").toString();
        return {{"ok", !file.isEmpty() && screen().save(file, "PNG")}};
    }

    if (op == "texts") {
        // The texts of the visible widgets at the path, in the order they were made.
        QJsonArray texts;
        for (QWidget* w : findAll(path))
            if (w->isVisible())
                texts.append(textOf(w));
        return {{"ok", true}, {"texts", texts}};
    }
    // A click where the visible widget that shows the text is (of those at the path, or of all):
    // whatever is laid over the text inside its parent takes it (a button over its label), for
    // controls that carry no name.
    if (op == "clickText") {
        const QString text = request.value("text").toString();
        const QList<QWidget*> candidates = path.isEmpty() ? QApplication::allWidgets() : findAll(path);
        for (QWidget* shown : candidates) {
            if (text.isEmpty() || !shown->isVisible() || textOf(shown) != text)
                continue;
            const QString error = clickAt(shown, true);
            return acted(error);
        }
        return failure(QStringLiteral("nothing visible at %1 shows %2").arg(path, text));
    }

    QWidget* w = find(path);
    if (op == "find") {
        QJsonObject answer{{"ok", true}, {"found", w != nullptr}};
        if (w) {
            const QRect g = w->geometry();
            answer.insert("class", QString::fromLatin1(w->metaObject()->className()));
            answer.insert("visible", w->isVisible());
            answer.insert("geometry", QJsonArray{g.x(), g.y(), g.width(), g.height()});
            // The connect button takes clicks only in some of its states.
            if (auto* button = qobject_cast<ConnectView*>(w))
                answer.insert("clickable", button->isClickable());
        }
        return answer;
    }
    if (!w)
        return failure(QStringLiteral("no widget at ") + path);
    if (op == "click") {
        // A point of the widget's own where it is given ("x", "y"), else its middle.
        const QString error = request.contains("x")
                                  ? (w->isVisible() ? pointerAt(w, w->mapToGlobal(QPoint(request.value("x").toInt(),
                                                                                          request.value("y").toInt())),
                                                                false)
                                                    : describe(w) + QStringLiteral(" is not visible"))
                                  : clickAt(w);
        return acted(error);
    }
    if (op == "text")
        return {{"ok", true}, {"text", textOf(w)}};
    if (op == "type") {
        const QString error = type(w, request.value("text").toString());
        return acted(error);
    }
    if (op == "grab") {
        const QString file = request.value("file").toString();
        return {{"ok", !file.isEmpty() && w->grab().save(file, "PNG")}};
    }
    if (op == "hide") {
        w->hide();
        return {{"ok", true}};
    }
    if (op == "show") {
        w->show();
        return {{"ok", true}};
    }
    if (op == "close") {
        const QString error = closeWindow(w);
        return acted(error);
    }
    return failure(QStringLiteral("unknown op ") + op);
}

}  // namespace velmo
