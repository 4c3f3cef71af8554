/*
 * Drives the web probe against scripted local HTTP servers. It checks which paths the probe
 * fetches, on how many connections, and what timings and history record it leaves. The run helper
 * insists on exactly one callback per probe. A separate test checks the HTML helper's charset
 * rewriting and element extraction without any network.
 */
#include "DialTest/DTHtmlUtil.h"
#include "SocketTestFixture.h"
#include "DialTest/TestProbeWebClient.h"

#include <QHostAddress>

using testsupport::ScriptedReply;

namespace {

// Lists the request targets a server saw in arrival order, so tests can check both which paths
// were fetched and in what sequence.
QByteArrayList targets(const testsupport::ScriptedHttpServer& server)
{
    QByteArrayList out;
    for (const auto& r : server.requests())
        out.append(r.target);
    return out;
}

class WebProbeTest : public SocketTestFixture {
protected:
    QVariantMap run(const QString& url)
    {
        auto out = std::make_shared<ProbeOutcome>();
        TestProbeWebClient::create()->probeWeb(url, ProbeOutcome::into(out));
        EXPECT_TRUE(testsupport::waitUntil([&] { return out->done(); }));
        // Waits a further 50 ms after done, so that a second callback, if one came, is counted
        // before calls is checked.
        testsupport::spin(std::chrono::milliseconds(50));
        std::lock_guard lock(out->mutex);
        EXPECT_EQ(out->calls, 1);
        return out->result;
    }
};

TEST_F(WebProbeTest, ResourcesLoadOncePerAddressOnTheRightConnection)
{
    testsupport::ScriptedHttpServer other;
    ASSERT_TRUE(other.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    const QByteArray otherImage = "//127.0.0.2:" + QByteArray::number(other.serverPort()) + "/a.png";
    // The page mixes cases the probe must skip, a capitalised rel value and a repeated a.png, with
    // ones it must load.
    const QByteArray page = "<html><head><link rel=\"Stylesheet\" href=\"/capital.css\">"
                            "<link rel=\"stylesheet\" href=\"/s.css\"><script src=\"/j.js\"></script></head>"
                            "<body><img src=\"a.png\"><img src=\"" + otherImage + "\"><img src=\"a.png\"></body></html>";
    m_server.route("/page.html", ScriptedReply::status(200, page).header("Content-Type", "text/html"));
    for (const char* path : {"/s.css", "/j.js", "/a.png"})
        m_server.route(path, ScriptedReply::status(200, "x"));
    other.route("/a.png", ScriptedReply::status(200, "png"));

    const QVariantMap r = run(m_server.url("/page.html"));
    // Only the lowercase stylesheet, the script and one a.png reach the first server, all on the
    // page's own connection; the capitalised stylesheet is never requested.
    EXPECT_EQ(targets(m_server), (QByteArrayList{"/page.html", "/s.css", "/j.js", "/a.png"}));
    EXPECT_EQ(m_server.connectionCount(), 1);
    EXPECT_EQ(targets(other), QByteArrayList{"/a.png"});
    EXPECT_EQ(other.connectionCount(), 1);
    EXPECT_GE(r.value("firstScreenDelay").toLongLong(), r.value("pageOpenDelay").toLongLong());
    EXPECT_FALSE(r.contains("testUrl"));

    // One history row is stored under web: the URL, a newline, then labelled fields, including a
    // first-screen delay equal to the one in the result map.
    const QStringList records = DailTestSqlite::sharedDailTestSqlite()->getDailTestRecord("web");
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records.first().startsWith(m_server.url("/page.html") + "\n开始时间:")) << records.first().toStdString();
    EXPECT_TRUE(records.first().contains(QString("首屏时延:%1ms").arg(r.value("firstScreenDelay").toLongLong())));
}

// A server that closes after each reply must not leave the remaining same-server paths on the
// closed connection, where nothing would ever answer them.
TEST_F(WebProbeTest, ClosingServerStillGetsEverySameServerPath)
{
    // Every reply asks to close, so each remaining same-server path needs a fresh connection.
    m_server.route("/page.html", ScriptedReply::status(200, "<img src=\"/one.png\"><img src=\"/two.png\">")
                                     .header("Content-Type", "text/html")
                                     .header("Connection", "close")
                                     .thenClose());
    for (const char* path : {"/one.png", "/two.png"})
        m_server.route(path, ScriptedReply::status(200, "x").header("Connection", "close").thenClose());
    const QVariantMap r = run(m_server.url("/page.html"));
    EXPECT_EQ(targets(m_server), (QByteArrayList{"/page.html", "/one.png", "/two.png"}));
    EXPECT_GT(r.value("endTime").toString().size(), 0);
    EXPECT_GE(r.value("firstScreenDelay").toLongLong(), r.value("pageOpenDelay").toLongLong());
}

TEST_F(WebProbeTest, EmptyPageFailsAfterTheReadTimeOut)
{
    // An empty 200 body gives no page to open, so both page delays stay 0 and the response delay
    // is at least 4900 ms, just under the 5 s read time-out.
    m_server.route("/empty.html", ScriptedReply::status(200, "").header("Content-Type", "text/html"));
    const QVariantMap r = run(m_server.url("/empty.html"));
    EXPECT_EQ(r.value("pageOpenDelay").toLongLong(), 0);
    EXPECT_EQ(r.value("firstScreenDelay").toLongLong(), 0);
    EXPECT_GE(r.value("receiveResponseDelay").toLongLong(), 4900);
}

TEST(DTHtmlUtilTest, DeclaredEncodingsAndElementRules)
{
    const QString gb = QString::fromUtf8("<html><head><meta charset=\"gb2312\"></head><body>"
                                         "<img src=\"/图.png\"><pic>/p.jpg</pic><pic></pic></body></html>");
    QByteArray encoding;
    // A page declared as gb2312 is re-encoded as UTF-8, and its charset attribute is rewritten to
    // match.
    const QByteArray bytes = DTHtmlUtil::dataUsingEncoding(gb, &encoding);
    EXPECT_EQ(encoding, "UTF-8");
    EXPECT_TRUE(bytes.contains("charset=\"utf-8\""));
    // Attribute extraction matches img src with an empty value filter; element-text extraction
    // returns /p.jpg and skips the empty pic.
    EXPECT_EQ(DTHtmlUtil::extractElementByHtml(gb, "img", "src", ""), QStringList{QString::fromUtf8("/图.png")});
    EXPECT_EQ(DTHtmlUtil::extractElementByHtml(gb, "pic"), QStringList{"/p.jpg"});

    const QString gbk = QString::fromUtf8("<meta charset=\"GBK\"><img src=\"/图.png\">");
    // A GBK declaration is kept as written, and the text is encoded as GB18030.
    EXPECT_EQ(DTHtmlUtil::dataUsingEncoding(gbk, &encoding), QByteArray("<meta charset=\"GBK\"><img src=\"/\xcd\xbc.png\">"));
    EXPECT_EQ(encoding, "GB18030");
    EXPECT_EQ(DTHtmlUtil::extractElementByHtml(gbk, "img", "src", ""), QStringList{QString::fromUtf8("/图.png")});

    const QString links = "<link rel=\"Stylesheet\" href=\"/a.css\"><link rel=\"stylesheet\" href=\"\">"
                          "<link rel=\"stylesheet\" href=\"/b.css\"><link rel=\"icon\" href=\"/i.ico\">";
    // Only a rel exactly equal to stylesheet with a non-empty href counts, so the capitalised one,
    // the empty href and the icon are dropped.
    EXPECT_EQ(DTHtmlUtil::extractElementByHtml(links, "link", "rel", "stylesheet"), QStringList{"/b.css"});
}

}  // namespace
