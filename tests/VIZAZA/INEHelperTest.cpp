/*
 * Tests the shared INE configuration helper and the INI dictionary mapper. matchRule turns a rule
 * file into a JSON array text, and setRuleFile installs it as rule lines. loadRule builds the
 * configuration dictionary and its default proxies, and setSelectLineProxy and setProxyUser change
 * that dictionary's proxy and group entries. ineIniString then renders everything as text and
 * empties the dictionary and the rules. The helper and the preferences are process-wide
 * singletons, so state from one test reaches the next unless SetUp consumes it.
 */
#include "VIZAZA/INEArrayJsonMapper.h"
#include "VIZAZA/INEDictMapper.h"
#include "VIZAZA/INEHelper.h"
#include "VIZAZA/INEPreference.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// An empty result means either no parse or an empty array, so an expected {} covers both no output
// and no kept lines.
QStringList jsonLines(const QString& json)
{
    QStringList lines;
    const auto parsed = INEArrayJsonMapper::jsonStringToArray(json);
    if (parsed)
        for (const QVariant& v : parsed->toList())
            lines.append(v.toString());
    return lines;
}

// Mixed case is deliberate: the first test expects the DOMAIN-SUFFIX value lower-cased, kinds and
// policies upper-cased, the GEOIP line dropped and the General section ignored.
const QString kRuleFile = QStringLiteral(
    "[General]\nloglevel = notify\n[Rule]\nDOMAIN-SUFFIX,Google.com,proxy\nip-cidr,10.0.0.0/8,direct\n"
    "GEOIP,CN,DIRECT\nFINAL,proxy\n");

// The shared helper starts every test empty, with the default final policy and all three rule
// switches on.
class INEHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The key-value table is created in the fresh home before any preference is written.
        INEKeyValueDao().createTable();
        pref.setOpenIneRuleDirect(1);
        pref.setOpenIneRuleProxy(1);
        pref.setOpenIneRuleReject(1);
        // Resetting takes three steps: install no rules, build the dictionary, then render it so
        // rendering clears the dictionary and the rules.
        h.setRuleFile(QString());
        h.loadRule();
        h.ineIniString();
        // Final policy 2 renders as PROXY; the cases below show 1 as REJECT and 0 as DIRECT.
        h.setFinalRuel(2);
    }

    // Declared before the two references, so every test runs against its own temporary home
    // directory.
    testsupport::ScopedHome home;
    INEPreference& pref = INEPreference::sharedINEPreference();
    INEHelper& h = INEHelper::sharedINEHelper();
};

}  // namespace

TEST_F(INEHelperTest, TwoLinesAndARuleFileGiveTheExactText)
{
    // The matched JSON goes straight into setRuleFile, and loadRule must follow because the rules
    // are written out only when the dictionary is built.
    ASSERT_TRUE(h.setRuleFile(h.matchRule(kRuleFile)));
    h.loadRule();
    // Usable lines replace the default ProxyA/B/C groups: the expected text has only the PROXY
    // group, which lists the keys in map order.
    ASSERT_TRUE(h.setSelectLineProxy(QVariantMap{{"0", "ine,198.51.100.7,443,k1,aes-256-cfb"},
                                                 {"1", "ine,198.51.100.8,8443,k2,aes-256-cfb"}}));
    const auto text = h.ineIniString();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QStringLiteral("[General]\n"
                                    "bypass-system=true\n"
                                    "bypass-tun=0.0.0.0/0,192.168.0.0/16, 10.0.0.0/8,\n"
                                    "dns-server=8.8.8.8, 8.8.4.4\n"
                                    "skip-proxy=192.168.0.0/16, 10.0.0.0/8,localhost, *.local\n"
                                    "[Proxy]\n"
                                    "0=ine,198.51.100.7,443,k1,aes-256-cfb\n"
                                    "1=ine,198.51.100.8,8443,k2,aes-256-cfb\n"
                                    "[Proxy Group]\n"
                                    "PROXY=select, 0,1\n"
                                    "[Rule]\n"
                                    "DOMAIN-SUFFIX,google.com,PROXY\n"
                                    "IP-CIDR,10.0.0.0/8,DIRECT\n"
                                    "FINAL,PROXY\n"));
    // The text consumed the configuration and the rules.
    EXPECT_FALSE(h.iniDict());
    // Rendering is one-shot: after it there is no dictionary and no rules, and a second call
    // returns nothing until loadRule runs again.
    EXPECT_TRUE(h.allRuleArray().isEmpty());
    EXPECT_FALSE(h.ineIniString());
}

TEST_F(INEHelperTest, DefaultConfigurationAndItsFinalLine)
{
    // The override is in effect only for this loadRule and is cleared at once so later tests see
    // the normal default address.
    platform::settings::setOverride("tunnel/defaultProxyA", "192.0.2.1");
    h.loadRule();
    platform::settings::setOverride("tunnel/defaultProxyA", QVariant());
    EXPECT_EQ(h.getProxyServer().toMap().value("A"), "ine,192.0.2.1,12000,quorvx5827,aes-256-cfb");
    EXPECT_EQ(h.getProxyGroup().toMap().value("ProxyB"), "select,B");
    h.setDnsServer({"1.1.1.1", "9.9.9.9"});
    // Because a second loadRule does not rebuild, the DNS servers set just before survive.
    h.loadRule();  // a second load keeps what was built
    EXPECT_EQ(INEHelper::getDnsServer(*h.iniDict()), (QStringList{"1.1.1.1", "9.9.9.9"}));
    // Entries keep the leading blanks left after splitting the comma list of the default text.
    EXPECT_EQ(h.getSkipProxy(), (QStringList{"192.168.0.0/16", " 10.0.0.0/8", "localhost", " *.local"}));
    const auto text = h.ineIniString();
    ASSERT_TRUE(text);
    // The default FINAL line has a blank after the comma, unlike a FINAL line taken from a rule
    // file.
    EXPECT_TRUE(text->endsWith("[Rule]\nFINAL, PROXY\n")) << "no rules: the default FINAL line";

    struct Case {
        qint32 finalPolicy;
        QStringList rules;
        QString lastLines;
    };
    // With no FINAL rule the policy number picks the last line. A FINAL rule in the file wins over
    // the number and moves last, so case four gives "DOMAIN-SUFFIX,a.com,PROXY" then
    // "FINAL,DIRECT".
    const std::vector<Case> cases = {
        {2, {"DOMAIN-SUFFIX,a.com,DIRECT"}, "DOMAIN-SUFFIX,a.com,DIRECT\nFINAL, PROXY\n"},
        {1, {"DOMAIN-SUFFIX,a.com,DIRECT"}, "DOMAIN-SUFFIX,a.com,DIRECT\nFINAL, REJECT\n"},
        {0, {"DOMAIN-SUFFIX,a.com,DIRECT"}, "DOMAIN-SUFFIX,a.com,DIRECT\nFINAL, DIRECT\n"},
        {1, {"FINAL,DIRECT", "DOMAIN-SUFFIX,a.com,PROXY"}, "DOMAIN-SUFFIX,a.com,PROXY\nFINAL,DIRECT\n"},
    };
    for (const auto& c : cases) {
        h.setFinalRuel(c.finalPolicy);
        ASSERT_TRUE(h.setRuleFile(h.matchRule("[Rule]\n" + c.rules.join('\n'))));
        // Each pass reloads because the previous pass's ineIniString consumed the dictionary.
        h.loadRule();
        const auto t = h.ineIniString();
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->endsWith("[Rule]\n" + c.lastLines)) << t->toStdString();
    }
}

TEST_F(INEHelperTest, RuleMatching)
{
    struct Case {
        const char* name;
        QString ruleSection;
        QStringList expected;
    };
    // Kinds and policies are upper-cased and only the first FINAL is kept. Blanks inside fields
    // stay. A rule needs exactly three fields, or two for FINAL. Unknown policies and kinds
    // outside the accepted set are dropped.
    const std::vector<Case> cases = {
        {"the example", "DOMAIN-SUFFIX,Google.com,proxy\nip-cidr,10.0.0.0/8,direct\nGEOIP,CN,DIRECT\nFINAL,proxy",
         {"DOMAIN-SUFFIX,google.com,PROXY", "IP-CIDR,10.0.0.0/8,DIRECT", "FINAL,PROXY"}},
        {"two FINAL lines keep the first", "FINAL,direct\nDOMAIN,a.b,reject\nFINAL,proxy", {"FINAL,DIRECT", "DOMAIN,a.b,REJECT"}},
        {"blanks stay", "DOMAIN-SUFFIX, google.com, PROXY", {"DOMAIN-SUFFIX, google.com, PROXY"}},
        {"field counts", "DOMAIN\nDOMAIN,a,PROXY,x\nDOMAIN,b", {}},
        {"unknown policies", "DOMAIN,a,ALLOW\nIP-CIDR,1.0.0.0/8,", {}},
        {"empty value", "DOMAIN,,PROXY\nDOMAIN-KEYWORD,,DIRECT", {"DOMAIN,PROXY"}},
        {"other kinds", "USER-AGENT,x,PROXY\nURL-REGEX,y,PROXY", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString json = h.matchRule("[Rule]\n" + c.ruleSection + "\n");
        // matchRule raises the match flag, and installing its output lowers it again.
        EXPECT_TRUE(h.isMatchRule());
        EXPECT_EQ(jsonLines(json), c.expected);
        h.setRuleFile(json);
        EXPECT_FALSE(h.isMatchRule());
    }
    // Text without a [Rule] section yields an empty string and leaves the flag down.
    EXPECT_EQ(h.matchRule("[General]\na=b\n"), QString()) << "no rule section";
    EXPECT_FALSE(h.isMatchRule());
}

TEST_F(INEHelperTest, InstallingRules)
{
    // FINAL goes last even when the file has it first; a rule file is accepted directly.
    EXPECT_TRUE(h.setRuleFile("[Rule]\nFINAL,reject\nDOMAIN,a.com,proxy\n"));
    // FINAL,reject moves behind the DOMAIN line and becomes FINAL,REJECT.
    EXPECT_EQ(h.allRuleArray(), (QStringList{"DOMAIN,a.com,PROXY", "FINAL,REJECT"}));
    // A file without rules leaves the lines as they were.
    EXPECT_TRUE(h.setRuleFile("[General]\nx=y\n"));
    // Returning true here does not mean anything changed: the two lines installed above remain.
    EXPECT_EQ(h.allRuleArray().size(), 2);
    // Text that is not a JSON array of texts clears them.
    h.matchRule("[Rule]\nDOMAIN,a,PROXY\n");
    EXPECT_FALSE(h.setRuleFile("{\"a\": 1}"));
    EXPECT_TRUE(h.allRuleArray().isEmpty());
    h.matchRule("[Rule]\nDOMAIN,a,PROXY\n");
    EXPECT_FALSE(h.setRuleFile("[1, 2]"));
    // A JSON list in the same order, with a repeated FINAL line kept once at the end.
    h.matchRule("[Rule]\nDOMAIN,a,PROXY\n");
    // The list keeps its order, and the two FINAL entries collapse into one line at the end.
    EXPECT_TRUE(h.setRuleFile(R"(["FINAL,PROXY", "DOMAIN,b,DIRECT", "FINAL,PROXY"])"));
    EXPECT_EQ(h.allRuleArray(), (QStringList{"DOMAIN,b,DIRECT", "FINAL,PROXY"}));
}

TEST_F(INEHelperTest, RulesFromADictionary)
{
    // QVariantMap sorts its keys, so FINAL comes before example.org here, yet FINAL is written
    // last. Bare addresses get /32, a CIDR stays as it is, names become DOMAIN-SUFFIX, and the
    // values 0/1/2 map to DIRECT/REJECT/PROXY.
    h.setINERule(QVariantMap{{"1.2.3.4", 2}, {"10.0.0.0/8", 0}, {"example.org", 1}, {"FINAL", 2}});
    EXPECT_EQ(h.allRuleArray(), (QStringList{"IP-CIDR,1.2.3.4/32,PROXY", "IP-CIDR,10.0.0.0/8,DIRECT",
                                             "DOMAIN-SUFFIX,example.org,REJECT", "FINAL,PROXY"}));
    // customFinalRule records the value given to the FINAL key.
    EXPECT_EQ(h.customFinalRule(), 2);
    // This is the same reset as in SetUp, so the next setINERule starts with no rules and a fresh
    // dictionary.
    h.setRuleFile(h.matchRule("[Rule]\n"));  // empty the rules again (matched text with no lines)
    h.loadRule();
    h.ineIniString();

    // Only a whole address is an address rule; keys that would break the line make no rule.
    h.setINERule(QVariantMap{{"1.2.3.4.example.com", 2}, {"a.com,REJECT", 2}, {"x\nFINAL", 2}, {"[Rule]", 2},
                             {"", 2}, {"999.1.1.1", 0}, {"FINAL", 1}});
    EXPECT_EQ(h.allRuleArray(), (QStringList{"DOMAIN-SUFFIX,1.2.3.4.example.com,PROXY", "IP-CIDR,999.1.1.1/32,DIRECT",
                                             "FINAL,REJECT"}));
    EXPECT_EQ(h.customFinalRule(), 1);
    h.loadRule();
    h.ineIniString();

    // A policy whose switch is off is skipped.
    pref.setOpenIneRuleReject(0);
    h.setINERule(QVariantMap{{"a.com", 1}, {"b.com", 0}});
    EXPECT_EQ(h.allRuleArray(), QStringList{"DOMAIN-SUFFIX,b.com,DIRECT"});
}

TEST_F(INEHelperTest, ProxyEntriesOfTheLines)
{
    QVariantMap eleven;
    // Keys 0 to 10 as strings sort as 0,1,10,2,…,9, which is the order both the group and the
    // Proxy section follow.
    for (int i = 0; i <= 10; ++i)
        eleven.insert(QString::number(i), QStringLiteral("ine,10.1.1.%1,443,k,aes-256-cfb").arg(i));
    h.loadRule();
    ASSERT_TRUE(h.setSelectLineProxy(eleven));
    EXPECT_EQ(h.getProxyGroup().toMap().value("PROXY"), "select, 0,1,10,2,3,4,5,6,7,8,9");
    const auto text = h.ineIniString();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains("[Proxy]\n0=ine,10.1.1.0,443,k,aes-256-cfb\n1=ine,10.1.1.1,443,k,aes-256-cfb\n"
                               "10=ine,10.1.1.10,443,k,aes-256-cfb\n2="));

    // Lines whose values would break the text are left out; the group names the rest.
    h.loadRule();
    // The entries that are dropped have a line break, brackets, a sixth comma field, or a carriage
    // return. Only key 1 survives, and the group names only it.
    ASSERT_TRUE(h.setSelectLineProxy(QVariantMap{{"0", "ine,10.0.0.1,443,k\ney,aes-256-cfb"},
                                                 {"1", "ine,10.0.0.2,443,good,aes-256-cfb"},
                                                 {"2", "ine,10.0.0.3,443,k[1],aes-256-cfb"},
                                                 {"3", "ine,10.0.0.4,443,k,ey,aes-256-cfb"},
                                                 {"4", "ine,10.0.0.5\r,443,k,aes-256-cfb"}}));
    EXPECT_EQ(h.getProxyServer().toMap().keys(), QStringList{"1"});
    EXPECT_EQ(h.getProxyGroup().toMap().value("PROXY"), "select, 1");

    // No usable line: the proxy section is written empty and the default groups stay.
    h.ineIniString();
    h.loadRule();
    // When no line is usable, setSelectLineProxy returns false, leaves the Proxy section empty and
    // keeps the default groups. The rejected value never reaches the text.
    EXPECT_FALSE(h.setSelectLineProxy(QVariantMap{{"0", "ine,10.0.0.1,443,k\n[Rule],aes-256-cfb"}}));
    const auto empty = h.ineIniString();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->contains("[Proxy]\n[Proxy Group]\nProxyA=select,A\nProxyB=select,B\nProxyC=select,C\n[Rule]"));
    EXPECT_FALSE(empty->contains("k\n[Rule]"));
}

TEST_F(INEHelperTest, ProxyUserJoinsBothSections)
{
    h.loadRule();
    // One call adds the PROXY_USER server, makes it the PROXY group's only member and stores it in
    // the preferences.
    h.setProxyUser("ine,10.9.9.9,443,k,aes-256-cfb");
    EXPECT_EQ(h.getProxyServer().toMap().value("PROXY_USER"), "ine,10.9.9.9,443,k,aes-256-cfb");
    EXPECT_EQ(h.getProxyGroup().toMap().value("PROXY"), "select, PROXY_USER");
    EXPECT_EQ(pref.getProxyUser(), QStringLiteral("ine,10.9.9.9,443,k,aes-256-cfb"));
}

TEST(INEDictMapper, ReadingTheText)
{
    struct Case {
        const char* name;
        QString text;
        QVariantMap expected;
    };
    const QVariantMap basic{{"A", QVariantMap{{"k", "v"}}}, {"R", QStringList{"x,y", "^z=1"}}};
    // Reading accepts LF, CRLF and CR line ends and trims blanks around '='. It drops lines with a
    // second '=', # comments and empty lines. Lines before the first header go under the empty
    // name. A section with any key=value line becomes a map, otherwise a list. A repeated key
    // keeps its last value.
    const std::vector<Case> cases = {
        {"LF", "[A]\nk = v\n[R]\nx,y\n^z=1\n", basic},
        {"CRLF", "[A]\r\nk\t=\tv\r\n[R]\r\nx,y\r\n^z=1\r\n", basic},
        {"CR only", "[A]\rk=v\r[R]\rx,y\r^z=1\r", basic},
        {"a=b=c is dropped", "[A]\nk=v\na=b=c\n[R]\nx,y\n^z=1", basic},
        {"comments and empty lines", "# c\n\n[A]\n#k=w\nk=v\n\n[R]\nx,y\n^z=1", basic},
        {"lines before the first header", "top\n[A]\nk=v", QVariantMap{{"", QStringList{"top"}}, {"A", QVariantMap{{"k", "v"}}}}},
        {"a header with a leading blank opens nothing", "[A]\n [B]\nk=v", QVariantMap{{"A", QVariantMap{{"k", "v"}}}}},
        {"no closing bracket drops the section", "[A\nk=v\n[B]\nx", QVariantMap{{"B", QStringList{"x"}}}},
        {"both kinds keep the map", "[A]\nline\nk=v", QVariantMap{{"A", QVariantMap{{"k", "v"}}}}},
        {"later keys win", "[A]\nk=1\nk=2", QVariantMap{{"A", QVariantMap{{"k", "2"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dict = INEDictMapper::iniStringToDic(c.text);
        ASSERT_TRUE(dict);
        EXPECT_EQ(*dict, c.expected);
    }
    // An empty text gives no dictionary at all rather than an empty one.
    EXPECT_FALSE(INEDictMapper::iniStringToDic(QString()));
}

TEST(INEDictMapper, WritingTheText)
{
    // An empty dictionary gives no text.
    EXPECT_FALSE(INEDictMapper::dictToIniString({}));
    const QVariantMap dict{
        {"Rule", QVariantList{"FINAL,DIRECT", "A,b,PROXY", "FINAL,DIRECT", "[Bad]", "C,d\n[General],PROXY"}},
        {"General", QVariantMap{{"b", "2"}, {"a", "1"}, {"none", QVariant()}, {"evil", "x\n[Proxy]\ny=z"},
                                {"#hidden", "1"}, {"[x", "1"}, {"^y", "1"}}},
        {"Other", 5},
    };
    // Sections and keys come out sorted by name. The writer leaves out null values, values with
    // line breaks, and keys that start with #, [ or ^. A section that is neither a map nor a list
    // is written as a bare header. In the rule list, FINAL is written once and last, and lines
    // with brackets or line breaks are dropped.
    EXPECT_EQ(INEDictMapper::dictToIniString(dict), QStringLiteral("[General]\na=1\nb=2\n[Other]\n[Rule]\nA,b,PROXY\nFINAL,DIRECT\n"));
    // What is written reads back.
    const QVariantMap plain{{"General", QVariantMap{{"a", "1"}}}, {"Rule", QStringList{"A,b,PROXY", "FINAL,DIRECT"}}};
    // A dictionary of plain values survives writing and reading back unchanged.
    EXPECT_EQ(INEDictMapper::iniStringToDic(*INEDictMapper::dictToIniString(plain)), plain);
}
