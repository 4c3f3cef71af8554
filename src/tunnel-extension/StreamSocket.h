#pragma once
// A non-blocking TCP socket on Qt's event loop with no buffering of its own on the way in: the
// relay reads straight from the kernel and stops reading while the other side is full. Qt's
// own socket classes cost a dozen extra system calls per connection (option and address
// queries, a second connect, a byte count before every read), which is most of the difference
// to a C client on loopback; this one makes only the calls the data needs.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>

namespace tunnel {

class StreamSocket : public QObject {
    Q_OBJECT
public:
    // Adopts a connected descriptor, or none (then connectTo).
    explicit StreamSocket(QObject* parent, int fd = -1);
    ~StreamSocket() override;

    // Emits connected() or failed() later.
    void connectTo(const QHostAddress& address, quint16 port);
    bool isConnected() const { return m_connected; }

    // Up to max bytes that have arrived; empty when none has (the peer's end or an error is
    // then told by atEnd()).
    QByteArray read(qint64 max);
    bool atEnd() const { return m_eof; }
    // The end came from an error (a reset), not from the peer's orderly end of sending.
    bool endedByError() const { return m_eof && !m_error.isEmpty(); }
    // Whether readable() fires: off while the reader cannot take more.
    void setReading(bool on);

    // Writes what the kernel takes now and keeps the rest; false once the socket is broken.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    qint64 bytesToWrite() const { return m_out.size() - m_outAt; }

    // Closes once what is queued has been written; closed() follows.
    void closeWhenWritten();
    // Ends the writing direction once what is queued has been written; reading goes on.
    void shutdownWhenWritten();
    // Closes now, dropping what is queued.
    void abort();
    // Closes now with a reset, so that the peer cannot take the end for a whole transfer.
    void reset();
    bool isClosed() const { return m_fd < 0; }
    QString errorString() const { return m_error; }

signals:
    void connected();
    void failed(const QString& reason);
    void readable();
    void drained();  // everything queued has been written
    void closed();

private:
    void onReadable();
    void onWritable();
    void closeNow();
    void setError(int error);

    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_out;
    qsizetype m_outAt = 0;
    QString m_error;
    bool m_connected = false;
    bool m_connecting = false;
    bool m_eof = false;
    bool m_closing = false;
    bool m_shutdownPending = false;
};

// A listener on 127.0.0.1 that hands over accepted, non-blocking descriptors.
class StreamListener : public QObject {
    Q_OBJECT
public:
    explicit StreamListener(QObject* parent = nullptr) : QObject(parent) {}
    ~StreamListener() override;
    bool listen(quint16 port);
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

signals:
    void accepted(int fd);

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QString m_error;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tunnel
