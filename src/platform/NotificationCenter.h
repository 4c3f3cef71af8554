#pragma once
// Named notifications with an object and a user-info map, delivered on the main thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();

    // When context is given the observer goes away with it.
    Token addObserver(const QString& name, QObject* context, Handler handler);
    void removeObserver(Token token);
    void removeObservers(QObject* context);

    // Delivered at once on the main thread; from any other thread it is queued to the main thread.
    void postNotification(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

private:
    struct Observer {
        Token token;
        QString name;
        bool hasContext;
        QPointer<QObject> context;
        Handler handler;
    };
    void deliver(const Notification& n);

    std::mutex m_mutex;
    std::vector<Observer> m_observers;
    Token m_next = 1;
};

}  // namespace platform
