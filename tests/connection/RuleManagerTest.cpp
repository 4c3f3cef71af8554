// Routing-rule files from the stand-in service: the download chain and its events, the file of
// each name, the rule text of the chosen line and mode with its fallbacks, the DNS settings, and
// the text handed to the tunnel library.
#include "ConnectionEnvironment.h"

#include "VIZAZA/INEHelper.h"
#include "connection/RuleManager.h"
#include "devservice/ApiClientRoutes.h"
#include "platform/Resources.h"

using namespace connectiontest;

namespace {

// Builds a line on port 8388 whose shown name is the host after a fixed prefix, so failure events
// can be matched back to it; the tests expect global mode to read the file at `defaultRuleUrl`
// when one is given.
LinePtr ruleLine(const QString& host, const QString& ruleUrl, const QString& defaultRuleUrl = {})
{
    auto l = std::make_shared<WISDServerLineInfo>();
    l->host = host;
    l->port = 8388;
    l->provider = QStringLiteral("TOBREL");
    l->cnName = QStringLiteral("线路 ") + host;
    l->ruleUrl = ruleUrl;
    l->defaultRuleUrl = defaultRuleUrl;
    return l;
}

QString served(const char* name) { return QString::fromUtf8(devservice::ruleFileText(QString::fromLatin1(name))); }

class RuleManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        lines = std::make_unique<LineViewModel>(cache(), shareData());
        // The line model's tunnel answers every status query at once with a fixed code and ignores
        // disconnects, so nothing waits on a real tunnel.
        lines->setTunnel({[](std::function<void(qint32)> block) { block(3024); }, [] {}});
        rules = std::make_unique<RuleManager>(cache(), shareData());
        // The rule manager reads the current line from this model, which the tests set directly.
        rules->setLineViewModel(lines.get());
    }
    void TearDown() override
    {
        // The rule manager goes before the line model it points at, and both before the
        // environment they were built on.
        rules.reset();
        lines.reset();
        env.tearDown();
    }

    QString url(const QString& path) const { return env.service.baseUrl() + path; }
    // Stored map of downloaded file names, or an empty map when none is stored; its size is how
    // the tests tell that a chain has finished.
    static QVariantMap nameMap()
    {
        return cache().preference().getDictWithKey(CacheManager::kNameMapKey).value_or(QVariantMap());
    }
    // Starts a chain and waits for exactly `names` entries; a failed assertion returns only from
    // this helper, so the caller goes on and reports its own mismatches.
    void downloadAll(const LineList& list, qsizetype names)
    {
        rules->removeAndDwonloadRule(list);
        ASSERT_TRUE(testsupport::waitUntil([&] { return nameMap().size() == names; })) << nameMap().size();
    }

    ConnectionEnvironment env;
    std::unique_ptr<LineViewModel> lines;
    std::unique_ptr<RuleManager> rules;
};

}  // namespace

TEST_F(RuleManagerTest, AFileMissingAtOneAddressComesFromTheNextAddressOfTheSameName)
{
    status().setIsSmart(StatusViewModel::kModeApp);
    const LinePtr deep = ruleLine("127.0.0.20", url("/rules/x/app.conf"));
    const LinePtr flat = ruleLine("127.0.0.21", url("/rules/app.conf"));
    // Both addresses end in app.conf, so the map holds one name and the deep address's 404 passes
    // that name on to the second address.
    downloadAll({deep, flat}, 1);

    EXPECT_EQ(shareData().ruleFileStrWithRuleUrlStr("app.conf"), served("app.conf"));
    const QList<QJsonObject> events = env.events(RuleManager::kFailDownloadRulesFile);
    // One event per address tried, in order: the first carries the 404 and the host, port, shown
    // name and smart mode 1 (app mode, set above) of the line it was fetched for.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].value("msg").toString(), "404");
    EXPECT_EQ(events[0].value("status").toInt(), 0);
    EXPECT_EQ(events[0].value("download_url").toString(), url("/rules/x/app.conf"));
    EXPECT_EQ(events[0].value("line").toString(), "127.0.0.20");
    EXPECT_EQ(events[0].value("port").toInt(), 8388);
    EXPECT_EQ(events[0].value("line_name").toString(), "线路 127.0.0.20");
    EXPECT_EQ(events[0].value("smart_mode").toInt(), 1);
    EXPECT_EQ(events[1].value("msg").toString(), "内容为空");
    EXPECT_EQ(events[1].value("status").toInt(), 1);
    EXPECT_EQ(events[1].value("download_url").toString(), url("/rules/app.conf"));
}

TEST_F(RuleManagerTest, EachNameIsFetchedOnlyFromAnAddressThatEndsInIt)
{
    // Both orders, because game_rule.ini also ends in the characters rule.ini: the plain name must
    // not be taken from the game file's address, whichever line comes first.
    for (const bool gameFirst : {true, false}) {
        SCOPED_TRACE(gameFirst ? "game_rule.ini first" : "rule.ini first");
        // Clears stored names and files so the second round downloads afresh.
        cache().preference().clearDB();
        const LinePtr game = ruleLine("127.0.0.30", url("/rules/game_rule.ini"));
        const LinePtr plain = ruleLine("127.0.0.31", url("/rules/rule.ini"));
        downloadAll(gameFirst ? LineList{game, plain} : LineList{plain, game}, 2);
        EXPECT_EQ(shareData().ruleFileStrWithRuleUrlStr("rule.ini"), served("rule.ini"));
        EXPECT_EQ(shareData().ruleFileStrWithRuleUrlStr("game_rule.ini"), served("game_rule.ini"));
    }
}

TEST_F(RuleManagerTest, ANewListKeepsWhatItNamesAndDropsWhatItNoLongerNames)
{
    // Two addresses ending in the same name: one download, one text for both lines.
    const LinePtr a = ruleLine("127.0.0.40", url("/rules/app.conf"), url("/rules/global.conf"));
    const LinePtr b = ruleLine("127.0.0.41", url("/rules/plain/app.conf"));
    downloadAll({a, b}, 2);
    // Only one of the two app.conf addresses is requested; the second name comes from global.conf.
    const int first = env.requestsTo("/rules/app.conf") + env.requestsTo("/rules/plain/app.conf");
    EXPECT_EQ(first, 1);

    rules->removeAndDwonloadRule({a, b});
    // Nothing can be waited for when nothing should happen, so a short spin gives any unwanted
    // request time to arrive; the total must stay at the first round's app.conf plus global.conf.
    testsupport::spin(std::chrono::milliseconds(50));
    const int again = env.requestsTo("/rules/app.conf") + env.requestsTo("/rules/plain/app.conf");
    EXPECT_EQ(again + env.requestsTo("/rules/global.conf"), 2) << "a list naming the same files downloads nothing";

    // Checked without waiting: names the list no longer holds are dropped within the call itself.
    rules->removeAndDwonloadRule({b});
    EXPECT_EQ(nameMap(), (QVariantMap{{"app.conf", "app.conf"}}));
    EXPECT_FALSE(shareData().ruleFileStrWithRuleUrlStr("global.conf"));
    EXPECT_EQ(shareData().ruleFileStrWithRuleUrlStr("app.conf"), served("app.conf"));
}

TEST_F(RuleManagerTest, ANewListWhileFilesAreOnTheirWayStartsAFreshChain)
{
    rules->removeAndDwonloadRule({ruleLine("127.0.0.45", url("/rules/a.conf"))});
    // Replaced before the first answer arrives: that answer must not move the new chain on.
    rules->removeAndDwonloadRule(
        {ruleLine("127.0.0.46", url("/rules/b.conf")), ruleLine("127.0.0.47", url("/rules/c.conf"))});
    ASSERT_TRUE(testsupport::waitUntil([&] { return nameMap().size() == 2 && env.requestsTo("/rules/c.conf") == 1; }));
    // Lets a late answer for a.conf arrive before checking that it left no trace.
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(nameMap(), (QVariantMap{{"b.conf", "b.conf"}, {"c.conf", "c.conf"}}));
    EXPECT_FALSE(shareData().ruleFileStrWithRuleUrlStr("a.conf")) << "the older list's file is not kept";
    EXPECT_EQ(shareData().ruleFileStrWithRuleUrlStr("c.conf"), served("c.conf"));
}

TEST_F(RuleManagerTest, TheTextOfTheModeFallsBackToTheBundledFileThenToTheBuiltInRule)
{
    const LinePtr line = ruleLine("127.0.0.50", url("/rules/x/none.conf"), url("/rules/x/none-global.conf"));
    lines->setCurrentLine(line);
    lines->setCurrentGameLine(line);

    status().setIsSmart(StatusViewModel::kModeApp);
    rules->setBundleReader([](const QString&) { return QString(); });
    // With no bundled file the text is the built-in two-line rule, and the line counts as having
    // no server rule.
    EXPECT_EQ(rules->ruleFileDataStr(), "[Rule]\r\nFINAL,PROXY");
    EXPECT_FALSE(rules->haveServerlineRuleWithLine(line, StatusViewModel::kModeApp));

    // With the application's own files.
    auto bundledFile = [](const char* name) {
        return QString::fromUtf8(platform::resources::read(platform::resources::pathForResource(name)));
    };
    const QString appRules = bundledFile("vandrel_rule.ini");
    const QString defaultRules = bundledFile("default_rule.ini");
    ASSERT_TRUE(appRules.contains("FINAL,PROXY"));
    ASSERT_TRUE(defaultRules.contains("FINAL,PROXY"));
    // A manager given no bundle reader reads the application's resources, here the app-mode file.
    RuleManager bundled(cache(), shareData());
    bundled.setLineViewModel(lines.get());
    EXPECT_EQ(bundled.ruleFileDataStr(), appRules);
    EXPECT_TRUE(bundled.haveServerlineRuleWithLine(line, StatusViewModel::kModeApp));

    status().setIsSmart(StatusViewModel::kModeGame);
    // Emptying the held text makes the next read choose again for game mode, which yields the
    // default file.
    bundled.setRuleFileDataStr(QString());
    EXPECT_EQ(bundled.ruleFileDataStr(), defaultRules);
    EXPECT_FALSE(bundled.haveServerlineRuleWithLine(line, StatusViewModel::kModeGame));
}

TEST_F(RuleManagerTest, DnsSettingsComeFromTheChosenText)
{
    const LinePtr line = ruleLine("127.0.0.60", url("/rules/app.conf"), url("/rules/global.conf"));
    downloadAll({line}, 2);
    lines->setCurrentLine(line);
    status().setIsSmart(StatusViewModel::kModeGlobal);
    // Global mode takes the line's second file, whose served settings give these three values.
    EXPECT_EQ(rules->getDnsInfo(),
              (QVariantMap{{"dns-server", "223.5.5.5"}, {"dns-type", "normaldns"}, {"dns-over-tcp", true}}));

    struct Case {
        const char* text;
        QVariantMap dns;
    };
    // Per case: only the first server of a list counts, after an empty entry is skipped; keys
    // match in any case; the first line with a key wins even behind a leading #; no space after
    // the equals sign, or an empty value, gives nothing; false parses as a boolean; the last line
    // needs no line break.
    const std::vector<Case> cases = {
        {"dns-server = 1.1.1.1,8.8.8.8\r\ndns-type = doh\r\n[Rule]\r\nFINAL,PROXY\r\n",
         {{"dns-server", "1.1.1.1"}, {"dns-type", "doh"}}},
        {"DNS-Server = ,9.9.9.9\ndns-over-tcp = false\n", {{"dns-server", "9.9.9.9"}, {"dns-over-tcp", false}}},
        {"# dns-type = first\ndns-type = second\n", {{"dns-type", "first"}}},
        {"dns-type =normaldns\ndns-server = \n", {}},
        {"[General]\ndns-type = normaldns", {{"dns-type", "normaldns"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rules->setRuleFileDataStr(QString::fromUtf8(c.text));
        EXPECT_EQ(rules->getDnsInfo(), c.dns);
    }
}

TEST_F(RuleManagerTest, TheChosenTextIsHandedToTheTunnelLibrary)
{
    const LinePtr line = ruleLine("127.0.0.70", url("/rules/app.conf"), url("/rules/global.conf"));
    downloadAll({line}, 2);
    lines->setCurrentLine(line);
    status().setIsSmart(StatusViewModel::kModeGlobal);
    rules->setRuleFileDataStr(QStringLiteral("[Rule]\nFINAL,DIRECT\n"));

    // Replaces the held text with the current line's global-mode file even though another text was
    // set, then hands it on to the library.
    rules->setCurrentRuleForVIZAza();
    EXPECT_EQ(rules->ruleFileDataStr(), served("global.conf"));
    const QStringList expected{"DOMAIN-SUFFIX,velmo.example,DIRECT", "DOMAIN-SUFFIX,google.com,PROXY",
                               "IP-CIDR,10.0.0.0/8,DIRECT", "FINAL,PROXY"};
    // The library's rule list fills in later, so the test waits for it; on failure the list
    // received is printed.
    EXPECT_TRUE(testsupport::waitUntil([&] { return INEHelper::sharedINEHelper().allRuleArray() == expected; }))
        << INEHelper::sharedINEHelper().allRuleArray().join(' ').toStdString();
}
