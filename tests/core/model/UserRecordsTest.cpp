// The user record and its neighbours: VIP times in seconds in memory and milliseconds in every
// dictionary, memberships rebuilt with their class, no record from an empty or foreign text.
#include "core/model/BindAccountInfo.h"
#include "core/model/FFImageCodeInfo.h"
#include "core/model/JsonMappers.h"
#include "core/model/NationPrefixInfo.h"
#include "core/model/User.h"
#include "core/model/VipGroupInfo.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Parses JSON text into a variant map. Text that is not a JSON object (invalid text, or an array)
// yields an empty map, so a bad literal fails the field checks instead of crashing.
QVariantMap parseMap(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).toVariant().toMap();
}

// The JSON text a record is stored as, read back the way the cache reads it.
std::shared_ptr<User> storedAndReadBack(const User& user)
{
    // Takes the same steps the cache takes: record to dictionary, dictionary to JSON text, then
    // text back to dictionary and record. A parse failure becomes an empty map, which
    // dictToInfoWithDict turns into null (see the empty-value test), so each caller's ASSERT_NE
    // catches it.
    const QString text = WICDictJsonMapper::dictToJsonString(User::infoToDictWithInfo(&user));
    return User::dictToInfoWithDict(WICDictJsonMapper::jsonStringToDict(text).value_or(QVariantMap()));
}

TEST(UserRecord, VipTimesAreSecondsInTheRecordAndMillisecondsInEveryDictionary)
{
    // The dictionary gives milliseconds and the record holds seconds: 1700000000000 ms is divided
    // by 1000 and becomes 1700000000.0.
    const auto user = User::dictToInfoWithDict(
        parseMap(R"({"userId": 42, "token": "t", "vipStartTime": 1600000000000, "vipEndTime": 1700000000000})"));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->vipStartTime, 1600000000.0);
    EXPECT_EQ(user->vipEndTime, 1700000000.0);

    // Writing multiplies back by 1000 into a new dictionary, so 1700000000.0 s becomes
    // 1700000000000 ms while the record itself stays in seconds.
    const QVariantMap dict = User::infoToDictWithInfo(user.get());
    EXPECT_EQ(dict.value("vipEndTime").toLongLong(), 1700000000000LL);
    EXPECT_EQ(dict.value("vipStartTime").toLongLong(), 1600000000000LL);
    // Writing leaves the record in seconds.
    EXPECT_EQ(user->vipEndTime, 1700000000.0);
    // The value must reach the JSON text as plain integer digits, not in exponent form, or this
    // substring would be absent.
    EXPECT_TRUE(WICDictJsonMapper::dictToJsonString(dict).contains("1700000000000"));

    // Full cycle: 1700000000 s is stored as 1700000000000 ms in the text and read back as
    // 1700000000 s.
    const auto again = storedAndReadBack(*user);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->vipEndTime, user->vipEndTime);
    EXPECT_EQ(again->vipStartTime, user->vipStartTime);
}

TEST(UserRecord, FieldsSurviveStoringWithTheirWidths)
{
    // groupId is 2^53 + 1, which a double cannot hold exactly, and userId is the largest 32-bit
    // int. Equality after parsing and after storing shows both are kept as integers at full width.
    const auto user = User::dictToInfoWithDict(parseMap(R"({
        "token": "tok", "emailAccount": "a@b.cn", "sinaNickName": "n", "phone": "86-13800000000",
        "phonePwd": "pp", "account": "acc", "password": "pw", "userId": 2147483647, "loginType": 10,
        "isVip": true, "lastConnectionTime": "x", "currentExp": 1, "nextExp": 2, "lvMinExp": 3,
        "groupId": 9007199254740993, "groupName": "vandrel_vip", "isTourist": 1, "isAutoEmail": 1,
        "vipGroupType": 5})"));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->groupId, 9007199254740993LL);
    EXPECT_EQ(user->userId, 2147483647);
    const auto again = storedAndReadBack(*user);
    ASSERT_NE(again, nullptr);
    // Comparing the whole dictionaries catches any field that is lost or changed in the round
    // trip, not only the fields checked one by one below.
    EXPECT_EQ(User::infoToDictWithInfo(again.get()), User::infoToDictWithInfo(user.get()));
    EXPECT_EQ(again->groupId, 9007199254740993LL);
    EXPECT_EQ(again->isTourist, 1);
    EXPECT_EQ(again->isAutoEmail, 1);
    EXPECT_TRUE(again->isVip);
    EXPECT_EQ(again->phonePwd, "pp");
}

TEST(UserRecord, NewRecordIsEmptyAndNotVip)
{
    const User user;
    EXPECT_FALSE(user.isVip);
    EXPECT_EQ(user.userId, 0);
    // The token of a new record is null, not merely empty.
    EXPECT_TRUE(user.token.isNull());
    EXPECT_TRUE(user.vipGroups.isEmpty());
}

TEST(UserRecord, NoRecordFromAnEmptyOrForeignValue)
{
    // None of these gives a record: an invalid value, an empty map, an empty string, a list, or a
    // JSON object held as text. dictToInfoWithDict does not parse strings. The streamed type name
    // identifies the failing case.
    for (const QVariant& value : {QVariant(), QVariant(QVariantMap()), QVariant(QStringLiteral("")),
                                  QVariant(QVariantList{1, 2}), QVariant(QStringLiteral("{\"userId\":1}"))})
        EXPECT_EQ(User::dictToInfoWithDict(value), nullptr) << value.typeName();
    // jsonStringToDict accepts only an object at the top level. Empty text and an array both give
    // nullopt.
    EXPECT_EQ(WICDictJsonMapper::jsonStringToDict(""), std::nullopt);
    EXPECT_EQ(WICDictJsonMapper::jsonStringToDict("[1]"), std::nullopt);
}

TEST(UserRecord, MembershipsAreRebuiltAsVipGroupInfo)
{
    // With no vipGroups key the list is empty. It holds no null entries.
    const auto none = User::dictToInfoWithDict(parseMap(R"({"userId": 1})"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->vipGroups.isEmpty());

    // Milliseconds are truncated to seconds: start 1600000000999 becomes 1600000000 and end 1999
    // becomes 1.
    const auto user = User::dictToInfoWithDict(parseMap(R"({"userId": 1, "vipGroups": [
        {"groupId": 7, "groupName": "vandrel_svip", "start": 1600000000999, "end": 1700000000000},
        {"groupId": 8, "groupName": "custom", "start": 0, "end": 1999}]})"));
    ASSERT_NE(user, nullptr);
    // modelsOf casts the stored entries to VipGroupInfo. Getting two back shows that each array
    // element was rebuilt with that class.
    auto groups = modelsOf<VipGroupInfo>(user->vipGroups);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->groupName, "vandrel_svip");
    EXPECT_EQ(groups[0]->start, 1600000000);
    EXPECT_EQ(groups[0]->end, 1700000000);
    EXPECT_EQ(groups[1]->end, 1);

    // Stored and read back: the same seconds, the dictionary in milliseconds.
    const QVariantList written = User::infoToDictWithInfo(user.get()).value("vipGroups").toList();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].toMap().value("end").toLongLong(), 1700000000000LL);
    // The sub-second part is lost for good: 1999 ms was read as 1 s, so it is written back as 1000
    // ms.
    EXPECT_EQ(written[1].toMap().value("end").toLongLong(), 1000);
    const auto again = storedAndReadBack(*user);
    ASSERT_NE(again, nullptr);
    groups = modelsOf<VipGroupInfo>(again->vipGroups);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->start, 1600000000);
    EXPECT_EQ(groups[0]->end, 1700000000);
    // The class table ties the vipGroups array to VipGroupInfo, and that link is what lets the
    // reader build members. A scalar property such as vipGroupType has no element class.
    EXPECT_EQ(User::staticClass().classOfSubObjWithArrayPropertyName("vipGroups"), &VipGroupInfo::staticClass());
    EXPECT_EQ(User::staticClass().classOfSubObjWithArrayPropertyName("vipGroupType"), nullptr);
}

TEST(VipGroupRecord, MillisecondsTruncateTowardZeroAndExtremesDoNotOverflow)
{
    // Each case gives the milliseconds that are read, the seconds expected in the record, and the
    // milliseconds written back.
    const struct {
        qint64 jsonMillis;
        qint64 seconds;
        qint64 writtenMillis;
    } cases[] = {
        {1999, 1, 1000},
        {-1999, -1, -1000},
        {999, 0, 0},
        {9223372036854775807LL, 9223372036854775LL, 9223372036854775000LL},
    };
    for (const auto& c : cases) {
        const auto group = VipGroupInfo::dictToInfoWithDict(QVariantMap{{"groupId", 1}, {"end", c.jsonMillis}});
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->end, c.seconds) << c.jsonMillis;
        EXPECT_EQ(VipGroupInfo::infoToDictWithInfo(group.get()).value("end").toLongLong(), c.writtenMillis);
        // Checked again after writing, to show that writing does not change the record.
        EXPECT_EQ(group->end, c.seconds);
    }
    // A record set in seconds beyond what milliseconds can hold is written at the limit.
    VipGroupInfo huge;
    // The largest qint64 in seconds, times 1000, would overflow. The check expects the written
    // value to be clamped to the largest qint64.
    huge.start = 9223372036854775807LL;
    EXPECT_EQ(VipGroupInfo::infoToDictWithInfo(&huge).value("start").toLongLong(), 9223372036854775807LL);
}

TEST(AccountRecords, SmallRecordsUseTheFieldNamesAsKeys)
{
    const QVariantMap bind = parseMap(R"({"account": "86-138", "accountType": 3, "nickname": "n"})");
    const QVariantMap nation = parseMap(R"({"code": "CN", "name": "中国", "prefix": "86", "index": "zhong", "rank": 4})");
    const QVariantMap image = parseMap(R"({"key": "k1", "picture": "iVBORw0KGgo="})");
    // Each small record reads and writes the same keys it receives, so the round trip returns the
    // input map exactly, non-ASCII name and Base64 text included.
    EXPECT_EQ(BindAccountInfo::infoToDictWithInfo(BindAccountInfo::dictToInfoWithDict(bind).get()), bind);
    EXPECT_EQ(NationPrefixInfo::infoToDictWithInfo(NationPrefixInfo::dictToInfoWithDict(nation).get()), nation);
    EXPECT_EQ(FFImageCodeInfo::infoToDictWithInfo(FFImageCodeInfo::dictToInfoWithDict(image).get()), image);
    EXPECT_EQ(BindAccountInfo::dictToInfoWithDict(bind)->accountType, 3);
    EXPECT_EQ(NationPrefixInfo::dictToInfoWithDict(nation)->name, "中国");
}

}  // namespace
