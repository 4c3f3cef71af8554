// The one-pass JSON reader behind json::parse, held to QJsonDocument's reading, and the model
// read path that consumes what it gives.
#include "core/model/JsonMappers.h"
#include "core/model/JsonReader.h"
#include "core/model/WICBaseModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

// How json::parse read text before it had its own reader.
QVariant viaQJsonDocument(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return {};
    return doc.array().first().toVariant();
}

// Same type at every level, null text apart from empty text, doubles bit for bit.
::testing::AssertionResult same(const QVariant& a, const QVariant& b)
{
    if (a.metaType() != b.metaType())
        return ::testing::AssertionFailure() << a.typeName() << " vs " << b.typeName();
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        if (std::memcmp(&x, &y, sizeof x) != 0)
            return ::testing::AssertionFailure() << x << " vs " << y;
        return ::testing::AssertionSuccess();
    }
    case QMetaType::QString:
        if (a.toString().isNull() != b.toString().isNull() || a.toString() != b.toString())
            return ::testing::AssertionFailure() << a.toString().toStdString() << " vs " << b.toString().toStdString();
        return ::testing::AssertionSuccess();
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return ::testing::AssertionFailure() << "list sizes " << x.size() << " vs " << y.size();
        for (qsizetype i = 0; i < x.size(); ++i)
            if (auto r = same(x.at(i), y.at(i)); !r)
                return r << " at [" << i << "]";
        return ::testing::AssertionSuccess();
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.keys() != y.keys())
            return ::testing::AssertionFailure() << "keys differ";
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j) {
            if (i.key().isNull() != j.key().isNull())
                return ::testing::AssertionFailure() << "null key";
            if (auto r = same(i.value(), j.value()); !r)
                return r << " at " << i.key().toStdString();
        }
        return ::testing::AssertionSuccess();
    }
    default:
        if (a != b)
            return ::testing::AssertionFailure() << "values differ";
        return ::testing::AssertionSuccess();
    }
}

struct Case {
    const char* what;
    QByteArray text;
    bool strict;  // in the strict grammar, so the one-pass reader takes it itself
};

// Whatever the text, json::parse gives what QJsonDocument gave; the one-pass reader takes the
// strict grammar and gives the same, and leaves the rest (QJsonDocument's leniencies, its
// refusals) to json::parse's fallback.
TEST(JsonReader, ReadsAsQJsonDocumentDid)
{
    const Case cases[] = {
        {"object", R"({"b":[1,"x",null,true,false,{}],"a":{"c":[]}})", true},
        {"blanks around and inside", " \t\r\n[ 1 , { \"a\" : 2 } ]\n", true},
        {"fragment", "\"text\"", true},
        {"integers", "[0,-0,7,-7,9223372036854775807,-9223372036854775808,1712345678901]", true},
        {"integer past 64 bits is a double", "[9223372036854775808,99999999999999999999]", true},
        {"whole doubles become integers", "[1.0,-0.0,1e5,1E2,0.5e1,-9223372036854775809,1.00000000000000000001]", true},
        {"fractions", "[1.5,-2.5e-3,0.1,1.7976931348623157e308]", true},
        {"denormals", "[4.9e-324,2.5e-324,2.4703282292062328e-324,1e-320]", true},
        {"zero under any exponent", "[0e-400,0.0e999,-0e-999]", true},
        {"escapes", R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d\ud83d\ude00")", true},
        {"lone surrogates stay", R"(["\ud800","\udc00","\ud800x","\udc00\ud800"])", true},
        {"UTF-8 text", "[\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xef\xbf\xbe\xf4\x8f\xbf\xbf\"]", true},
        {"byte order mark inside texts stays", "[\"\xef\xbb\xbf\",\"a\xef\xbb\xbf\"]", true},
        {"empty texts are not none", R"({"":"","a":[""]})", true},
        // repeated keys are left to QJsonDocument, whose choice among them depends on its key order
        {"last repeated key wins", R"({"a":1,"b":2,"a":{"c":3}})", false},
        {"repeats apart in its key order", "{\"\\udc00k\":1,\"\xf0\x9f\x98\x80p\":0,\"\xf0\x9f\x98\x80p\\udc00k\":1,"
                                           "\"\xf0\x9f\x98\x80p\":5,\"\xf0\x9f\x98\x80pq\":0,\"a\":2}", false},
        {"keys out of order", R"({"z":1,"a":2,"\u0041":3,"m":[{"y":1,"b":2}]})", true},
        {"nesting of 1023", QByteArray(1023, '[') + QByteArray(1023, ']'), true},
        // QJsonDocument's leniencies: json::parse keeps them through its fallback
        {"leading point", "[.5]", false},
        {"trailing point", "[1.,1.e5]", false},
        {"unknown escapes", R"("\x\U0041")", false},
        {"raw control characters", "\"a\tb\x01\"", false},
        {"raw NUL in a text", QByteArray("\"a\0b\"", 5), false},
        // refused by both
        {"number past double", "1e400", false},
        {"number under double", "[1e-400]", false},
        {"number under the least denormal", "[2.4703282292062327e-324]", false},
        {"nesting of 1024", QByteArray(1024, '[') + QByteArray(1024, ']'), false},
        {"empty", "", false},
        {"blanks only", " \n", false},
        {"two values", "1,2", false},
        {"wrapper escape", "1],[2", false},
        {"garbage after", "{\"a\":1}x", false},
        {"NUL after", QByteArray("1\0", 2), false},
        {"trailing comma", "[1,]", false},
        {"object trailing comma", "{\"a\":1,}", false},
        {"missing colon", "{\"a\" 1}", false},
        {"number key", "{1:2}", false},
        {"leading zero", "01", false},
        {"lone minus", "-", false},
        {"exponent without digits", "1e+", false},
        {"plus sign", "+1", false},
        {"short unicode escape", R"("\u004")", false},
        {"unclosed", "[\"a", false},
        {"broken words", "[tru]", false},
        {"byte order mark", "\xef\xbb\xbf{}", false},
        {"form feed blank", "\x0c" "1", false},
        {"overlong UTF-8", "\"\xc0\xaf\"", false},
        {"UTF-8 surrogate", "\"\xed\xa0\x80\"", false},
        {"UTF-8 past U+10FFFF", "\"\xf4\x90\x80\x80\"", false},
        {"truncated UTF-8", "\"\xe4\xb8\"", false},
        {"stray continuation byte", "\"\x80\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariant reference = viaQJsonDocument(c.text);
        EXPECT_TRUE(same(json::parse(c.text), reference));
        const QVariant strict = json::readStrict(c.text);
        EXPECT_EQ(strict.isValid(), c.strict);
        if (strict.isValid()) {
            EXPECT_TRUE(same(strict, reference));
        }
    }
}

// The same facts without QJsonDocument as the judge.
TEST(JsonReader, GivesTheClientsValueTypes)
{
    const QVariantList v = json::readStrict(R"([9223372036854775807,-9223372036854775808,2.0,2.5,1e19,-9223372036854775809,
                                                 "",null,true,{},[]])").toList();
    ASSERT_EQ(v.size(), 11);
    EXPECT_EQ(v[0].typeId(), QMetaType::LongLong);
    EXPECT_EQ(v[0].toLongLong(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(v[1].toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(v[2].typeId(), QMetaType::LongLong);
    EXPECT_EQ(v[2].toLongLong(), 2);
    EXPECT_EQ(v[3].typeId(), QMetaType::Double);
    EXPECT_EQ(v[4].typeId(), QMetaType::Double);  // whole, but past 64 bits
    EXPECT_EQ(v[5].typeId(), QMetaType::LongLong);
    EXPECT_EQ(v[5].toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(v[6].typeId(), QMetaType::QString);
    EXPECT_FALSE(v[6].toString().isNull());
    EXPECT_TRUE(json::isNull(v[7]));
    EXPECT_EQ(v[8].typeId(), QMetaType::Bool);
    EXPECT_EQ(v[9].typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(v[10].typeId(), QMetaType::QVariantList);
}

// Repeated keys and values are made once per read and shared: changing one copy leaves the others.
TEST(JsonReader, SharedTextsAndContainersAreIndependentValues)
{
    QVariantList rows = json::parse(R"([{"k":"same","n":[1]},{"k":"same","n":[1]}])").toList();
    ASSERT_EQ(rows.size(), 2);
    QVariantMap first = rows[0].toMap();
    QString text = first.value("k").toString();
    text.append(u'!');
    first.insert("k", text);
    first.insert("new", 1);
    QVariantList numbers = first.value("n").toList();
    numbers.append(2);
    first.insert("n", numbers);
    rows[0] = first;
    EXPECT_EQ(rows[0].toMap().value("k"), QVariant(QString("same!")));
    EXPECT_EQ(rows[1].toMap(), QVariantMap({{"k", "same"}, {"n", QVariantList{1LL}}}));
}

// ---- the read path from parsed dictionaries into models ------------------------------------------

class TWide : public WICBaseModel {
    WIC_MODEL(TWide)
public:
    QString alpha;
    QString alias;  // read from "alpha" too
    qint32 mid = 5;
    QVariantList zed;
    QString tail;
};
WIC_MODEL_DEFINE(TWide, ModelClassBuilder<TWide>("TWide", WICBaseModel::staticClass())
                            .field("zed", &TWide::zed)
                            .field("alpha", &TWide::alpha)
                            .field("alias", &TWide::alias)
                            .field("mid", &TWide::mid)
                            .field("tail", &TWide::tail)
                            .readKey("alias", "alpha")
                            .readKey("tail", "0tail"))

TEST(ModelReadPath, FindsEveryFieldWhateverTheKeyOrder)
{
    // Fields declared out of key order, two reading one key, a hook key that sorts first, and
    // keys in the dictionary that no field reads on both sides of every field's key.
    const auto m = TWide::dictToInfoWithDict(
        json::parse(R"({"zz":0,"zed":["z"],"mid":"12","alpha":"a","0tail":"t","00":1,"alias":"no","b":2})"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->alpha, "a");
    EXPECT_EQ(m->alias, "a");
    EXPECT_EQ(m->mid, 12);
    EXPECT_EQ(m->zed, QVariantList{QString("z")});
    EXPECT_EQ(m->tail, "t");

    // A dictionary made in code may hold an invalid value: it counts as absent.
    const auto kept = TWide::dictToInfoWithDict(QVariantMap{{"mid", QVariant()}, {"alpha", "x"}});
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->mid, 5);
    EXPECT_EQ(kept->alpha, "x");

    // A hash reads like a map.
    const auto fromHash = TWide::dictToInfoWithDict(QVariantHash{{"mid", 3}, {"0tail", "h"}});
    ASSERT_NE(fromHash, nullptr);
    EXPECT_EQ(fromHash->mid, 3);
    EXPECT_EQ(fromHash->tail, "h");
}

}  // namespace
