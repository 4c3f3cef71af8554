// Answers held back or lost on purpose, set through the data file or /dev/answer.
#include "devservice/AnswerPlans.h"
#include "devservice/DevService.h"

#include "core/model/JsonMappers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// One request on a connection of its own; the answer is whatever came before the close, and its
// time counts from the moment the request is written.
struct Exchange {
    // The lambdas capture this, so an Exchange must stay where it was built, and ask hands each
    // one out in a unique_ptr. The clock starts on connect, just before the request is written, so
    // connect delays do not count toward the hold.
    Exchange(quint16 port, const QByteArray& target)
    {
        QObject::connect(&socket, &QTcpSocket::connected, [this, target] {
            clock.start();
            socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        });
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { answer += socket.readAll(); });
        // Bytes can still be buffered when the peer closes, so they are read once more before the
        // close time is taken.
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] {
            answer += socket.readAll();
            closedAfterMs = clock.elapsed();
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // closedAfterMs stays -1 until the server closes the connection, and waiting is capped at 30
    // seconds.
    bool closed() { return waitUntil([this] { return closedAfterMs >= 0; }, 30s); }

    QTcpSocket socket;
    QElapsedTimer clock;
    QByteArray answer;
    qint64 closedAfterMs = -1;
};

class AnswerPlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 picks a free port. The temporary folder holds the answer plans and the request
        // log that the tests read.
        ASSERT_TRUE(service.start(0, data.path()));
        service.rawRoute(QStringLiteral("/hello"), [](const devservice::Request&) {
            devservice::HttpResponse r;
            r.body = "hello";
            return r;
        });
    }

    std::unique_ptr<Exchange> ask(const QByteArray& target)
    {
        return std::make_unique<Exchange>(service.port(), target);
    }

    // Counts the log lines, each a JSON object, whose path equals the given one. A log file that
    // does not exist yet counts as 0.
    int logged(const QString& path) const
    {
        QFile log(QDir(data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        int n = 0;
        for (const QByteArray& line : log.readAll().split('\n'))
            n += !line.isEmpty() && json::parse(line).toMap().value("path").toString() == path;
        return n;
    }

    QTemporaryDir data;
    devservice::DevService service;
};

TEST_F(AnswerPlanTest, AHeldAnswerComesLateAndThePlanIsUsedUp)
{
    // Holds the answer for 600 ms, and only for one request.
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), "/hello", {{"holdMs", 600}, {"times", 1}}));
    auto held = ask("/hello");
    // The log entry appears while the answer is still held, so the request was taken as soon as it
    // arrived.
    ASSERT_TRUE(waitUntil([&] { return logged("/hello") == 1; })) << "taken and logged on arrival";
    EXPECT_FALSE(devservice::takeAnswerPlan(data.path(), "/hello")) << "one request used the plan up";
    // A second request is answered at once while the first is still held, so a hold delays only
    // its own connection.
    auto next = ask("/hello");
    ASSERT_TRUE(next->closed());
    EXPECT_TRUE(next->answer.endsWith("hello"));

    ASSERT_TRUE(held->closed());
    // The time counts from the write, so 600 ms is a lower bound on the whole delay.
    EXPECT_GE(held->closedAfterMs, 600);
    EXPECT_TRUE(held->answer.startsWith("HTTP/1.1 200")) << held->answer.left(60).toStdString();
    EXPECT_TRUE(held->answer.endsWith("hello"));
}

TEST_F(AnswerPlanTest, AHeldAnswerIsNeverEarly)
{
    // Long enough for a coarse timer's 5%, and spread so that their ends fall on different
    // fractions of a second: a coarse timer is early on some of them almost every run.
    const int holds[] = {2000, 2290, 2580, 2870, 3160, 3450, 3740, 4030};
    // One route for /held/ answers each /held/N path with an empty 200 response.
    service.rawRoute(QStringLiteral("/held/"), [](const devservice::Request&) { return devservice::HttpResponse{}; });
    std::vector<std::unique_ptr<Exchange>> held;
    for (const int hold : holds) {
        const QString path = QStringLiteral("/held/%1").arg(hold);
        ASSERT_TRUE(devservice::setAnswerPlan(data.path(), path, {{"holdMs", hold}}));
        // All eight requests are in flight before any wait, so their holds run side by side.
        held.push_back(ask(path.toLatin1()));
    }
    for (size_t i = 0; i < held.size(); ++i) {
        ASSERT_TRUE(held[i]->closed()) << holds[i];
        EXPECT_GE(held[i]->closedAfterMs, holds[i]) << "answered early";
        EXPECT_TRUE(held[i]->answer.startsWith("HTTP/1.1 200")) << holds[i];
    }
}

TEST_F(AnswerPlanTest, AHoldLongerThanTheIdleTimeIsStillAnswered)
{
    QTemporaryDir otherData;
    // This service closes idle connections after 100 ms, shorter than the 400 ms hold, and uses
    // its own data folder. The held answer must still arrive in full.
    devservice::DevService impatient(100ms);
    ASSERT_TRUE(impatient.start(0, otherData.path()));
    ASSERT_TRUE(devservice::setAnswerPlan(otherData.path(), "/v4/client/conf.do", {{"holdMs", 400}}));
    Exchange held(impatient.port(), "/v4/client/conf.do");
    ASSERT_TRUE(held.closed());
    EXPECT_GE(held.closedAfterMs, 400);
    EXPECT_TRUE(held.answer.startsWith("HTTP/1.1 200")) << held.answer.left(60).toStdString();
}

TEST_F(AnswerPlanTest, DroppedConnectionsGetNoAnswerForTheirCountOnly)
{
    // Through the stand-in's own page, as a script or another process would set it.
    auto set = ask("/dev/answer?path=%2Fhello&drop=1&times=2");
    ASSERT_TRUE(set->closed());
    ASSERT_TRUE(set->answer.startsWith("HTTP/1.1 200")) << set->answer.toStdString();

    for (int i = 0; i < 2; ++i) {
        auto dropped = ask("/hello");
        ASSERT_TRUE(dropped->closed());
        EXPECT_TRUE(dropped->answer.isEmpty()) << i << ": " << dropped->answer.toStdString();
    }
    auto answered = ask("/hello");
    ASSERT_TRUE(answered->closed());
    EXPECT_TRUE(answered->answer.endsWith("hello"));
    // Two dropped requests plus one answered make 3 log entries.
    EXPECT_EQ(logged("/hello"), 3) << "dropped requests are logged too";
}

TEST_F(AnswerPlanTest, APlanWithoutCountStaysUntilCleared)
{
    // The plan has no times entry, so it never runs out.
    ASSERT_TRUE(devservice::setAnswerPlan(data.path(), "/hello", {{"drop", true}}));
    for (int i = 0; i < 3; ++i) {
        auto dropped = ask("/hello");
        ASSERT_TRUE(dropped->closed());
        EXPECT_TRUE(dropped->answer.isEmpty()) << i;
    }
    auto other = ask("/v4/client/client.do");
    ASSERT_TRUE(other->closed());
    EXPECT_TRUE(other->answer.startsWith("HTTP/1.1 200")) << "other paths are not touched";

    // A /dev/answer request naming only the path clears its plan.
    auto clear = ask("/dev/answer?path=/hello");
    ASSERT_TRUE(clear->closed());
    auto answered = ask("/hello");
    ASSERT_TRUE(answered->closed());
    EXPECT_TRUE(answered->answer.endsWith("hello"));
}

TEST_F(AnswerPlanTest, PlansThatAskForNothingOrTooMuchAreRefusedOrCut)
{
    EXPECT_FALSE(devservice::takeAnswerPlan(data.path(), "/hello")) << "no file";
    struct Case {
        const char* name;
        QVariantMap plan;
        bool planned;
        std::chrono::milliseconds hold;
    };
    // Plans that would change nothing are refused when taken: no fields, a hold of zero or below,
    // or no times left. A hold longer than kMaxAnswerHold is cut to it.
    const Case cases[] = {
        {"empty", {}, false, 0ms},
        {"zero hold", {{"holdMs", 0}}, false, 0ms},
        {"negative hold", {{"holdMs", -5}}, false, 0ms},
        {"no times left", {{"drop", true}, {"times", 0}}, false, 0ms},
        {"hold cut to the longest", {{"holdMs", 3600000}}, true, devservice::kMaxAnswerHold},
    };
    for (const Case& c : cases) {
        // Each case overwrites the plan for /p, so no case sees the one before.
        ASSERT_TRUE(devservice::setAnswerPlan(data.path(), "/p", c.plan)) << c.name;
        const auto plan = devservice::takeAnswerPlan(data.path(), "/p");
        EXPECT_EQ(plan.has_value(), c.planned) << c.name;
        if (plan) {
            EXPECT_EQ(plan->hold, c.hold) << c.name;
        }
    }
    // A /dev/answer request without a path is refused with 400.
    auto bad = ask("/dev/answer?holdMs=10");
    ASSERT_TRUE(bad->closed());
    EXPECT_TRUE(bad->answer.startsWith("HTTP/1.1 400")) << bad->answer.toStdString();
}

}  // namespace
