// Dictionary <-> model mapping: kinds, conversions, class hooks, arrays, JSON null, class chains.
#include "core/model/BaseMapper.h"
#include "core/model/JsonMappers.h"
#include "core/model/PageInfo.h"
#include "core/model/WICBaseModel.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// ---- test model classes -----------------------------------------------------------------------

class TItem : public WICBaseModel {
    WIC_MODEL(TItem)
public:
    // Read from and written under the JSON key "id" through the key hook. A dictionary holding
    // only "cardId" leaves it at 0.
    qint64 cardId = 0;
    QString title;
};
// Each field() registers a property by its member pointer, and key() renames its JSON key for both
// reading and writing. The builder names WICBaseModel's class as the parent.
WIC_MODEL_DEFINE(TItem, ModelClassBuilder<TItem>("TItem", WICBaseModel::staticClass())
                            .field("cardId", &TItem::cardId)
                            .field("title", &TItem::title)
                            .key("cardId", "id"))

class TNested : public WICBaseModel {
    WIC_MODEL(TNested)
public:
    QString name;
    // Text input converts too: the nested round trip reads "2" into 2 and writes it back as a
    // number.
    qint32 level = 0;
};
WIC_MODEL_DEFINE(TNested, ModelClassBuilder<TNested>("TNested", WICBaseModel::staticClass())
                              .field("name", &TNested::name)
                              .field("level", &TNested::level))

class TAll : public WICBaseModel {
    WIC_MODEL(TAll)
public:
    QString text;
    QVariantList list;   // elements mapped to TItem
    QVariantList plain;  // no element class
    QVariant num;        // elements mapped to TItem when it gets an array
    // Mapped through TNested when given a non-empty dictionary, and an empty dictionary leaves it
    // null. A value that is not a dictionary is kept aside and written back unchanged.
    std::shared_ptr<TNested> nested;
    qint32 i32 = 7;  // a construction default other than 0
    qint64 i64 = 0;
    quint64 u64 = 0;
    double dbl = 0;
    // Clamped to the qint8 range on reading, so 300 becomes 127.
    qint8 flag = 0;
    bool yes = false;
};
// arrayOf gives "list" and "num" TItem as their element class. Dictionary elements become TItem
// models, empty dictionaries in list are dropped, and other elements stay as they came. "plain"
// has no element class, so its elements are never converted.
WIC_MODEL_DEFINE(TAll, ModelClassBuilder<TAll>("TAll", WICBaseModel::staticClass())
                           .field("text", &TAll::text)
                           .field("list", &TAll::list)
                           .field("plain", &TAll::plain)
                           .field("num", &TAll::num)
                           .field("nested", &TAll::nested)
                           .field("i32", &TAll::i32)
                           .field("i64", &TAll::i64)
                           .field("u64", &TAll::u64)
                           .field("dbl", &TAll::dbl)
                           .field("flag", &TAll::flag)
                           .field("yes", &TAll::yes)
                           .arrayOf("list", &TItem::staticClass)
                           .arrayOf("num", &TItem::staticClass))

// Object fields only: writes nothing while they are none.
class TNote : public WICBaseModel {
    WIC_MODEL(TNote)
public:
    QString note;
};
// With note null, infoToDictWithInfo returns an empty map, which lets the array tests build
// elements that write nothing.
WIC_MODEL_DEFINE(TNote, ModelClassBuilder<TNote>("TNote", WICBaseModel::staticClass()).field("note", &TNote::note))

// A two-level chain: the base has its own hooks, one subclass replaces them, one inherits them.
class TBase : public WICBaseModel {
    WIC_MODEL(TBase)
public:
    QString baseText;
    qint32 shared = 0;
};
// TBase's own hook reads and writes baseText under "bt".
WIC_MODEL_DEFINE(TBase, ModelClassBuilder<TBase>("TBase", WICBaseModel::staticClass())
                            .field("baseText", &TBase::baseText)
                            .field("shared", &TBase::shared)
                            .key("baseText", "bt"))

class TDerived : public TBase {
    WIC_MODEL(TDerived)
public:
    QString own;
};
// These hooks replace TBase's for every field of TDerived: baseText uses "b2" and own uses "o".
// writeKey sends shared to "o" on writing only, so reading still takes "shared".
WIC_MODEL_DEFINE(TDerived, ModelClassBuilder<TDerived>("TDerived", TBase::staticClass())
                               .field("own", &TDerived::own)
                               .key("baseText", "b2")
                               .key("own", "o")
                               .writeKey("shared", "o"))

class TDerivedPlain : public TBase {
    WIC_MODEL(TDerivedPlain)
public:
    qint32 extra = 0;
};
// No hooks are given here, so TBase's "bt" mapping applies to baseText.
WIC_MODEL_DEFINE(TDerivedPlain, ModelClassBuilder<TDerivedPlain>("TDerivedPlain", TBase::staticClass())
                                    .field("extra", &TDerivedPlain::extra))

// A class whose field names overlap TItem's, for copying by name.
class TItemView : public WICBaseModel {
    WIC_MODEL(TItemView)
public:
    // The preset shows whether initWithInfo clears a field: copying from a TItem whose title is
    // null leaves this null.
    QString title = QStringLiteral("preset");
    // This is narrower than TItem::cardId, so copying a larger qint64 clamps to the qint32
    // maximum.
    qint32 cardId = 0;
    // TItem has no field of this name, so initWithInfo leaves the 3 in place.
    qint32 unrelated = 3;
};
WIC_MODEL_DEFINE(TItemView, ModelClassBuilder<TItemView>("TItemView", WICBaseModel::staticClass())
                                .field("title", &TItemView::title)
                                .field("cardId", &TItemView::cardId)
                                .field("unrelated", &TItemView::unrelated))

QVariant parse(const char* json)
{
    // Parses JSON text into QVariant maps, lists and values, and adds a test failure naming the
    // text if it does not parse.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.toVariant();
}

QVariantMap parseMap(const char* json)
{
    // A document that is not a dictionary gives an empty map.
    return parse(json).toMap();
}

std::shared_ptr<TItem> itemAt(const QVariantList& list, int i)
{
    // Unwraps the ModelPtr held in element i and downcasts it. An element that is text, a number
    // or a model of another class gives null.
    return std::dynamic_pointer_cast<TItem>(list.at(i).value<ModelPtr>());
}

// ---- reading ----------------------------------------------------------------------------------

TEST(ModelMapping, DictToInfoGivesNoneUnlessANonEmptyDictionary)
{
    // Each of these values must give null for TAll and PageInfo alike. That includes a JSON text
    // spelling a dictionary, an array of dictionaries and a dictionary with no keys.
    const struct {
        const char* what;
        QVariant value;
    } cases[] = {
        {"none", QVariant()},
        {"JSON null", QVariant::fromValue(nullptr)},
        {"text", QVariant(QStringLiteral("{\"i32\":1}"))},
        {"number", QVariant(5)},
        {"array", parse(R"([{"i32":1}])")},
        {"empty dictionary", parse("{}")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TAll::dictToInfoWithDict(c.value), nullptr) << c.what;
        EXPECT_EQ(PageInfo::dictToInfoWithDict(c.value), nullptr) << c.what;
    }
}

TEST(ModelMapping, UnknownAbsentAndNullKeysLeaveDefaults)
{
    // The first dictionary has only an unknown key, and the second sets every field to JSON null.
    // Both must leave every construction default, including i32's 7, and store no foreign value.
    for (const char* json : {R"({"zzz": 1})",
                             R"({"text": null, "list": null, "plain": null, "num": null, "nested": null,
                                 "i32": null, "i64": null, "u64": null, "dbl": null, "flag": null, "yes": null})"}) {
        const auto m = TAll::dictToInfoWithDict(parse(json));
        ASSERT_NE(m, nullptr) << json;
        EXPECT_TRUE(m->text.isNull()) << json;
        EXPECT_TRUE(m->list.isEmpty());
        EXPECT_TRUE(m->plain.isEmpty());
        EXPECT_FALSE(m->num.isValid());
        EXPECT_EQ(m->nested, nullptr);
        EXPECT_EQ(m->i32, 7);
        EXPECT_EQ(m->i64, 0);
        EXPECT_EQ(m->u64, 0u);
        EXPECT_EQ(m->dbl, 0.0);
        EXPECT_EQ(m->flag, 0);
        EXPECT_FALSE(m->yes);
        EXPECT_TRUE(m->foreignValues.isEmpty());
        // Nothing set, so nothing but the scalars is written.
        const QVariantMap out = TAll::infoToDictWithInfo(m);
        // Keys come back sorted because QVariantMap orders them. Scalar fields are written even at
        // their defaults, while text, list, variant and nested fields are left out while none.
        EXPECT_EQ(out.keys(), QStringList({"dbl", "flag", "i32", "i64", "u64", "yes"})) << json;
    }
}

TEST(ModelMapping, ScalarConversions)
{
    using Get = std::function<QVariant(const TAll&)>;
    // Each getter wraps a field in the QVariant type its expected value uses; for example, flag is
    // widened to int so that a qint8 compares with 1.
    const Get i32 = [](const TAll& m) { return QVariant(m.i32); };
    const Get i64 = [](const TAll& m) { return QVariant(qlonglong(m.i64)); };
    const Get u64 = [](const TAll& m) { return QVariant(qulonglong(m.u64)); };
    const Get dbl = [](const TAll& m) { return QVariant(m.dbl); };
    const Get flag = [](const TAll& m) { return QVariant(int(m.flag)); };
    const Get yes = [](const TAll& m) { return QVariant(m.yes); };
    const qint64 i64max = std::numeric_limits<qint64>::max(), i64min = std::numeric_limits<qint64>::min();
    // Traced examples: 4294967301 is above the qint32 range and clamps to its maximum.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that case checks the integer
    // stays exact. "- 5" gives 0 because a blank between sign and digits ends the number, and "1e"
    // reads as 1.0 with the bare exponent ignored. "0.5" is false for bool because the zeros are
    // followed by '.'.
    const struct {
        const char* json;
        Get get;
        QVariant expected;
    } cases[] = {
        // numbers: fractions cut toward zero, booleans 1 and 0
        {R"({"i32": 3.9})", i32, 3},
        {R"({"i32": -3.9})", i32, -3},
        {R"({"i32": true})", i32, 1},
        {R"({"i32": false})", i32, 0},
        {R"({"i32": 4294967301})", i32, std::numeric_limits<qint32>::max()},
        {R"({"i32": -1e300})", i32, std::numeric_limits<qint32>::min()},
        {R"({"i64": 9007199254740993})", i64, qlonglong(9007199254740993LL)},
        {R"({"i64": -2.5})", i64, qlonglong(-2)},
        {R"({"i64": 1e300})", i64, qlonglong(i64max)},
        {R"({"u64": 18446744073709551615})", u64, qulonglong(std::numeric_limits<quint64>::max())},
        {R"({"u64": -1})", u64, qulonglong(0)},
        {R"({"dbl": 2})", dbl, 2.0},
        {R"({"dbl": true})", dbl, 1.0},
        {R"({"flag": true})", flag, 1},
        {R"({"flag": 1})", flag, 1},
        {R"({"flag": 0.9})", flag, 0},
        {R"({"flag": 300})", flag, 127},
        {R"({"yes": 2})", yes, true},
        {R"({"yes": 0})", yes, false},
        {R"({"yes": 0.5})", yes, true},
        {R"({"yes": false})", yes, false},
        // texts: leading decimal number, blanks and a sign allowed, no digits is 0
        {R"({"i32": "  -12abc"})", i32, -12},
        {R"({"i32": "+7"})", i32, 7},
        {R"({"i32": "12.9"})", i32, 12},
        {R"({"i32": "abc"})", i32, 0},
        {R"({"i32": ""})", i32, 0},
        {R"({"i32": "- 5"})", i32, 0},
        {R"({"i32": "99999999999"})", i32, std::numeric_limits<qint32>::max()},
        {R"({"i32": "-99999999999"})", i32, std::numeric_limits<qint32>::min()},
        {R"({"i64": "9223372036854775807"})", i64, qlonglong(i64max)},
        {R"({"i64": "123456789012345678901234"})", i64, qlonglong(i64max)},
        {R"({"i64": "-9223372036854775808"})", i64, qlonglong(i64min)},
        {R"({"i64": "\t\n 42 apples"})", i64, qlonglong(42)},
        {R"({"dbl": "  3.25xyz"})", dbl, 3.25},
        {R"({"dbl": "-1e3"})", dbl, -1000.0},
        {R"({"dbl": "1e"})", dbl, 1.0},
        {R"({"dbl": ".5"})", dbl, 0.5},
        {R"({"dbl": "abc"})", dbl, 0.0},
        {R"({"dbl": "1e999"})", dbl, std::numeric_limits<double>::max()},
        // bool from text: after blanks, a sign and zeros, 1-9 or Y y T t
        {R"({"yes": "  +007"})", yes, true},
        {R"({"yes": "-1"})", yes, true},
        {R"({"yes": "0"})", yes, false},
        {R"({"yes": "000"})", yes, false},
        {R"({"yes": "0.5"})", yes, false},
        {R"({"yes": "Yes"})", yes, true},
        {R"({"yes": "t"})", yes, true},
        {R"({"yes": "no"})", yes, false},
        {R"({"yes": "false"})", yes, false},
        {R"({"yes": ""})", yes, false},
        {R"({"flag": "YES"})", flag, 1},
        // arrays and dictionaries have no scalar conversion: the field keeps its value
        {R"({"i32": [1, 2]})", i32, 7},
        {R"({"i32": {"a": 1}})", i32, 7},
    };
    // ASSERT_NE stops the whole test at the first dictionary that gives no model, so later cases
    // are then not checked.
    for (const auto& c : cases) {
        const auto m = TAll::dictToInfoWithDict(parse(c.json));
        ASSERT_NE(m, nullptr) << c.json;
        EXPECT_EQ(c.get(*m), c.expected) << c.json;
    }
}

TEST(ModelMapping, EmptyJsonTextIsEmptyButNotNone)
{
    // The empty string stays a non-null QString, and unlike a none text it is written back as a
    // key.
    const auto m = TAll::dictToInfoWithDict(parse(R"({"text": ""})"));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->text.isEmpty());
    EXPECT_FALSE(m->text.isNull());
    const QVariantMap out = TAll::infoToDictWithInfo(m);
    ASSERT_TRUE(out.contains("text"));
    EXPECT_EQ(out.value("text"), QVariant(QString("")));
}

// Object-kind fields store what they are given and write it back unchanged until code sets them.
TEST(ModelMapping, ForeignValuesAreWrittenBackUntilReplaced)
{
    // Every value here has the wrong kind for its field: a number for text, and text for a list
    // and for a nested model. num is a QVariant, so it takes the text directly.
    const auto m = TAll::dictToInfoWithDict(parse(R"({"text": 42, "plain": "abc", "nested": "n/a", "num": "x"})"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->text, "42");  // code reads a text form
    EXPECT_TRUE(m->plain.isEmpty());
    EXPECT_EQ(m->nested, nullptr);
    EXPECT_EQ(m->num, QVariant(QString("x")));

    QVariantMap out = TAll::infoToDictWithInfo(m);
    // The written value keeps the JSON number kind, LongLong, instead of the text form that code
    // reads.
    EXPECT_EQ(out.value("text").typeId(), QMetaType::LongLong);
    EXPECT_EQ(out.value("text").toLongLong(), 42);
    EXPECT_EQ(out.value("plain"), QVariant(QString("abc")));
    EXPECT_EQ(out.value("nested"), QVariant(QString("n/a")));
    EXPECT_EQ(out.value("num"), QVariant(QString("x")));
    // The number kind also survives writing the map as JSON text and parsing it back with the json
    // helpers.
    EXPECT_EQ(json::parse(json::write(out, false)).toMap().value("text").typeId(), QMetaType::LongLong);

    // A copy keeps the raw values too.
    const auto copy = std::dynamic_pointer_cast<TAll>(m->copy());
    // copy() returns a base model pointer, so this checks that the cast to TAll succeeds.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(TAll::infoToDictWithInfo(copy), out);

    // Once code sets a field, the new value is written.
    m->text = "new";
    m->plain = {1};
    m->nested = std::make_shared<TNested>();
    m->nested->name = "inner";
    out = TAll::infoToDictWithInfo(m);
    EXPECT_EQ(out.value("text"), QVariant(QString("new")));
    EXPECT_EQ(out.value("plain"), QVariant(QVariantList{1}));
    // The nested model is written as a full dictionary, with level included at 0, because scalar
    // fields are always written.
    EXPECT_EQ(out.value("nested"), QVariant(QVariantMap{{"name", "inner"}, {"level", 0}}));
    // ... while the copy still writes what was read.
    EXPECT_EQ(TAll::infoToDictWithInfo(copy).value("text").toLongLong(), 42);
}

// ---- arrays -----------------------------------------------------------------------------------

TEST(ModelMapping, EmptyArraysStayNoneAndAreNotWritten)
{
    // For list, plain and num an empty array leaves the field none, so none of the three keys is
    // written.
    auto m = TAll::dictToInfoWithDict(parse(R"({"list": [], "plain": [], "num": [], "text": "t"})"));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->list.isEmpty());
    EXPECT_TRUE(m->plain.isEmpty());
    EXPECT_FALSE(m->num.isValid());
    QVariantMap out = TAll::infoToDictWithInfo(m);
    EXPECT_FALSE(out.contains("list"));
    EXPECT_FALSE(out.contains("plain"));
    EXPECT_FALSE(out.contains("num"));

    // Dictionaries that give no model leave nothing, so the field stays none.
    m = TAll::dictToInfoWithDict(parse(R"({"list": [{}, {}], "text": "t"})"));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->list.isEmpty());

    // Holding only models that write nothing (and null models) omits the key.
    m->list = {QVariant::fromValue(ModelPtr(std::make_shared<TNote>())), QVariant::fromValue(ModelPtr())};
    out = TAll::infoToDictWithInfo(m);
    EXPECT_FALSE(out.contains("list"));
    // Confirms the premise that a fresh TNote maps to an empty dictionary.
    EXPECT_TRUE(TNote::infoToDictWithInfo(std::make_shared<TNote>()).isEmpty());
}

TEST(ModelMapping, MixedArraysWithAndWithoutElementClass)
{
    // The list holds six elements: two TItem dictionaries, and between them a text, a JSON null, a
    // number and an empty dictionary.
    const auto m = TAll::dictToInfoWithDict(parse(
        R"({"list":  [{"id": 5, "title": "a"}, "txt", null, 3, {}, {"id": 6}],
            "plain": [{"id": 5}, "txt", null, {}],
            "num":   [{"id": 9}, "x"]})"));
    ASSERT_NE(m, nullptr);

    ASSERT_EQ(m->list.size(), 5);  // the empty dictionary gives no model and is dropped
    ASSERT_NE(itemAt(m->list, 0), nullptr);
    EXPECT_EQ(itemAt(m->list, 0)->cardId, 5);
    EXPECT_EQ(itemAt(m->list, 0)->title, "a");
    EXPECT_EQ(m->list.at(1), QVariant(QString("txt")));
    // JSON null is kept as a QVariant of type Nullptr rather than turned into an invalid QVariant.
    EXPECT_EQ(m->list.at(2).typeId(), QMetaType::Nullptr);
    EXPECT_EQ(m->list.at(3).toLongLong(), 3);
    // Index 4 holds {"id": 6} because the empty dictionary before it was dropped.
    EXPECT_EQ(itemAt(m->list, 4)->cardId, 6);

    // Without an element class every element stays as it came, JSON null and {} included.
    EXPECT_EQ(m->plain, parse(R"([{"id": 5}, "txt", null, {}])").toList());

    // The element class applies whatever the field's declared kind.
    const QVariantList num = m->num.toList();
    // num is declared as a plain QVariant, yet reading fills it with a two-element list whose
    // dictionary element became a TItem.
    ASSERT_EQ(num.size(), 2);
    ASSERT_NE(itemAt(num, 0), nullptr);
    EXPECT_EQ(itemAt(num, 0)->cardId, 9);

    const QVariantMap out = TAll::infoToDictWithInfo(m);
    // Models are written back through TItem's hook, under "id". The dropped {} does not come back,
    // while plain writes its {} because it was never converted.
    EXPECT_EQ(out.value("list").toList(),
              parse(R"([{"id": 5, "title": "a"}, "txt", null, 3, {"id": 6}])").toList());
    EXPECT_EQ(out.value("plain").toList(), parse(R"([{"id": 5}, "txt", null, {}])").toList());
    EXPECT_EQ(out.value("num").toList(), parse(R"([{"id": 9}, "x"])").toList());
}

// ---- hooks, nesting and class chains ----------------------------------------------------------

TEST(ModelMapping, HookKeyIsReadAndWrittenAndRoundTrips)
{
    // Both "id" and "cardId" are present. The hook reads "id", and the written map has only "id"
    // and title.
    auto item = TItem::dictToInfoWithDict(parse(R"({"id": 9, "cardId": 4, "title": "x"})"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->cardId, 9);
    const QVariantMap out = TItem::infoToDictWithInfo(item);
    EXPECT_EQ(out, parseMap(R"({"id": 9, "title": "x"})"));
    // Reading the written map again gives the same cardId, so the hook round-trips.
    const auto again = TItem::dictToInfoWithDict(out);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->cardId, 9);

    // The property name itself is not read when a hook names another key.
    item = TItem::dictToInfoWithDict(parse(R"({"cardId": 4})"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->cardId, 0);
}

TEST(ModelMapping, NestedModelRoundTrip)
{
    // level arrives as the text "2" and is converted to the qint32 2.
    const auto m = TAll::dictToInfoWithDict(parse(R"({"nested": {"name": "n", "level": "2"}})"));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->nested, nullptr);
    EXPECT_EQ(m->nested->name, "n");
    EXPECT_EQ(m->nested->level, 2);

    const QVariantMap out = TAll::infoToDictWithInfo(m);
    // Written back, level is a number rather than the text it was read from.
    EXPECT_EQ(out.value("nested"), QVariant(QVariantMap{{"name", "n"}, {"level", 2}}));
    const auto again = TAll::dictToInfoWithDict(out);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->nested, nullptr);
    EXPECT_EQ(again->nested->name, "n");
    EXPECT_EQ(again->nested->level, 2);

    // An empty nested dictionary gives no model: the field stays none and is not written.
    const auto empty = TAll::dictToInfoWithDict(parse(R"({"nested": {}, "text": "t"})"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->nested, nullptr);
    EXPECT_FALSE(TAll::infoToDictWithInfo(empty).contains("nested"));
}

TEST(ModelMapping, ChainReadsDerivedFirstWithTheMostDerivedHooks)
{
    // One dictionary carries a key for every hook in the chain, so each class shows which key it
    // reads.
    const QVariant dict = parse(R"({"bt": "x", "b2": "y", "o": "z", "own": "w", "shared": 4, "extra": 3})");

    // TBase reads baseText from "bt", giving "x".
    const auto base = TBase::dictToInfoWithDict(dict);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->baseText, "x");

    // No hooks of its own: the parent's answer.
    const auto plain = TDerivedPlain::dictToInfoWithDict(dict);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->baseText, "x");
    EXPECT_EQ(plain->shared, 4);
    EXPECT_EQ(plain->extra, 3);
    // No hooks rename extra or shared, so they keep their own names, and baseText goes under
    // TBase's "bt".
    EXPECT_EQ(TDerivedPlain::infoToDictWithInfo(plain), parseMap(R"({"extra": 3, "bt": "x", "shared": 4})"));

    // Own hooks answer for the inherited fields too.
    const auto derived = TDerived::dictToInfoWithDict(dict);
    ASSERT_NE(derived, nullptr);
    // baseText comes from "b2" and own from "o", while "bt" and "own" are ignored. shared is read
    // under its own name because writeKey affects writing only.
    EXPECT_EQ(derived->baseText, "y");
    EXPECT_EQ(derived->own, "z");
    EXPECT_EQ(derived->shared, 4);

    // "own" is written first, the inherited "shared" later under the same key replaces it.
    EXPECT_EQ(TDerived::infoToDictWithInfo(derived), parseMap(R"({"b2": "y", "o": 4})"));
    // Mapping started on the parent class walks only its fields with its hooks.
    EXPECT_EQ(TBase::infoToDictWithInfo(derived), parseMap(R"({"bt": "y", "shared": 4})"));
    // A model of an unrelated class writes nothing.
    EXPECT_TRUE(PageInfo::infoToDictWithInfo(derived.get()).isEmpty());
    // A null model pointer also gives an empty map.
    EXPECT_TRUE(TAll::infoToDictWithInfo(static_cast<const WICBaseModel*>(nullptr)).isEmpty());
}

// ---- array operations -------------------------------------------------------------------------

TEST(ModelMapping, DictArrayToInfoArray)
{
    // Only a list is accepted. Within it, elements that are not dictionaries, nested arrays and
    // empty dictionaries are skipped, so the junk case keeps ids 1 and 2 in order.
    const struct {
        const char* what;
        QVariant value;
        QList<qint64> ids;
    } cases[] = {
        {"JSON null", QVariant::fromValue(nullptr), {}},
        {"none", QVariant(), {}},
        {"text", QVariant(QString("[{\"id\":1}]")), {}},
        {"dictionary", parse(R"({"id": 1})"), {}},
        {"empty array", parse("[]"), {}},
        {"only empty dictionaries", parse("[{}, {}]"), {}},
        {"junk between", parse(R"([{"id": 1}, "junk", 3, {}, null, [{"id": 7}], {"id": 2}])"), {1, 2}},
    };
    for (const auto& c : cases) {
        const auto items = TItem::dictArrayToInfoArrayWithDictArray(c.value);
        QList<qint64> ids;
        for (const auto& i : items)
            ids.append(i->cardId);
        EXPECT_EQ(ids, c.ids) << c.what;
    }

    // "rows" holds a list of two dictionaries. "page" is JSON null and "absent" is missing, and
    // both give an empty result.
    const QVariantMap fields = parseMap(R"({"rows": [{"id": 4}, {"id": 5}], "page": null})");
    EXPECT_EQ(TItem::dictToInfoArrayWithFields(fields, "rows").size(), 2);
    EXPECT_TRUE(TItem::dictToInfoArrayWithFields(fields, "page").isEmpty());
    EXPECT_TRUE(TItem::dictToInfoArrayWithFields(fields, "absent").isEmpty());
}

TEST(ModelMapping, InfoArrayToDictArrayUsesEachElementsClass)
{
    auto item = std::make_shared<TItem>();
    item->cardId = 3;
    auto page = std::make_shared<PageInfo>();
    page->current = 2;
    auto nothing = std::make_shared<TNested>();
    nothing->level = 1;
    // Each element is written with its own class's mapping: TItem gives its "id" dictionary and
    // PageInfo all four of its scalars. The text and the null ModelPtr give nothing and are left
    // out of the result.
    const QVariantList out = WICBaseModel::infoArrayToDictArrayWithInfoArray(
        {QVariant::fromValue(ModelPtr(item)), QVariant::fromValue(ModelPtr(page)), QVariant("junk"),
         QVariant::fromValue(ModelPtr())});
    EXPECT_EQ(out, parse(R"([{"id": 3}, {"current": 2, "total": 0, "count": 0, "pageSize": 0}])").toList());

    // TItem's own array operation gives the same dictionary for a TItem.
    EXPECT_EQ(TItem::infoArrayToDictArrayWithInfoArray({item}), QVariantList{parse(R"({"id": 3})")});
    EXPECT_TRUE(WICBaseModel::infoArrayToDictArrayWithInfoArray({}).isEmpty());
}

// A mapper family member: the base's array operation calls the deriving mapper's dictToInfoWithDict.
struct CodeMapper : BaseMapper<CodeMapper, std::shared_ptr<QString>> {
    // BaseMapper is given the deriving type, so its dictToInfoArrayWithFields reaches this
    // function for each element. An element that is not a dictionary converts to an empty map and,
    // lacking "code", gives null.
    static std::shared_ptr<QString> dictToInfoWithDict(const QVariant& value)
    {
        const QVariantMap d = value.toMap();
        return d.contains("code") ? std::make_shared<QString>(d.value("code").toString()) : nullptr;
    }
};
// PlainMapper declares no dictToInfoWithDict of its own, so BaseMapper's default answers for every
// element.
struct PlainMapper : BaseMapper<PlainMapper> {};

TEST(ModelMapping, BaseMapperArrayOperation)
{
    // {"x": 1} lacks "code" and "junk" is not a dictionary, so both give null and are dropped.
    // That leaves "a" and "b" in their order.
    const QVariantMap fields = parseMap(R"({"codes": [{"code": "a"}, {"x": 1}, "junk", {"code": "b"}]})");
    const auto codes = CodeMapper::dictToInfoArrayWithFields(fields, "codes");
    ASSERT_EQ(codes.size(), 2);
    EXPECT_EQ(*codes.at(0), "a");
    EXPECT_EQ(*codes.at(1), "b");
    EXPECT_TRUE(CodeMapper::dictToInfoArrayWithFields(fields, "absent").isEmpty());
    // The base answers none to every element unless a subclass overrides it.
    EXPECT_TRUE(PlainMapper::dictToInfoArrayWithFields(fields, "codes").isEmpty());
    // The default element result is an invalid QVariant, and the default writer gives an empty
    // map.
    EXPECT_FALSE(PlainMapper::dictToInfoWithDict(fields).isValid());
    EXPECT_TRUE(PlainMapper::infoToDictWithInfo(QVariant(1)).isEmpty());
}

// ---- instance operations ----------------------------------------------------------------------

TEST(ModelMapping, CopySharesValuesAndInitWithInfoCopiesByName)
{
    // yes is given as 1 and reads as true, and nested gets a TNested named "n".
    const auto m = TAll::dictToInfoWithDict(parse(R"({"text": "t", "nested": {"name": "n"}, "i64": 5, "yes": 1})"));
    ASSERT_NE(m, nullptr);
    const auto copy = std::dynamic_pointer_cast<TAll>(m->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), m.get());
    EXPECT_EQ(copy->nested.get(), m->nested.get());  // values are shared, not copied
    // The copy writes the same dictionary as the original.
    EXPECT_EQ(TAll::infoToDictWithInfo(copy), TAll::infoToDictWithInfo(m));

    // initWithInfo: same-named fields, converted to this class's kinds; a none field clears.
    TItem item;
    // 2^40 = 1099511627776 exceeds qint32, so the copied value clamps to 2147483647.
    item.cardId = qint64(1) << 40;
    TItemView view;
    view.initWithInfo(item);
    EXPECT_EQ(view.cardId, std::numeric_limits<qint32>::max());
    // item.title was never set, so the null source clears the "preset" default.
    EXPECT_TRUE(view.title.isNull());
    EXPECT_EQ(view.unrelated, 3);

    // A field holding a foreign value passes it on.
    const auto numeric = TItem::dictToInfoWithDict(parse(R"({"title": 12})"));
    ASSERT_NE(numeric, nullptr);
    view.initWithInfo(*numeric);
    EXPECT_EQ(view.title, "12");
    // view writes it back as the number, not as the text "12".
    EXPECT_EQ(TItemView::infoToDictWithInfo(&view).value("title").toLongLong(), 12);
}

TEST(ModelMapping, DescriptionIsTheJsonOfTheOwnDictionary)
{
    // The id is 2^53 + 1 and the title is not ASCII, so the description must keep large integers
    // exact and carry Unicode text.
    const auto item = TItem::dictToInfoWithDict(parse(R"({"id": 9007199254740993, "title": "标题"})"));
    ASSERT_NE(item, nullptr);
    const QString text = item->description();
    // description() must parse back to exactly the dictionary that infoToDictWithInfo gives for
    // the same model.
    EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).toVariant(), QVariant(TItem::infoToDictWithInfo(item)));
    // The exact digits must appear in the text, which a detour through double would lose.
    EXPECT_TRUE(text.contains("9007199254740993"));
}

TEST(ModelMapping, PageInfoFromReplyAndRequest)
{
    // total comes as the text "5", and count comes as 3.7, which is cut toward zero to 3.
    const auto page = PageInfo::dictToInfoWithDict(parse(R"({"current": 1, "total": "5", "count": 3.7, "pageSize": 20})"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->current, 1);
    EXPECT_EQ(page->total, 5);
    EXPECT_EQ(page->count, 3);
    EXPECT_EQ(page->pageSize, 20);

    PageInfo request;
    request.current = 2;
    request.pageSize = 10;
    // All four keys are written, with total and count at 0, because PageInfo's fields are scalars.
    EXPECT_EQ(PageInfo::infoToDictWithInfo(&request), parseMap(R"({"current": 2, "total": 0, "count": 0, "pageSize": 10})"));
}

}  // namespace
