/*
 * Tests json::parse and json::write, then the mapper families built on them. json::parse accepts
 * exactly one JSON value of any kind, keeps integers as 64-bit, and gives null as a nullptr-typed
 * QVariant that json::write turns back into null. json::write gives null bytes for values JSON
 * cannot hold, and the mappers turn that into empty text. The Dict and Array mappers come in two
 * families that differ in what they accept and how they report failure. ObjectDictMapper and
 * ObjectJsonMapper map only the Qt properties declared on the object's own class.
 */
#include "core/model/JsonMappers.h"

#include <QObject>
#include <gtest/gtest.h>
#include <limits>

namespace {

// One parse case; type is checked only when parses is true, so the failing rows put 0.
struct ParseCase {
    const char* text;
    bool parses;
    int type;  // QMetaType id of the parsed value, when it parses
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// The rows show that white space around a value is allowed and bare scalars parse, while trailing
// text, top-level separators, bare brackets and a trailing comma are all refused.
TEST_P(ParseTable, AcceptsEveryJsonValueAndNothingElse)
{
    const ParseCase& c = GetParam();
    const QVariant v = json::parse(QByteArray(c.text));
    EXPECT_EQ(v.isValid(), c.parses) << c.text;
    if (c.parses) {
        EXPECT_EQ(v.metaType().id(), c.type) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Json, ParseTable,
    ::testing::Values(ParseCase{"{}", true, QMetaType::QVariantMap}, ParseCase{"[]", true, QMetaType::QVariantList},
                      ParseCase{" {\"a\":[1,2]} ", true, QMetaType::QVariantMap},
                      ParseCase{"42", true, QMetaType::LongLong}, ParseCase{"-1.5", true, QMetaType::Double},
                      ParseCase{"\"text\"", true, QMetaType::QString}, ParseCase{"true", true, QMetaType::Bool},
                      ParseCase{"null", true, QMetaType::Nullptr}, ParseCase{"", false, 0},
                      ParseCase{"   ", false, 0}, ParseCase{"1,2", false, 0}, ParseCase{"1],[2", false, 0},
                      ParseCase{"1] [2", false, 0}, ParseCase{"]", false, 0}, ParseCase{"{", false, 0},
                      ParseCase{"{\"a\":1}x", false, 0}, ParseCase{"abc", false, 0},
                      ParseCase{"[1,]", false, 0}));

TEST(Json, KeepsSixtyFourBitIntegersExact)
{
    const qint64 big = std::numeric_limits<qint64>::max();
    const qint64 small = std::numeric_limits<qint64>::min();
    // The largest 64-bit value is beyond double's exact range, so exact results show integers are
    // not read through double.
    const QVariant v = json::parse("{\"big\":9223372036854775807,\"small\":-9223372036854775808,\"ms\":1712345678901}");
    const QVariantMap m = v.toMap();
    EXPECT_EQ(m.value("big").toLongLong(), big);
    EXPECT_EQ(m.value("small").toLongLong(), small);
    EXPECT_EQ(m.value("ms").toLongLong(), 1712345678901LL);

    QVariantMap out{{"big", QVariant::fromValue(big)},
                    {"ubig", QVariant::fromValue(std::numeric_limits<quint64>::max())},
                    {"small", QVariant::fromValue(small)}};
    // Compact output sorts keys (big, small, ubig) and writes the unsigned maximum in full, beyond
    // qint64's range.
    const QByteArray text = json::write(out, false);
    EXPECT_EQ(text, "{\"big\":9223372036854775807,\"small\":-9223372036854775808,\"ubig\":18446744073709551615}");
    EXPECT_EQ(json::parse(json::write(QVariant::fromValue(big), false)).toLongLong(), big);
}

TEST(Json, NullRoundTripsAsNullptrVariant)
{
    const QVariantMap m = json::parse("{\"a\":null,\"b\":[null]}").toMap();
    // isNull tells a JSON null apart from a missing key, whose value() is an invalid QVariant.
    EXPECT_TRUE(json::isNull(m.value("a")));
    EXPECT_TRUE(json::isNull(m.value("b").toList().value(0)));
    EXPECT_FALSE(json::isNull(m.value("missing")));
    EXPECT_EQ(json::write(m, false), "{\"a\":null,\"b\":[null]}");
}

TEST(Json, WritesEscapesAndUtf8AndRefusesWhatJsonCannotHold)
{
    const QVariantMap m{{"s", QString::fromUtf8("无网络 \"q\" \\ \n\x01")}, {"b", true}, {"d", 0.5}};
    const QByteArray text = json::write(m, false);
    EXPECT_EQ(text, QByteArray("{\"b\":true,\"d\":0.5,\"s\":\"") + QString::fromUtf8("无网络").toUtf8() +
                        " \\\"q\\\" \\\\ \\n\\u0001\"}");
    EXPECT_EQ(json::parse(text).toMap(), m);

    // NaN, infinity and QByteArray have no JSON form, so write gives null bytes in either layout.
    EXPECT_TRUE(json::write(QVariantMap{{"x", std::numeric_limits<double>::quiet_NaN()}}, false).isNull());
    EXPECT_TRUE(json::write(QVariantMap{{"x", std::numeric_limits<double>::infinity()}}, true).isNull());
    EXPECT_TRUE(json::write(QVariantMap{{"x", QByteArray("raw")}}, true).isNull());
}

TEST(Json, IndentedFormIsParsedBackToTheSameValue)
{
    const QVariantMap m{{"lang", "zh-cn"}, {"nonce", "12345678"}};
    // The indented layout uses two spaces per level and " : " between key and value.
    EXPECT_EQ(json::write(m, true), "{\n  \"lang\" : \"zh-cn\",\n  \"nonce\" : \"12345678\"\n}");
    const QVariantMap nested{{"a", QVariantList{1, QVariantMap{{"b", QVariantList{}}}, QVariantMap{}}}};
    // nested holds an empty list and an empty map, which the indented layout must not change.
    EXPECT_EQ(json::parse(json::write(nested, true)).toMap(), json::parse(json::write(nested, false)).toMap());
    EXPECT_EQ(json::parse(json::write(nested, true)), QVariant(nested));
}

TEST(WICDictJsonMapper, WritesOnlyDictionaries)
{
    // Anything but a map gives empty text, and so does a map that json::write refuses; an empty
    // map gives "{}".
    EXPECT_EQ(WICDictJsonMapper::dictToJsonString(QVariant()), QString());
    EXPECT_EQ(WICDictJsonMapper::dictToJsonString(json::null()), QString());
    EXPECT_EQ(WICDictJsonMapper::dictToJsonString(QVariantList{1, 2}), QString());
    EXPECT_EQ(WICDictJsonMapper::dictToJsonString(QString("x")), QString());
    EXPECT_EQ(WICDictJsonMapper::dictToJsonString(QVariantMap{{"x", QByteArray("raw")}}), QString());
    EXPECT_EQ(WICDictJsonMapper::dictToJsonString(QVariantMap{}), QString("{}"));
    const QString text = WICDictJsonMapper::dictToJsonString(QVariantMap{{"a", 1}});
    // Maps are written in the indented layout.
    EXPECT_TRUE(text.contains('\n'));
    // Integers read back as qlonglong, hence 1LL.
    EXPECT_EQ(WICDictJsonMapper::jsonStringToDict(text), QVariantMap({{"a", 1LL}}));
}

TEST(WICDictJsonMapper, ReadsOnlyObjectsFromTextOrItsBytes)
{
    // Null text and null bytes both give none.
    EXPECT_FALSE(WICDictJsonMapper::jsonStringToDict(QString()).has_value());
    EXPECT_FALSE(WICDictJsonMapper::jsonStringToDict(QByteArray()).has_value());
    const std::pair<const char*, std::optional<QVariantMap>> cases[] = {
        {"", std::nullopt},
        {"[]", std::nullopt},
        {"7", std::nullopt},
        {"{\"a\":", std::nullopt},
        {"{}", QVariantMap()},
        {" {\"a\":[1,\"\xE7\xBA\xBF\"],\"b\":.5} ", QVariantMap{{"a", QVariantList{1LL, QString::fromUtf8("\xE7\xBA\xBF")}}, {"b", 0.5}}},
    };
    for (const auto& [text, dict] : cases) {
        // The const char*, QString and QByteArray forms must agree on each case.
        EXPECT_EQ(WICDictJsonMapper::jsonStringToDict(text), dict) << text;
        EXPECT_EQ(WICDictJsonMapper::jsonStringToDict(QString::fromUtf8(text)), dict) << text;
        EXPECT_EQ(WICDictJsonMapper::jsonStringToDict(QByteArray(text)), dict) << text << " (bytes)";
    }
    // Bytes that are not valid UTF-8 are refused rather than replaced.
    EXPECT_FALSE(WICDictJsonMapper::jsonStringToDict(QByteArray("{\"a\":\"\xff\"}")).has_value()) << "not UTF-8";
}

TEST(WICArrayJsonMapper, ReturnsAnyParsedValue)
{
    // arrayToJsonString writes lists only (a QStringList counts) and gives empty text for none or
    // a map. jsonStringToArray returns any value that parses, and an invalid QVariant on failure.
    EXPECT_EQ(WICArrayJsonMapper::arrayToJsonString(QVariant()), QString());
    EXPECT_EQ(WICArrayJsonMapper::arrayToJsonString(QVariantMap{{"a", 1}}), QString());
    EXPECT_EQ(WICArrayJsonMapper::arrayToJsonString(QStringList{"a"}), QString("[\n  \"a\"\n]"));

    const QVariant emptyObject = WICArrayJsonMapper::jsonStringToArray("{}");
    EXPECT_EQ(emptyObject.metaType().id(), QMetaType::QVariantMap);
    EXPECT_TRUE(emptyObject.toMap().isEmpty());
    EXPECT_EQ(WICArrayJsonMapper::jsonStringToArray("\"t\""), QVariant(QString("t")));
    EXPECT_EQ(WICArrayJsonMapper::jsonStringToArray("3").toLongLong(), 3);
    EXPECT_EQ(WICArrayJsonMapper::jsonStringToArray("[1,\"a\"]"), QVariant(QVariantList{1LL, "a"}));
    EXPECT_FALSE(WICArrayJsonMapper::jsonStringToArray(QString()).isValid());
    EXPECT_FALSE(WICArrayJsonMapper::jsonStringToArray("[1,").isValid());
}

TEST(SecondMapperFamily, DiffersOnlyWhereDocumented)
{
    // dictToJsonString takes any value JSON can hold; only none gives the empty text.
    EXPECT_EQ(DictJsonMapper::dictToJsonString(QVariant()), QString());
    EXPECT_EQ(DictJsonMapper::dictToJsonString(json::null()), QString());
    // Unlike WICDictJsonMapper, this writer accepts a list.
    EXPECT_EQ(DictJsonMapper::dictToJsonString(QVariantList{1}), QString("[\n  1\n]"));
    EXPECT_EQ(DictJsonMapper::jsonStringToDict("{\"a\":\"b\"}"), QVariantMap({{"a", "b"}}));
    EXPECT_FALSE(DictJsonMapper::jsonStringToDict("[]").has_value());

    // This writer refuses a map, and its reader gives a value only for arrays, so objects and
    // scalars give none.
    EXPECT_EQ(ArrayJsonMapper::arrayToJsonString(QVariantMap{}), QString());
    EXPECT_FALSE(ArrayJsonMapper::jsonStringToArray("{}").has_value());
    EXPECT_FALSE(ArrayJsonMapper::jsonStringToArray("1").has_value());
    ASSERT_TRUE(ArrayJsonMapper::jsonStringToArray("[]").has_value());
    EXPECT_TRUE(ArrayJsonMapper::jsonStringToArray("[]")->isEmpty());
}

// Base adds one property that Record inherits, so the tests can show inherited properties are
// skipped.
class Base : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString inherited MEMBER inherited)
public:
    QString inherited = "from base";
};

// Each property maps straight to a member through MEMBER, so the mappers read and write the fields
// themselves; Q_OBJECT here needs the .moc include at the end.
class Record : public Base {
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(QString note MEMBER note)
    Q_PROPERTY(QVariantList items MEMBER items)
public:
    QString name;
    int count = 0;
    QString note;  // stays null: left out
    QVariantList items;
};

TEST(ObjectMappers, ReadOwnPropertiesOnlyAndLeaveOutNone)
{
    Record r;
    r.name = "n";
    r.count = 3;
    // Only Record's own properties are read: Base's inherited and QObject's objectName are left
    // out, as is the null note, while the empty items list stays.
    const QVariantMap d = ObjectDictMapper::objectToDict(&r);
    EXPECT_EQ(d.value("name"), QVariant("n"));
    EXPECT_EQ(d.value("count"), QVariant(3));
    EXPECT_TRUE(d.contains("items"));
    EXPECT_FALSE(d.contains("note"));
    EXPECT_FALSE(d.contains("inherited"));
    EXPECT_FALSE(d.contains("objectName"));
    EXPECT_TRUE(ObjectDictMapper::objectToDict(nullptr).isEmpty());

    // Matching own properties are set; the inherited key and the unknown key are ignored.
    auto back = ObjectJsonMapper::jsonStringToObject<Record>(
        "{\"name\":\"x\",\"count\":7,\"inherited\":\"no\",\"unknown\":1}");
    EXPECT_EQ(back->name, "x");
    EXPECT_EQ(back->count, 7);
    EXPECT_EQ(back->inherited, "from base");

    // Text that does not parse still gives an object, with its members at their defaults.
    auto fromBad = ObjectJsonMapper::jsonStringToObject<Record>("not json");
    EXPECT_TRUE(fromBad->name.isNull());
    // A null object writes as an empty JSON object.
    EXPECT_EQ(ObjectJsonMapper::objectToJsonString(nullptr), QString("{}"));
}

}  // namespace

#include "JsonMappersTest.moc"
