/*
 * Checks the dial test's HTTP response parser: header detection and status, when a
 * length-delimited, chunked or gzip body counts as complete, how field values are stored, the
 * first-header time across clearData, the chunk decoder, and the inflate size cap. Each case feeds
 * the parser a growing buffer, the way a connection does. It calls parseHeaderData until
 * isFindHeader turns true, then passes getBodyData's slice to recevResponse, which answers an
 * empty array until the body is whole. Helpers build gzip and chunked bodies so the decoded result
 * can be compared with known plain text.
 */
#include "DialTest/DialDataParser.h"
#include "platform/Settings.h"
#include "platform/Timer.h"

#include <QList>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using namespace std::chrono_literals;

// Compresses data in one deflate call. windowBits 31 (15 plus 16) asks zlib for a gzip wrapper
// rather than a zlib stream, which is the format a server sends under Content-Encoding: gzip.
QByteArray gzip(const QByteArray& data)
{
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest output for this input size, and the 32 extra bytes add a
    // margin, so the single Z_FINISH call below has room for the whole stream.
    QByteArray out(int(deflateBound(&s, uLong(data.size()))) + 32, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    // total_out counts the bytes deflate wrote, so the buffer is cut to exactly the compressed
    // stream.
    out.truncate(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

// Frames each part as an HTTP/1.1 chunk: its size in hex, CRLF, the bytes, CRLF. A zero-size chunk
// with an empty trailer section ends the body, so one 5-byte part becomes 5\r\nhello\r\n0\r\n\r\n.
QByteArray chunked(const QList<QByteArray>& chunks)
{
    QByteArray out;
    for (const QByteArray& c : chunks)
        out += QByteArray::number(c.size(), 16) + "\r\n" + c + "\r\n";
    return out + "0\r\n\r\n";
}

// One read's worth of bytes, and the body recevResponse must return once they have been added.
struct Arrival {
    QByteArray bytes;   // appended to the response buffer
    QByteArray answer;  // what recevResponse answers after it ("" while incomplete)
};

// A named sequence of arrivals and the status the header must report once it is found.
struct ParserCase {
    const char* name;
    QList<Arrival> arrivals;
    qint32 status;
};

// The web page test's use: header, then the body moved on and tested on every read.
TEST(ResponseParserTest, HeaderStatusAndCompleteBodies)
{
    // In the chunked gzip case gz is split after its 7th byte, so the gzip header straddles two
    // chunks and decoding only works if the chunks are joined before inflating.
    const QByteArray gz = gzip("zipped body, joined from chunks");
    const QList<ParserCase> cases = {
        {"length in two parts", {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe", ""}, {"llo", "hello"}}, 200},
        {"chunked", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"}}, 200},
        {"chunked, split inside a chunk",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", ""},
          {"lo\r\n1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n", ""},
          {"0\r\n\r\n", "helloabcdefghijklmnopqrstuvwxyz"}},
         200},
        {"chunked gzip: joined, then inflated",
         {{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
               chunked({gz.left(7), gz.mid(7)}),
           "zipped body, joined from chunks"}},
         200},
        {"gzip by length",
         {{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) + "\r\n\r\n" + gz,
           "zipped body, joined from chunks"}},
         200},
        {"a gzip body that does not inflate stays empty",
         {{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd", ""}}, 200},
        // Field names are matched with their exact case.
        {"lower-case length never completes",
         {{"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", ""}, {"", ""}}, 200},
        {"header split over two reads",
         {{"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n", ""}, {"\r\nno", "no"}}, 404},
        {"status 1 reads 200", {{"HTTP/1.1 1 Odd\r\nContent-Length: 1\r\n\r\nx", "x"}}, 200},
        {"status not a number reads 200", {{"HTTP/1.1 abc\r\nContent-Length: 1\r\n\r\nx", "x"}}, 200},
        {"chunked body with trailers is never complete",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", ""}}, 200},
    };
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.name);
        DialDataParser parser;
        // buffer accumulates every arrival, as a connection's receive buffer does, so each parse
        // sees all bytes so far and not just the new ones.
        QByteArray buffer;
        int n = 0;
        for (const Arrival& a : c.arrivals) {
            SCOPED_TRACE(n++);
            buffer += a.bytes;
            parser.parseHeaderData(buffer);
            // Until the CRLF CRLF ending the header has arrived, no body can be asked for, and no
            // case expects an answer at that point.
            if (!parser.isFindHeader()) {
                EXPECT_TRUE(a.answer.isEmpty());
                continue;
            }
            EXPECT_EQ(parser.baseHeader().getStatus(), c.status);
            // getBodyData slices off the bytes after the header. recevResponse decodes them and
            // stays empty while the body is incomplete; in the lower-case and trailer cases it
            // stays empty for good.
            EXPECT_EQ(parser.recevResponse(parser.getBodyData(buffer)), a.answer);
        }
        // Every case ends with its header found, including those whose body never completes.
        EXPECT_TRUE(parser.isFindHeader());
    }
}

TEST(ResponseParserTest, FieldValuesKeepTheirBlankAndLineEnd)
{
    DialDataParser parser;
    const Header& h = parser.parseHeaderData("HTTP/1.1 302 Found\r\nLocation: http://host.example/x\r\n\r\n");
    ASSERT_TRUE(parser.isFindHeader());
    EXPECT_EQ(h.getStatus(), 302);
    // A value keeps the text after the colon exactly as received, the leading blank and the CRLF
    // included, so a caller that compares or parses a value must trim it.
    EXPECT_EQ(h.value("Location"), QString(" http://host.example/x\r\n"));
    // The status line's first token is stored in headerDict under the field name protocol.
    EXPECT_EQ(h.headerDict.value("protocol"), "HTTP/1.1");
    // Lookups are case-sensitive, like the Content-Length match in the case table above.
    EXPECT_FALSE(h.value("location").has_value());
    // lastReadLenght equals the whole input here because nothing follows the blank line that ends
    // the header.
    EXPECT_EQ(parser.lastReadLenght(), qint64(strlen("HTTP/1.1 302 Found\r\nLocation: http://host.example/x\r\n\r\n")));

    // A header whose lines end in a bare "\n" never ends.
    DialDataParser bare;
    // Only CRLF CRLF marks the end of the header, so with bare LF the parser keeps waiting even
    // though a body already follows.
    bare.parseHeaderData("HTTP/1.1 200 OK\nContent-Length: 0\n\nbody");
    EXPECT_FALSE(bare.isFindHeader());
}

TEST(ResponseParserTest, FirstHeaderTimeIsTheFirstResponsesAndSurvivesClearData)
{
    // Under FakeClock the app clock only moves when advance is called, so the recorded times are
    // exact.
    platform::FakeClock clock;
    const qint64 start = clock.msecs();
    DialDataParser parser;
    QByteArray first = "HTTP/1.1 302 Found\r\nLocation: /next\r\n";
    parser.parseHeaderData(first);
    // A header that is not yet complete records no time, and zero means none seen.
    EXPECT_EQ(parser.firtHttp200Time(), 0);
    clock.advance(40ms);
    first += "\r\n";
    parser.parseHeaderData(first);
    // The time is taken when the header completes, 40 ms after start, not when its first bytes
    // arrived.
    EXPECT_EQ(parser.firtHttp200Time(), start + 40);

    // The redirect's target: a new response, the first header's time stays.
    parser.clearData();
    clock.advance(100ms);
    parser.parseHeaderData("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(parser.isFindHeader());
    EXPECT_EQ(parser.firtHttp200Time(), start + 40);
}

TEST(ResponseParserTest, ChunkDecoderReadsSizesAsHexAndStopsAtZero)
{
    DialDataParser parser;
    // Sizes are hex, and the zero-size chunk ends decoding.
    EXPECT_EQ(parser.parseChunk("5\r\nhello\r\n0\r\n\r\n"), "hello");
    DialDataParser prefixed;
    // A 0x prefix on a size is accepted, and bytes after the terminating chunk are dropped.
    EXPECT_EQ(prefixed.parseChunk("0x3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nignored"), "abcde");
    DialDataParser completeness;
    // The bare terminator is 5 bytes, below the 7-byte minimum, so it does not count as a whole
    // body.
    EXPECT_FALSE(completeness.isChickBodyDataisAll("0\r\n\r\n"));  // shorter than 7
    EXPECT_TRUE(completeness.isChickBodyDataisAll("1\r\nx\r\n0\r\n\r\n"));
    EXPECT_TRUE(completeness.isChickBodyDataisAll(""));  // repeats the last answer
}

// One cap bounds both what a connection receives and what a body inflates to.
TEST(ResponseParserTest, InflatingPastTheCapYieldsNothing)
{
    // 200000 zero bytes compress to a tiny stream, so the cap must bound the inflated size, not
    // the input size.
    const QByteArray bomb = gzip(QByteArray(200000, '\0'));
    // A cap equal to the inflated size is enough. value_or supplies a 4-byte fallback, so a
    // failure would show up as size 4 rather than as a crash.
    EXPECT_EQ(DialDataParser::inflate(bomb, 200000).value_or("none").size(), 200000);
    // One byte under the inflated size and inflate yields nothing at all, not a truncated result.
    EXPECT_FALSE(DialDataParser::inflate(bomb, 199999).has_value());
    // Dropping the last 12 bytes removes the 8-byte gzip trailer and some deflate data, so the
    // stream never ends and inflate fails even under a 1 MiB cap.
    EXPECT_FALSE(DialDataParser::inflate(bomb.left(bomb.size() - 12), 1 << 20).has_value());  // cut short

    // The override lowers maxResponseBytes to 100000, below the 200000 bytes the body inflates to.
    platform::settings::setOverride(platform::settings::Key::DialTestMaxResponseBytes, 100000);
    DialDataParser parser;
    const QByteArray response =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb;
    parser.parseHeaderData(response);
    EXPECT_TRUE(parser.recevResponse(parser.getBodyData(response)).isEmpty());
    // Setting an empty QVariant removes the override, and the default cap of 256 MiB applies
    // again.
    platform::settings::setOverride(platform::settings::Key::DialTestMaxResponseBytes, QVariant());
    EXPECT_EQ(DialDataParser::maxResponseBytes(), 256LL * 1024 * 1024);
}

}  // namespace
