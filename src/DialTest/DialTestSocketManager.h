#pragma once
// One connection of a socket test: connects to an address and port on a thread of its own,
// starts TLS for "https" pages (every certificate accepted, no server name sent), writes one
// fixed GET request, reads continuously with 5-second time-outs and hands the whole byte stream
// received so far to the test that owns it.
//
// Each connectSocket() makes a new connection, with a new thread whose event loop is its serial
// queue; the previous one is dropped and delivers nothing more. Events of a connection run one
// at a time on its thread, never at the same time as those of another connection of the same
// manager. The manager answers only to a shared pointer: its connection refers back weakly.
#include "DialTest/DTError.h"
#include "DialTest/HtmlPage.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace dialtest_detail {
class SocketHost;
class SocketLink;
}  // namespace dialtest_detail

class DialTestSocketManager : public std::enable_shared_from_this<DialTestSocketManager> {
public:
    // Kinds of test, and the tag of every read and write.
    static constexpr qint32 kWebType = 100;
    static constexpr qint32 kVideoType = 200;
    static constexpr qint32 kSpeedType = 300;
    static constexpr int kTimeOutMs = 5000;  // each read and each write

    using DataBlock = std::function<void(const QByteArray& currentData)>;
    using ErrorBlock = std::function<void(const std::optional<DTError>& error)>;

    static std::shared_ptr<DialTestSocketManager> create();
    ~DialTestSocketManager();
    DialTestSocketManager(const DialTestSocketManager&) = delete;
    DialTestSocketManager& operator=(const DialTestSocketManager&) = delete;

    qint32 type() const { return m_type; }
    void setType(qint32 type) { m_type = type; }
    // Once set, received data is dropped and no further read is started.
    bool isTimeOut() const { return m_isTimeOut; }
    void setIsTimeOut(bool isTimeOut) { m_isTimeOut = isTimeOut; }
    // The page whose protocol, server and path make the request; the test shares it.
    const std::shared_ptr<HtmlPage>& baseRequest() const { return m_baseRequest; }
    void setBaseRequest(std::shared_ptr<HtmlPage> page) { m_baseRequest = std::move(page); }
    // Every byte received on the current connection, in order, less what the test dropped by
    // setting it anew. What it holds is capped (DialDataParser::maxResponseBytes()): past that
    // the connection closes with EFBIG.
    const QByteArray& currentData() const { return m_currentData; }
    void setCurrentData(QByteArray data) { m_currentData = std::move(data); }

    void setCompleteConnectSucess(std::function<void(bool)> block) { m_completeConnectSucess = std::move(block); }
    void setCompleteSendRequestSucess(std::function<void(bool)> block) { m_completeSendRequestSucess = std::move(block); }
    void setCompleteSpeedTestResponseData(DataBlock block) { m_completeSpeedTestResponseData = std::move(block); }
    void setCompleteVideoSpeedResponseData(DataBlock block) { m_completeVideoSpeedResponseData = std::move(block); }
    void setCompleteWebSpeedResponseData(DataBlock block) { m_completeWebSpeedResponseData = std::move(block); }
    // Called when the connection is closed: with the error, or with none after disConnect().
    void setCompleteError(ErrorBlock block) { m_completeError = std::move(block); }
    // Drops the six blocks (and what they hold).
    void clearBlocks();

    // A new connection to the dotted IPv4 address and port, without a time-out of its own; a
    // connection that cannot be made is reported through the closing block.
    void connectSocket(const QString& host, qint32 port);
    // Writes sendData() on the open connection (5 s, tag type()).
    void writeData();
    // Closes the connection; the closing block then gets no error.
    void disConnect();
    // The request for baseRequest(), UTF-8.
    QByteArray sendData() const;

    // Connections whose thread still holds a socket, in this process.
    static int liveConnections();

private:
    friend class dialtest_detail::SocketHost;
    DialTestSocketManager();

    // Events of the current connection, on its thread.
    void socketConnected(dialtest_detail::SocketHost& host);
    void socketWrote();
    // False when no further read is to be started.
    bool socketRead(const QByteArray& bytes);
    void socketClosed(const std::optional<DTError>& error);

    qint32 m_type = 0;
    bool m_isTimeOut = false;
    std::shared_ptr<HtmlPage> m_baseRequest;
    QByteArray m_currentData;
    std::function<void(bool)> m_completeConnectSucess;
    std::function<void(bool)> m_completeSendRequestSucess;
    DataBlock m_completeSpeedTestResponseData;
    DataBlock m_completeVideoSpeedResponseData;
    DataBlock m_completeWebSpeedResponseData;
    ErrorBlock m_completeError;
    std::shared_ptr<dialtest_detail::SocketLink> m_link;
};
