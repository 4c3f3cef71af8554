// Line and group records, the message, version and ad records, and the authority mapper.
#include "ServiceLineList.h"

#include "core/model/AuthorityInfoMapper.h"
#include "core/model/JsonMappers.h"
#include "core/model/MessageInfo.h"
#include "core/model/UpdateVersionInfo.h"
#include "core/model/WIADPosition.h"
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"
#include "core/model/WISDUserInfo.h"
#include "platform/AppInfo.h"

#include <gtest/gtest.h>

namespace {

using Line = std::shared_ptr<WISDServerLineInfo>;

// Turns JSON text into a map; a top-level value that is not an object comes out as an empty map
// through toMap.
QVariantMap parseMap(const char* json)
{
    return json::parse(QByteArray(json)).toMap();
}

// Reads a line through the model's own dictionary reader, so each test sees the same filtering and
// key mapping that parsed server data goes through.
Line lineFrom(const char* json)
{
    return WISDServerLineInfo::dictToInfoWithDict(parseMap(json));
}

// Builds a line directly, with no reading, and fixes groupId at 101 and abroad at 1 so the
// equality cases below can change one identifying field at a time.
Line makeLine(const QString& host, qint32 port, const QString& name, const QString& provider)
{
    auto line = std::make_shared<WISDServerLineInfo>();
    line->host = host;
    line->port = port;
    line->cnName = name;
    line->provider = provider;
    line->groupId = 101;
    line->abroad = 1;
    return line;
}

// An auto-select line stands for a pool chosen by mode. Its cnName is the name its desc() returns,
// and the tests expect its lineId in the "autoSelect,mode" form, so autoLine(1) gives "1,1".
Line autoLine(qint32 mode, qint32 abroad = 0)
{
    auto line = std::make_shared<WISDServerLineInfo>();
    line->autoSelect = 1;
    line->mode = mode;
    line->abroad = abroad;
    line->cnName = QStringLiteral("自动选择");
    return line;
}

TEST(LineModels, OtherPlatformsAreDroppedFromLists)
{
    // The expected hosts show which entries are kept. These are os "mac" in any letter case, a
    // missing os and a null os. The entries dropped are os "WIN", a numeric os, a plain string
    // entry and an empty object.
    const QVariant lines = json::parse(R"([
        {"host":"a","os":"mac"}, {"host":"b","os":"WIN"}, {"host":"c"}, {"host":"d","os":"MAC"},
        {"host":"e","os":5}, {"host":"f","os":null}, "not a line", {}])");
    QStringList hosts;
    for (const Line& line : WISDServerLineInfo::dictArrayToInfoArrayWithDictArray(lines))
        hosts.append(line->host);
    EXPECT_EQ(hosts, (QStringList{"a", "c", "d", "f"}));
}

TEST(LineModels, NamesComeFromTheLanguageListAndTheIdFromWhatIdentifiesTheLine)
{
    // The "lineId" key in the text is not read as the id. The id is built from host, port, cnName
    // and groupId.
    const Line line = lineFrom(R"({"host":"hk1.example","port":443,"groupId":101,"lineId":"service-id",
        "lineName":[{"language":"zh-cn","name":"A"},{"language":"zh_cn","name":"B"},{"language":"ja","name":"C"}]})");
    ASSERT_TRUE(line);
    // Of the entries "zh-cn" and "zh_cn", the later "zh_cn" entry sets cnName. The raw lineName
    // list keeps all three entries in order.
    EXPECT_EQ(line->cnName, "B");
    EXPECT_TRUE(line->enName.isNull());
    EXPECT_TRUE(line->twName.isNull());
    EXPECT_EQ(line->lineName.size(), 3);
    EXPECT_EQ(line->lineName[0].toMap().value("name"), "A");
    EXPECT_EQ(line->lineId(), "hk1.example:443:B:101");
    EXPECT_EQ(line->getCurrentLanguageName(), "B");

    // An entry whose name is not text, like 7, leaves cnName null instead of turning the number
    // into a name.
    const Line all = lineFrom(R"({"lineName":[{"language":"en","name":"E"},{"language":"zh-tw","name":"T"},
        {"language":"zh_tw"},{"language":"zh-cn","name":7}]})");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->enName, "E");
    EXPECT_TRUE(all->twName.isNull());  // a later entry without a name clears it
    EXPECT_TRUE(all->cnName.isNull());
    // Absent texts show as "(null)" and absent numbers as 0 in the id. For example, no host, port,
    // name or group gives "(null):0:(null):0".
    EXPECT_EQ(all->lineId(), "(null):0:(null):0");

    // Texts with format marks stay as they are.
    EXPECT_EQ(lineFrom(R"({"host":"%1%2","port":1,"lineName":[{"language":"zh_cn","name":"%3"}]})")->lineId(),
              "%1%2:1:%3:0");
}

TEST(LineModels, WrittenLineKeepsNumbersAutoKeyAndGettersAndReadsBack)
{
    // The key "auto" fills the field allowAuto. The value 1700000000123 needs 64 bits, and the
    // test checks that it survives the round trip.
    const Line line = lineFrom(R"({"host":"h","port":8443,"auto":2,"os":"mac","weight":1.5,"updateTime":1700000000123,
        "desc":"d","lineName":[{"language":"zh_cn","name":"N"}]})");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->allowAuto, 2);
    const QVariantMap dict = WISDServerLineInfo::infoToDictWithInfo(line);
    // Writing uses the key "auto" again, not the field name. It leaves out "os" and "pingTime",
    // writes pingDelay at its default of 0, and adds the computed lineId and desc.
    EXPECT_EQ(dict.value("auto"), 2);
    EXPECT_FALSE(dict.contains("allowAuto"));
    EXPECT_FALSE(dict.contains("os"));
    EXPECT_EQ(dict.value("pingDelay"), 0);
    EXPECT_EQ(dict.value("lineId"), "h:8443:N:0");
    EXPECT_EQ(dict.value("desc"), "d");
    EXPECT_EQ(dict.value("updateTime").toLongLong(), 1700000000123LL);
    EXPECT_FALSE(dict.contains("pingTime"));
    // Turns the dictionary into text and parses it back, so the checks below cover the whole text
    // round trip and not just the map.
    const QByteArray text = json::write(dict, false);
    const Line back = WISDServerLineInfo::dictToInfoWithDict(json::parse(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->allowAuto, 2);
    EXPECT_EQ(back->weight, 1.5);
    EXPECT_EQ(back->updateTime, 1700000000123LL);
    EXPECT_EQ(back->lineId(), line->lineId());

    // Only renamed fields have a mapping, so a field whose key equals its name, like host, gives a
    // null name.
    EXPECT_EQ(WISDServerLineInfo::propertyNameWithKey("allowAuto"), "auto");
    EXPECT_EQ(WISDServerLineInfo::keyWithPropertyName("allowAuto"), "auto");
    EXPECT_TRUE(WISDServerLineInfo::propertyNameWithKey("host").isNull());

    // An auto-select line written out carries its "autoSelect,mode" id and its name as desc.
    const QVariantMap autoDict = WISDServerLineInfo::infoToDictWithInfo(autoLine(1));
    EXPECT_EQ(autoDict.value("lineId"), "1,1");
    EXPECT_EQ(autoDict.value("desc"), "自动选择");
    // A line with no stored desc and no auto-select name writes no "desc" key at all.
    EXPECT_FALSE(WISDServerLineInfo::infoToDictWithInfo(std::make_shared<WISDServerLineInfo>()).contains("desc"));
}

TEST(LineModels, AutoSelectLineIdentifiesByPoolAndDescribesByName)
{
    const Line vip = autoLine(1);
    EXPECT_EQ(vip->lineId(), "1,1");
    // For an auto-select line, desc() always returns the name, so the setDesc call just below has
    // no visible effect.
    EXPECT_EQ(vip->desc(), "自动选择");
    vip->setDesc("stored");
    EXPECT_EQ(vip->desc(), "自动选择");
    const Line plain = makeLine("h", 1, "n", "p");
    // Built in code instead of read, this plain line gives the "autoSelect,mode" form "0,0", not
    // the host form seen for read lines.
    EXPECT_EQ(plain->lineId(), "0,0");
    plain->setDesc("stored");
    EXPECT_EQ(plain->desc(), "stored");
    // Speed fields never set print as "(null)", and unmeasured numbers print as 0.
    EXPECT_EQ(plain->description(),
              "name:n, host:h, mode:0,rank:0,pingDelay:0,newDelay:0,oldspeed:(null),speed:(null)");
}

TEST(LineModels, Equality)
{
    const Line a = makeLine("h", 443, "n", "p");
    const auto copyOf = [](const Line& l) { return std::make_shared<WISDServerLineInfo>(*l); };
    const struct {
        const char* what;
        std::function<void(WISDServerLineInfo&)> change;
        bool same;
    } cases[] = {
        {"identical copy", [](WISDServerLineInfo&) {}, true},
        {"other port", [](WISDServerLineInfo& l) { l.port = 80; }, false},
        {"other host", [](WISDServerLineInfo& l) { l.host = "x"; }, false},
        {"other name", [](WISDServerLineInfo& l) { l.cnName = "m"; }, false},
        {"no name on one side", [](WISDServerLineInfo& l) { l.cnName = QString(); }, false},
        {"other group", [](WISDServerLineInfo& l) { l.groupId = 1; }, false},
        {"other mode", [](WISDServerLineInfo& l) { l.mode = 1; }, false},
        {"other provider", [](WISDServerLineInfo& l) { l.provider = "q"; }, false},
        {"measurements differ", [](WISDServerLineInfo& l) { l.pingDelay = 80; l.speed = "1.00"; }, true},
    };
    // Each case is checked in both directions, so a one-sided comparison would fail the test.
    for (const auto& c : cases) {
        const Line b = copyOf(a);
        c.change(*b);
        // Identity covers host, port, name, group, mode and provider. The last case shows that
        // pingDelay and speed are not part of it.
        EXPECT_EQ(a->isSameToLineInfo(b), c.same) << c.what;
        EXPECT_EQ(b->isSameToLineInfo(a), c.same) << c.what;
    }
    EXPECT_TRUE(a->isSameToLineInfo(a));
    // A line equals itself, and comparing against nullptr gives false rather than crashing.
    EXPECT_FALSE(a->isSameToLineInfo(nullptr));

    // Absent providers and hosts never match; absent names on both sides do.
    const Line noProvider = makeLine("h", 443, "n", QString());
    EXPECT_FALSE(noProvider->isSameToLineInfo(copyOf(noProvider)));
    const Line noHost = makeLine(QString(), 443, "n", "p");
    EXPECT_FALSE(noHost->isSameToLineInfo(copyOf(noHost)));
    const Line noName = makeLine("h", 443, QString(), "p");
    EXPECT_TRUE(noName->isSameToLineInfo(copyOf(noName)));

    const Line autoA = autoLine(1, 1);
    const Line real = makeLine("h", 443, "自动选择", "p");
    real->mode = 1;
    // A real line does not match an auto-select line, even when its name and mode are the same.
    // Two auto-select lines match only when their mode is the same too.
    EXPECT_FALSE(autoA->isSameToLineInfo(real));
    EXPECT_TRUE(autoA->isSameToLineInfo(autoLine(1, 1)));
    EXPECT_FALSE(autoA->isSameToLineInfo(autoLine(0, 1)));
}

TEST(LineModels, FillingAndClearingTheAutoSelectLine)
{
    const Line chosen = lineFrom(R"({"host":"jp.example","port":443,"provider":"TOBREL","mode":3,"abroad":2,
        "groupId":201,"desc":"fast","ruleUrl":"http://r","lineName":[{"language":"zh_cn","name":"日本 01"}]})");
    ASSERT_TRUE(chosen);
    chosen->pingDelay = 35;
    const Line pool = autoLine(1, 1);
    // Filling copies the chosen line's host, provider, ruleUrl, pingDelay, mode and abroad into
    // the pool line. The pool line stays auto-select and takes over the chosen line's lineId.
    pool->setAutoSelectInfoWithAnotherInfo(chosen);
    EXPECT_TRUE(pool->autoSelect);
    EXPECT_EQ(pool->host, "jp.example");
    EXPECT_EQ(pool->provider, "TOBREL");
    EXPECT_EQ(pool->ruleUrl, "http://r");
    EXPECT_EQ(pool->pingDelay, 35);
    EXPECT_EQ(pool->mode, 3);
    EXPECT_EQ(pool->abroad, 2);
    EXPECT_EQ(pool->lineId(), chosen->lineId());
    // The name "日本 01" is shown instead of the chosen line's stored desc "fast", because desc() on
    // an auto-select line returns its name.
    EXPECT_EQ(pool->desc(), "日本 01");  // an auto-select line shows its name

    // Clearing keeps autoSelect and the mode and abroad taken from the fill, which are 3 and 2
    // here. It empties the host and the name and resets pingDelay to 0, so the id becomes "1,3".
    pool->removeAutoSelectInfo();
    EXPECT_TRUE(pool->autoSelect);
    EXPECT_EQ(pool->mode, 3);
    EXPECT_EQ(pool->abroad, 2);
    EXPECT_EQ(pool->pingDelay, 0);
    EXPECT_TRUE(pool->host.isNull());
    EXPECT_TRUE(pool->cnName.isNull());
    EXPECT_EQ(pool->lineId(), "1,3");

    // Nothing changes for a source that is absent or itself auto-select, nor for a real line.
    const QVariantMap before = WISDServerLineInfo::infoToDictWithInfo(pool);
    pool->setAutoSelectInfoWithAnotherInfo(nullptr);
    pool->setAutoSelectInfoWithAnotherInfo(autoLine(0, 0));
    EXPECT_EQ(WISDServerLineInfo::infoToDictWithInfo(pool), before);
    const QVariantMap realBefore = WISDServerLineInfo::infoToDictWithInfo(chosen);
    // A line that is not auto-select ignores both filling and clearing.
    chosen->setAutoSelectInfoWithAnotherInfo(makeLine("x", 1, "y", "z"));
    chosen->removeAutoSelectInfo();
    EXPECT_EQ(WISDServerLineInfo::infoToDictWithInfo(chosen), realBefore);
}

TEST(LineModels, GroupIsWrittenWithoutItsLines)
{
    auto group = WISDLineGroup::dictToInfoWithDict(
        parseMap(R"({"groupId":2,"groupName":"VIP线路","privilege":1,"parentId":0,"isRankFirst":2,"isSelected":1})"));
    ASSERT_TRUE(group);
    // Sets lines in memory only, to show that writing leaves them out without emptying the group's
    // own list.
    group->lines = variantList(QList<Line>{makeLine("h", 1, "n", "p")});
    const QVariantMap dict = WISDLineGroup::infoToDictWithInfo(group);
    EXPECT_FALSE(dict.contains("lines"));
    EXPECT_EQ(group->lines.size(), 1);
    const auto back = WISDLineGroup::dictToInfoWithDict(dict);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->lines.isEmpty());
    EXPECT_EQ(back->groupName, "VIP线路");
    EXPECT_EQ(back->isRankFirst, 2);
    EXPECT_EQ(back->privilege, 1);
    EXPECT_EQ(back->parentId, 0);
    EXPECT_EQ(back->isSelected, 1);

    const auto user = std::make_shared<WISDUserInfo>();
    // The value 5000000000 does not fit in 32 bits, so the round trip checks that userId keeps its
    // full 64-bit value.
    user->userId = 5000000000LL;
    user->isVip = true;
    const auto userBack = WISDUserInfo::dictToInfoWithDict(WISDUserInfo::infoToDictWithInfo(user));
    ASSERT_TRUE(userBack);
    EXPECT_EQ(userBack->userId, 5000000000LL);
    EXPECT_TRUE(userBack->isVip);
}

TEST(LineModels, ServiceLineListOfFiveThousandLinesMapsWithFilterAndNames)
{
    // Generates a 5000-line fixture whose expected results follow: 100 lines for another platform,
    // 15 groups and 3 groups at the top level.
    const QVariantMap fields = servicelines::lineListFields(5000, "http://127.0.0.1:1");
    const QByteArray text = json::write(QVariantMap{{"status", 1}, {"fields", fields}}, false);

    const QVariantMap decoded = json::parse(text).toMap().value("fields").toMap();
    const auto lines = WISDServerLineInfo::dictToInfoArrayWithFields(decoded, "lines");
    const auto groups = WISDLineGroup::dictToInfoArrayWithFields(decoded, "groups");
    // One line in every 50 targets another platform, so 5000 / 50 = 100 lines are dropped and 4900
    // remain.
    EXPECT_EQ(lines.size(), 5000 - 100);  // every 50th line is for another platform
    EXPECT_EQ(groups.size(), 15);
    for (const Line& line : lines) {
        ASSERT_FALSE(line->cnName.isEmpty());
        ASSERT_FALSE(line->enName.isEmpty());
        ASSERT_FALSE(line->twName.isEmpty());
        // Every read line must give the host:port:cnName:groupId id. This confirms the id form
        // across the whole list, not just one sample.
        ASSERT_EQ(line->lineId(), QStringLiteral("%1:%2:%3:%4").arg(line->host).arg(line->port).arg(line->cnName).arg(line->groupId));
    }
    EXPECT_EQ(lines.first()->cnName, "香港 01");
    EXPECT_EQ(lines.first()->enName, "Hong Kong 01");
    EXPECT_EQ(lines.first()->allowAuto, 2);
    int top = 0;
    for (const auto& g : groups)
        top += g->parentId == 0;
    EXPECT_EQ(top, 3);
}

TEST(Records, MessageVersionAndAdSlots)
{
    const auto message = MessageInfo::dictToInfoWithDict(
        parseMap(R"({"messageId":125,"read":0,"title":"t","content":"c","url":"//service","createTime":"2026-01-02 03:04:05"})"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->messageId, 125);
    EXPECT_EQ(message->url, "//service");
    // Even a default MessageInfo writes some keys, so an empty record never turns into an empty
    // dictionary.
    EXPECT_FALSE(MessageInfo::infoToDictWithInfo(std::make_shared<MessageInfo>()).isEmpty());

    const auto version = UpdateVersionInfo::dictToInfoWithDict(
        parseMap(R"({"status":"-1","url":"https://get.velmo.example","clientVersion":"2.1.0","note":"新版本"})"));
    ASSERT_TRUE(version);
    // The status arrives as the text "-1" and is read into the integer -1.
    EXPECT_EQ(version->status, -1);
    EXPECT_EQ(version->clientVersion, "2.1.0");
    EXPECT_EQ(version->note, "新版本");

    const auto slot = WIADPosition::dictToInfoWithDict(parseMap(R"({"position":"2100","type":4,"name":"n","width":400,
        "height":300.5,"info":[{"code":"c1","chance":60,"imgUrls":["a.png"],"allowClose":1},{"code":"c2","chance":40}]})"));
    ASSERT_TRUE(slot);
    // The JSON key "position" fills the field positionId. Its text "2100" stays text, and the
    // height 300.5 stays a fraction.
    EXPECT_EQ(slot->positionId, "2100");
    EXPECT_EQ(slot->type, 4u);
    EXPECT_EQ(slot->height, 300.5);
    const auto contents = modelsOf<WIADContent>(slot->info);
    ASSERT_EQ(contents.size(), 2);
    EXPECT_EQ(contents[0]->code, "c1");
    EXPECT_EQ(contents[0]->chance, 60);
    // Neither content entry carries a position in the JSON. Both take "2100" from the slot that
    // holds them.
    EXPECT_EQ(contents[0]->positionId, "2100");
    EXPECT_EQ(contents[1]->positionId, "2100");
    const QVariantMap written = WIADPosition::infoToDictWithInfo(slot);
    EXPECT_EQ(written.value("position"), "2100");
    // Writing maps the field back to the key "position" and writes out both content entries.
    EXPECT_FALSE(written.contains("positionId"));
    EXPECT_EQ(written.value("info").toList().size(), 2);
}

TEST(Records, AuthorityMapperKeepsTheCredentialsAndNamesTheApp)
{
    // An invalid value, an empty map and a plain string all give an empty result.
    EXPECT_TRUE(AuthorityInfoMapper::dictToInfoWithDict(QVariant()).isEmpty());
    EXPECT_TRUE(AuthorityInfoMapper::dictToInfoWithDict(QVariantMap()).isEmpty());
    EXPECT_TRUE(AuthorityInfoMapper::dictToInfoWithDict(QStringLiteral("text")).isEmpty());
    const QVariantMap mapped = AuthorityInfoMapper::dictToInfoWithDict(
        parseMap(R"({"token":"t","authKey":"k","cpOrderNo":"o","flowLimit":1024,"other":1})"));
    // Only the four credential keys are kept and "other" is dropped. The key "packageName" is
    // added, and its value matches bundleIdentifier on the next check.
    EXPECT_EQ(mapped, (QVariantMap{{"token", "t"},
                                   {"authKey", "k"},
                                   {"cpOrderNo", "o"},
                                   {"flowLimit", 1024},
                                   {"packageName", "cc.holvane.major"}}));
    EXPECT_EQ(platform::app::bundleIdentifier(), "cc.holvane.major");
}

}  // namespace
