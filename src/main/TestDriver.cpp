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

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QWidget>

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

void click(QWidget* w)
{
    const QPointF local = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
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

TestDriver::TestDriver(AppDelegate& delegate, QObject* parent) : QObject(parent), m_delegate(delegate)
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

QJsonObject TestDriver::handle(const QJsonObject& request)
{
    const QString op = request.value("op").toString();
    const QString path = request.value("path").toString();

    if (op == "windows") {
        QJsonArray windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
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
        QMenu* menu = m_delegate.mainMenu();
        const QString name = request.value("name").toString();
        for (QAction* a : menu ? menu->actions() : QList<QAction*>())
            if (!name.isEmpty() && a->objectName() == name) {
                a->trigger();
                return {{"ok", true}};
            }
        return failure(QStringLiteral("no menu entry ") + name);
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
    if (op == "clickIn") {
        const QString className = request.value("class").toString();
        const QString name = request.value("name").toString();
        for (QWidget* root : visibleOfClass(className))
            if (QWidget* w = visibleChild(root, name)) {
                click(w);
                return {{"ok", true}};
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
        return {{"ok", !file.isEmpty() && grabScreen().save(file, "PNG")}};
    }

    if (op == "texts") {
        // The texts of the visible widgets at the path, in the order they were made.
        QJsonArray texts;
        for (QWidget* w : findAll(path))
            if (w->isVisible())
                texts.append(textOf(w));
        return {{"ok", true}, {"texts", texts}};
    }
    // Of the widgets at the path, the visible one that shows the text is clicked. With no path, a
    // click lands where a visible text shows, on whatever is topmost there (a button laid over its
    // label takes it), for controls that carry no name.
    if (op == "clickText") {
        const QString text = request.value("text").toString();
        const QList<QWidget*> candidates = path.isEmpty() ? QApplication::allWidgets() : findAll(path);
        for (QWidget* shown : candidates) {
            if (text.isEmpty() || !shown->isVisible() || textOf(shown) != text)
                continue;
            QWidget* target = shown;
            if (path.isEmpty()) {
                QWidget* window = shown->window();
                if (QWidget* top = window->childAt(shown->mapTo(window, shown->rect().center())))
                    target = top;
            }
            click(target);
            return {{"ok", true}};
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
        if (!w->isVisible())
            return failure(path + QStringLiteral(" is not visible"));
        click(w);
        return {{"ok", true}};
    }
    if (op == "text")
        return {{"ok", true}, {"text", textOf(w)}};
    // Types into a text field key by key, as a user does, so that it reacts as to a user.
    if (op == "type") {
        auto* field = qobject_cast<QLineEdit*>(w);
        if (!field || !w->isVisible())
            return failure(path + QStringLiteral(" is no visible text field"));
        field->setFocus();
        field->selectAll();
        const QString text = request.value("text").toString();
        for (const QChar ch : text) {
            // Printable ASCII keys carry the code of their capital.
            const int key = ch.unicode() < 0x7f ? ch.toUpper().unicode() : 0;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &release);
        }
        return {{"ok", field->text() == text}};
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
    if (op == "close")
        return {{"ok", w->close()}};
    return failure(QStringLiteral("unknown op ") + op);
}

}  // namespace velmo
