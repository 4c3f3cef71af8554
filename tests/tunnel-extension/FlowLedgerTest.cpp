// The counters as the app group carries them.
#include "FlowLedger.h"

#include <gtest/gtest.h>

using namespace tunnel;

// The second argument of add marks a proxied flow and the last two are bytes up then down, so
// a.test sums to 101 up and 2002 down while b.test goes direct with 30 up and 400 down. totalFlow
// prints direct down, direct up, proxied down, proxied up, which gives 400,30,2002,101.
TEST(FlowLedger, CountersAreDownThenUpForDirectThenProxied)
{
    FlowLedger ledger;
    ledger.add("a.test", true, 100, 2000);
    ledger.add("a.test", true, 1, 2);
    ledger.add("b.test", false, 30, 400);
    ledger.addLine("127.0.0.1:8388", 101, 2002);
    EXPECT_EQ(ledger.totalFlow(), "400,30,2002,101");
    // Every line passed in gets a row even with no traffic, and line rows come before host rows. A
    // host row shows direct down and up, then proxied down and up.
    EXPECT_EQ(ledger.ipFlow({"127.0.0.1:8388", "127.0.0.2:8388"}),
              (QStringList{"line 127.0.0.1:8388 0 0 2002 101", "line 127.0.0.2:8388 0 0 0 0", "tcp a.test 0 0 2002 101",
                           "tcp b.test 400 30 0 0"}));
}

TEST(FlowLedger, NamesAreCutToWhatTheClientReadsAndDestinationsAreBounded)
{
    FlowLedger ledger;
    ledger.add(QByteArray(60, 'x'), false, 1, 1);
    const QString line = ledger.ipFlow({}).first();
    // The 60-byte name comes out 37 bytes long, and the row still splits into six space-separated
    // fields.
    EXPECT_EQ(line.section(u' ', 1, 1).size(), 37);
    EXPECT_EQ(line.split(u' ').size(), 6);

    FlowLedger many;
    for (int i = 0; i < FlowLedger::kMaxDestinations + 10; ++i)
        many.add("h" + QByteArray::number(i), false, 1, 0);
    const QStringList lines = many.ipFlow({});
    // The 10 hosts past kMaxDestinations fold into one "other" row holding their 10 direct up
    // bytes, so there are kMaxDestinations + 1 rows, while totalFlow still counts every add.
    EXPECT_EQ(lines.size(), FlowLedger::kMaxDestinations + 1);
    EXPECT_TRUE(lines.contains("tcp other 0 10 0 0"));
    EXPECT_EQ(many.totalFlow(), QStringLiteral("0,%1,0,0").arg(FlowLedger::kMaxDestinations + 10));
}

TEST(FlowLedger, HistoryKeepsWhatTheSwitchesAsk)
{
    // The stamp is printed as fourteen digits, year down to second, in the local time this
    // QDateTime was built in.
    const qint64 when = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)).toMSecsSinceEpoch();
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct flows kept" : "direct flows left out");
        FlowLedger ledger;
        ledger.setDirectInHistory(direct);
        ledger.finished({"a.test", 443, Policy::Proxy, "127.0.0.1:8388", 10, 20}, when);
        ledger.finished({"b.test", 80, Policy::Direct, {}, 1, 2}, when);
        ledger.finished({"c.test", 80, Policy::Reject, {}, 0, 0}, when);
        QStringList expected{"tcp a.test:443 20260102030405 PROXY 127.0.0.1:8388 10 20"};
        if (direct)
            expected.append("tcp b.test:80 20260102030405 DIRECT - 1 2");
        expected.append("tcp c.test:80 20260102030405 REJECT - 0 0");
        // Proxied and rejected flows are kept in either case, and direct ones only after
        // setDirectInHistory(true). takeHistory empties the history, so the second call returns
        // nothing, while rejected() still reports the one reject.
        EXPECT_EQ(ledger.takeHistory(), expected);
        EXPECT_EQ(ledger.takeHistory(), QStringList());
        EXPECT_EQ(ledger.rejected(), 1);
    }
}
