#pragma once
// One running client per user and data folder. The first start listens on a local socket in
// $XDG_RUNTIME_DIR (owner-only); a later start hands over to it, so that the running client brings
// its window forward, and then ends. Only a peer of the same user is heard.
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,     // this process listens: it is the running client
        HandedOver,  // another client runs and was told to show itself: end this process
        Alone,       // no socket could be used: run without the hand-over
    };

    // The socket of the current data root, in $XDG_RUNTIME_DIR when that is a folder of this user
    // that nobody else may write to, else in the data root's own temporary folder.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Listens, or hands over to the client that listens. Call once, before any window shows.
    Role start();
    QString socketPath() const { return m_socketPath; }

    // Whether the peer of a local socket runs as this user: nobody else is listened to.
    static bool peerIsThisUser(const QLocalSocket* socket);

signals:
    // A later start asked this client to show itself.
    void activationRequested();

private:
    bool handOver();
    bool listen();
    void accept();
    void read(QLocalSocket* socket);

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

}  // namespace app
