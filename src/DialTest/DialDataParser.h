#pragma once
// Reads the response of a socket test out of the growing buffer the connection hands over: the
// header (status and fields), the time the first header arrived, and for the web page test the
// body, complete by Content-Length or by the last chunk, gzip bodies inflated.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

// One parsed response header. Field names keep their letter case and are matched exactly;
// values keep the leading blank and the closing "\r\n".
class Header {
public:
    // "protocol" and "status" from the status line, then one entry per field line.
    QMap<QString, QString> headerDict;

    std::optional<QString> value(const QString& name) const;
    std::optional<QString> getTransferEncoding() const { return value(QStringLiteral("Transfer-Encoding")); }
    std::optional<QString> getContentEncoding() const { return value(QStringLiteral("Content-Encoding")); }
    std::optional<QString> getContentLength() const { return value(QStringLiteral("Content-Length")); }
    std::optional<QString> getContentType() const { return value(QStringLiteral("Content-Type")); }
    // The status number; 200 when it is missing, not a number, 0 or 1.
    qint32 getStatus() const;
};

class DialDataParser {
public:
    DialDataParser();

    // Ready for the next response; the time of the first header is kept.
    void clearData();
    // Finds and parses the header in the whole response received so far (a buffer that only
    // grows until clearData); an empty Header until the blank line has arrived.
    const Header& parseHeaderData(const QByteArray& data);
    // Moves the bytes after the header (or after the last call) into the body and answers all
    // body bytes so far. Only after the header was found.
    const QByteArray& getBodyData(const QByteArray& data);
    // The complete, decoded body once the body bytes so far make it complete; else empty. A
    // gzip body that does not inflate, or inflates past the response cap, stays empty for good.
    QByteArray recevResponse(const QByteArray& body);
    // Whether a chunked body has ended with its last chunk; an empty body repeats the last answer.
    bool isChickBodyDataisAll(const QByteArray& body);
    // Joins the chunks of a complete chunked body.
    QByteArray parseChunk(const QByteArray& body);

    const Header& baseHeader() const { return m_baseHeader; }
    bool isFindHeader() const { return m_isFindHeader; }
    bool isFindBody() const { return m_isFindBody; }
    // Clock time of the first complete header in this parser's life, whatever its status; 0 until then.
    qint64 firtHttp200Time() const { return m_firtHttp200Time; }
    // The header length once found, then the end of the bytes moved to the body.
    qint64 lastReadLenght() const { return m_lastReadLenght; }
    const QByteArray& bodyData() const { return m_bodyData; }

    // gzip or zlib data inflated to its end (window bits 47); none when it does not reach the
    // end of the stream or its output would pass maxBytes.
    static std::optional<QByteArray> inflate(const QByteArray& data, qint64 maxBytes);
    // The most bytes one connection receives, or one body inflates to.
    static qint64 maxResponseBytes();

private:
    // The chunk-size line read as "%x" reads it, fed one character at a time.
    struct HexScan {
        enum class State { Blank, Sign, Zero, Prefix, Digits, Done };
        State state = State::Blank;
        bool negative = false;
        bool sawDigit = false;
        quint64 value = 0;
        void feed(char c);
        qint32 result() const;
    };

    Header m_baseHeader;
    bool m_isFindHeader = false;
    bool m_isFindBody = false;
    qint64 m_firtHttp200Time = 0;
    QByteArray m_bodyData;
    std::optional<QByteArray> m_useBodyData;  // none once a body failed to inflate
    qint64 m_lastReadLenght = 0;
    qint64 m_lastReadBodyLenght = 0;
    qint32 m_count = 0;
    // Where the search for the header's end goes on, so a header that never ends is not scanned
    // again from its first byte on every read.
    qint64 m_headerScan = 0;
};
