/*
 * Maps model objects to and from QVariant dictionaries for every registered model class. A
 * ModelClass holds its own fields and a parent chain. makePlan resolves each field's read key,
 * write key and array element class once, and sorts a read order by key, so mapFromDict finds
 * every value in one ordered walk over a QVariantMap. Reading skips absent and JSON-null values,
 * turns nested dictionaries and arrays into models, and passes the rest to each field's setter;
 * writing mirrors this. The model_detail conversions parse and clamp loose JSON values into typed
 * members, and keep values of an unfitting type in foreignValues beside their converted form.
 */
#include "core/model/WICBaseModel.h"

#include "core/model/JsonMappers.h"
#include "platform/TextValues.h"

#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>

namespace {

// JSON null arrives as a variant of std::nullptr_t, which is valid and distinct from an empty
// QVariant; mapFromDict skips both.
bool isJsonNull(const QVariant& v)
{
    return v.typeId() == QMetaType::Nullptr;
}

// A QVariantHash counts as a dictionary too; toMap converts it before the keyed walk.
bool isDict(const QVariant& v)
{
    const int type = v.typeId();
    return type == QMetaType::QVariantMap || type == QMetaType::QVariantHash;
}

// A QStringList counts as an array; toList turns it into a list of string variants.
bool isArray(const QVariant& v)
{
    const int type = v.typeId();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

// Nested models and model array elements are stored as ModelPtr variants, so this is how writing
// tells them from plain values.
bool isModel(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<ModelPtr>();
}

bool isText(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

// Bool counts as a number, so storeTextField turns true into the text "true".
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isFraction(const QVariant& v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// These go through toULongLong, because toLongLong would wrap values above the int64 maximum into
// negatives.
bool isUnsigned(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Truncates toward zero and saturates; NaN gives 0 and infinities give the nearest limit. For
// qint64: 2.9 gives 2, -2.9 gives -2, 1e19 gives the maximum. For quint64 the minimum is 0, so any
// negative gives 0.
template <class I>
I clampDouble(double d)
{
    if (std::isnan(d))
        return 0;
    d = std::trunc(d);
    // Compare against the first value past the range: the largest integer converts to a double
    // that may round up beyond it.
    if (d >= std::ldexp(1.0, std::numeric_limits<I>::digits))
        return std::numeric_limits<I>::max();
    // The minimum of a signed type is minus a power of two and exact as a double, so a value equal
    // to it gives the same result through this branch.
    if (d <= static_cast<double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    return static_cast<I>(d);
}

// Only Int32 and ByteBool are narrowed; other kinds keep the full int64. Example: 300 for a
// ByteBool gives 127, and -5000000000 for an Int32 gives -2147483648.
qint64 clampToKind(qint64 v, FieldKind kind)
{
    switch (kind) {
    case FieldKind::Int32:
        return std::clamp<qint64>(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    case FieldKind::ByteBool:
        return std::clamp<qint64>(v, std::numeric_limits<qint8>::min(), std::numeric_limits<qint8>::max());
    default:
        return v;
    }
}

// Skips leading blanks; answers the index of the first other character.
qsizetype skipBlanks(const QString& s)
{
    // QChar::isSpace accepts Unicode spaces as well as ASCII blanks.
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    return i;
}

// The decimal integer at the text's start (blanks and one sign allowed), held at the int64
// limits; 0 without digits.
qint64 leadingInteger(const QString& s)
{
    // Stops at the first non-digit: "  -42px" gives -42, "3.9" gives 3, and "+" or "abc" give 0.
    qsizetype i = skipBlanks(s);
    bool negative = false;
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-'))
        negative = s.at(i++) == u'-';
    // A negative number may reach 2^63 in magnitude, one past the positive maximum, so
    // "-9223372036854775808" gives exactly the minimum.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < s.size() && s.at(i) >= u'0' && s.at(i) <= u'9'; ++i) {
        const unsigned digit = s.at(i).unicode() - u'0';
        // Saturates instead of overflowing: once magnitude * 10 + digit would pass limit it sticks
        // at limit, so "99999999999999999999" gives the int64 maximum.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative)
        return qint64(magnitude);
    return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
}

// Same saturating walk up to the uint64 maximum; a minus sign yields 0 whatever the digits, so
// "-5" gives 0.
quint64 leadingUnsigned(const QString& s)
{
    qsizetype i = skipBlanks(s);
    bool negative = false;
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-'))
        negative = s.at(i++) == u'-';
    quint64 magnitude = 0;
    const quint64 limit = std::numeric_limits<quint64>::max();
    for (; i < s.size() && s.at(i) >= u'0' && s.at(i) <= u'9'; ++i) {
        const unsigned digit = s.at(i).unicode() - u'0';
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    return negative ? 0 : magnitude;
}

// The decimal number (fraction and exponent allowed) at the text's start; 0 without digits.
double leadingDouble(const QString& s)
{
    // Copies only the recognised characters into ASCII text for std::from_chars, which ignores the
    // locale and rejects a leading plus, so the sign is kept apart and applied at the end.
    // Examples: " 1.5e3kg" gives 1500, ".5" gives 0.5, "5." gives 5, "." gives 0.
    qsizetype i = skipBlanks(s);
    bool negative = false;
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-'))
        negative = s.at(i++) == u'-';
    std::string text;
    auto digits = [&] {
        qsizetype n = 0;
        for (; i < s.size() && s.at(i) >= u'0' && s.at(i) <= u'9'; ++i, ++n)
            text.push_back(char(s.at(i).unicode()));
        return n;
    };
    qsizetype mantissa = digits();
    if (i < s.size() && s.at(i) == u'.') {
        text.push_back('.');
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return 0;
    // The i + 1 test leaves a trailing "e" out and ensures a character exists to read after
    // skipping it; "1e+x" falls back to "1" through the block below.
    if (i + 1 < s.size() && (s.at(i) == u'e' || s.at(i) == u'E')) {
        const qsizetype mark = i;
        const std::size_t kept = text.size();
        text.push_back('e');
        ++i;
        if (s.at(i) == u'+' || s.at(i) == u'-')
            text.push_back(char(s.at(i++).unicode()));
        if (digits() == 0) {  // "e" without digits is not part of the number
            i = mark;
            text.resize(kept);
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    Q_UNUSED(end);
    if (ec == std::errc::result_out_of_range) {
        // Too large stays at the largest finite value (JSON has no infinity); too small is 0.
        const std::size_t e = text.find('e');
        // Only a minus after the e can mark an underflow, since the mantissa's sign was stripped
        // earlier: "1e-400" gives 0, "1e400" gives the largest double.
        const bool tiny = e != std::string::npos && text.find('-', e) != std::string::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::max();
    }
    return negative ? -value : value;
}

// An array value as the mapping reads it: dictionaries become models of the element class
// (dropped when they give none), everything else stays. None when nothing is left.
QVariant readArray(const QVariantList& in, const ModelClass* elementClass)
{
    if (!elementClass)  // every element stays: the list itself, shared
        return in.isEmpty() ? QVariant() : QVariant(in);
    QVariantList out;
    out.reserve(in.size());
    for (const QVariant& element : in) {
        if (elementClass && isDict(element)) {
            // A dictionary the element class cannot read, such as an empty one, is dropped rather
            // than kept.
            if (ModelPtr m = elementClass->dictToInfoWithDict(element))
                out.append(QVariant::fromValue(m));
        } else {
            out.append(element);
        }
    }
    // Example: [{}, {}] leaves nothing, so mapFromDict gets an invalid value and leaves the field
    // unset.
    return out.isEmpty() ? QVariant() : QVariant(out);
}

// An array value as the mapping writes it: each model by its own class, dropped when it gives none.
QVariant writeArray(const QVariantList& in)
{
    // Elements that are not models, nested lists included, are copied as they are.
    QVariantList out;
    out.reserve(in.size());
    for (const QVariant& element : in) {
        if (isModel(element)) {
            const ModelPtr m = element.value<ModelPtr>();
            if (!m)
                continue;
            // A model whose dictionary comes out empty disappears from the array.
            const QVariantMap d = m->modelClass().infoToDictWithInfo(m.get());
            if (!d.isEmpty())
                out.append(d);
        } else {
            out.append(element);
        }
    }
    return out.isEmpty() ? QVariant() : QVariant(out);
}

// The order of QVariantMap's keys (UTF-16 code units, then length), compared in line: keys are short.
int compareKeys(const QString& a, const QString& b)
{
    // readOrder is sorted with QString's <, which compares the same code units, and mapFromDict's
    // one-pass walk depends on the two orders agreeing.
    const auto view = [](const QString& s) {
        return std::u16string_view(reinterpret_cast<const char16_t*>(s.constData()), std::size_t(s.size()));
    };
    return view(a).compare(view(b));
}

// Searches the class, then each parent, so a field shadows a same-named one higher up; null when
// no class has it.
const FieldDesc* findField(const ModelClass& cls, const QString& name)
{
    for (const ModelClass* c = &cls; c; c = c->parent)
        for (const FieldDesc& f : c->fields)
            if (f.name == name)
                return &f;
    return nullptr;
}

}  // namespace

// ---- ModelClass -------------------------------------------------------------------------------

bool ModelClass::inherits(const ModelClass& other) const
{
    // A class counts as inheriting itself, since the walk starts at this.
    for (const ModelClass* c = this; c; c = c->parent)
        if (c == &other)
            return true;
    return false;
}

QString ModelClass::propertyNameWithKey(const QString& property) const
{
    // Only the nearest class holding any read keys is asked, and a parent's renames are not merged
    // in. A name it lacks gives a null text, which makePlan takes as the field's own name.
    for (const ModelClass* c = this; c; c = c->parent)
        if (c->hasReadKeys)
            return c->readKeys.value(property);
    return {};
}

QString ModelClass::keyWithPropertyName(const QString& property) const
{
    // Same lookup for write keys: only the nearest class with write keys decides, and null means
    // the field's own name.
    for (const ModelClass* c = this; c; c = c->parent)
        if (c->hasWriteKeys)
            return c->writeKeys.value(property);
    return {};
}

namespace {

// classOfSubObjWithArrayPropertyName: without making the element class, which may not be built
// yet while this one is (a class may hold arrays of itself).
ModelClassRef arrayClassRef(const ModelClass& cls, const QString& property)
{
    // Likewise the nearest class with any array classes decides; a name it lacks gives null even
    // when a parent has an entry.
    for (const ModelClass* c = &cls; c; c = c->parent)
        if (c->hasArrayClasses)
            return c->arrayClasses.value(property, nullptr);
    return nullptr;
}

}  // namespace

const ModelClass* ModelClass::classOfSubObjWithArrayPropertyName(const QString& property) const
{
    const ModelClassRef ref = arrayClassRef(*this, property);
    return ref ? &ref() : nullptr;
}

// Lays out one FieldPlan per field, this class's fields first and then each parent's. mapFromDict
// and mapToDict walk fields in that same order with a running index, so their positions must line
// up. Keys and array classes are looked up from this class, so a subclass with its own keys hides
// every parent rename.
void ModelClass::makePlan()
{
    plan.clear();
    for (const ModelClass* c = this; c; c = c->parent) {
        for (const FieldDesc& f : c->fields) {
            const QString readKey = propertyNameWithKey(f.name);
            const QString writeKey = keyWithPropertyName(f.name);
            plan.push_back({readKey.isNull() ? f.name : readKey, writeKey.isNull() ? f.name : writeKey,
                            arrayClassRef(*this, f.name)});
        }
    }
    readOrder.resize(plan.size());
    std::iota(readOrder.begin(), readOrder.end(), std::size_t(0));
    // stable_sort keeps fields that share a read key in field order, and all of them receive the
    // same dictionary value; count and countInOrder of VLGdInfo both read "count".
    std::stable_sort(readOrder.begin(), readOrder.end(),
                     [this](std::size_t a, std::size_t b) { return plan[a].readKey < plan[b].readKey; });
}

ModelPtr ModelClass::dictToInfoWithDict(const QVariant& value) const
{
    // A custom read replaces the plain mapping; the custom reads in these files call mapFromDict
    // themselves and then adjust the model.
    return customRead ? customRead(value) : mapFromDict(value);
}

QVariantMap ModelClass::infoToDictWithInfo(const WICBaseModel* model) const
{
    // A null model gives an empty dictionary.
    if (!model)
        return {};
    return customWrite ? customWrite(*model) : mapToDict(*model);
}

QVariantList ModelClass::dictArrayToInfoArrayWithDictArray(const QVariant& value) const
{
    QVariantList out;
    // Non-array input gives an empty list; elements that give no model, such as non-dictionaries,
    // are dropped.
    if (!isArray(value))
        return out;
    for (const QVariant& element : value.toList())
        if (ModelPtr m = dictToInfoWithDict(element))
            out.append(QVariant::fromValue(m));
    return out;
}

QVariantList ModelClass::dictToInfoArrayWithFields(const QVariantMap& dict, const QString& key) const
{
    // A missing key reads as an invalid value and so gives an empty list.
    return dictArrayToInfoArrayWithDictArray(dict.value(key));
}

ModelPtr ModelClass::mapFromDict(const QVariant& value) const
{
    // Without create, as for the base class, no instance can be made. An empty dictionary also
    // gives no model rather than a default one.
    if (!isDict(value) || !create)
        return {};
    const QVariantMap dict = value.toMap();
    if (dict.isEmpty())
        return {};

    // Every field's value, found in one walk: the dictionary and readOrder go by the same key order.
    QVarLengthArray<const QVariant*, 64> values(qsizetype(plan.size()));
    // Slots are indexed by plan position and stay null for keys the dictionary lacks; up to 64
    // fields fit without a heap allocation.
    std::fill(values.begin(), values.end(), nullptr);
    auto entry = dict.cbegin();
    for (const std::size_t i : readOrder) {
        int order = -1;
        // Both sequences ascend by key. The entry moves past smaller keys and stops at an equal or
        // larger one without consuming it, so fields sharing a key all see it. Example: map keys
        // [a, c], read keys [a, b, c]: a matches, b stops at c with order above 0, and c matches.
        while (entry != dict.cend() && (order = compareKeys(entry.key(), plan[i].readKey)) < 0)
            ++entry;
        // Once the map is exhausted, every remaining field is absent.
        if (entry == dict.cend())
            break;
        if (order == 0)
            values[qsizetype(i)] = &entry.value();
    }

    ModelPtr model = create();
    std::size_t i = 0;
    for (const ModelClass* c = this; c; c = c->parent) {
        for (const FieldDesc& f : c->fields) {
            const FieldPlan& p = plan[i];
            const QVariant* v = values[qsizetype(i++)];
            // Absent, invalid and JSON-null values leave the member at its default, so null never
            // clears a field.
            if (!v || !v->isValid() || isJsonNull(*v))
                continue;
            // A dictionary for a model field goes through the nested class's own read, custom or
            // plain; when that gives no model, the field stays as created.
            if (f.kind == FieldKind::Model && f.nestedClass && isDict(*v)) {
                if (ModelPtr nested = f.nestedClass().dictToInfoWithDict(*v))
                    f.set(*model, QVariant::fromValue(nested));
            } else if (isArray(*v)) {
                // Arrays go through readArray whatever the field's kind; an empty result leaves
                // the field unset.
                const QVariant x = readArray(v->toList(), p.arrayClass ? &p.arrayClass() : nullptr);
                if (x.isValid())
                    f.set(*model, x);
            } else {
                // Any other value, including a dictionary for a non-model field, goes to the
                // setter, which converts it.
                f.set(*model, *v);
            }
        }
    }
    return model;
}

QVariantMap ModelClass::mapToDict(const WICBaseModel& model) const
{
    QVariantMap out;
    // Only models of this class or a subclass are written, and a subclass model gets only this
    // class's chain of fields.
    if (!model.modelClass().inherits(*this))
        return out;
    std::size_t i = 0;
    for (const ModelClass* c = this; c; c = c->parent) {
        for (const FieldDesc& f : c->fields) {
            // The running index follows makePlan's order of fields.
            const QString& key = plan[i++].writeKey;
            const QVariant v = f.get(model);
            QVariant x;
            if (f.kind == FieldKind::Model && f.nestedClass && isModel(v)) {
                const QVariantMap d = f.nestedClass().infoToDictWithInfo(v.value<ModelPtr>().get());
                if (!d.isEmpty())
                    x = d;
            } else if (isArray(v)) {
                x = writeArray(v.toList());
            } else {
                x = v;
            }
            // Invalid results produce no key, so an array that writes nothing and a nested model
            // that writes nothing are left out.
            if (x.isValid())
                out.insert(key, x);
        }
    }
    return out;
}

// ---- WICBaseModel -----------------------------------------------------------------------------

const ModelClass& WICBaseModel::staticClass()
{
    // The base class has no fields and no create, so by itself it can neither make nor map a
    // model.
    static const ModelClass& cls = *new ModelClass([] {  // kept to the end, as every class is
        ModelClass c;
        c.name = QStringLiteral("WICBaseModel");
        c.makePlan();
        return c;
    }());
    return cls;
}

// Copies by field name from a model of any class. Each field of this chain takes the same-named
// field of the other's chain through its own setter, which converts the type. Fields with no match
// keep their values.
void WICBaseModel::initWithInfo(const WICBaseModel& other)
{
    const ModelClass& otherClass = other.modelClass();
    for (const ModelClass* c = &modelClass(); c; c = c->parent)
        for (const FieldDesc& f : c->fields)
            if (const FieldDesc* source = findField(otherClass, f.name))
                f.set(*this, source->get(other));
}

QString WICBaseModel::description() const
{
    // Goes through the class's custom write, so a User shows its VIP times in milliseconds.
    return QString::fromUtf8(json::write(infoToDictWithInfo(this), true));
}

QVariantMap WICBaseModel::infoToDictWithInfo(const WICBaseModel* model)
{
    return model ? model->modelClass().infoToDictWithInfo(model) : QVariantMap();
}

// Non-model elements and models writing an empty dictionary are dropped.
QVariantList WICBaseModel::infoArrayToDictArrayWithInfoArray(const QVariantList& models)
{
    QVariantList out;
    for (const QVariant& element : models) {
        if (!isModel(element))
            continue;
        const QVariantMap d = infoToDictWithInfo(element.value<ModelPtr>().get());
        if (!d.isEmpty())
            out.append(d);
    }
    return out;
}

// ---- conversions ------------------------------------------------------------------------------

namespace model_detail {

// Returns the raw foreign value only while the member still equals the converted form stored
// beside it; once the member is assigned something else, its own value wins.
QVariant getObjectField(const WICBaseModel& m, const QString& name, const QVariant& member)
{
    const auto it = m.foreignValues.constFind(name);
    if (it != m.foreignValues.cend() && it->stored == member)
        return it->raw;
    return member;
}

// Invalid or text input clears any kept raw value. Other input is kept raw beside its text form:
// 42 becomes "42" here while getObjectField hands back 42, and a list gets a null text.
QString storeTextField(WICBaseModel& m, const QString& name, const QVariant& x)
{
    if (!x.isValid() || isText(x)) {
        m.foreignValues.remove(name);
        return x.toString();
    }
    // Readers of the field see a text form; the raw value is what gets written back.
    const QString text = isNumber(x) ? x.toString() : QString();
    m.foreignValues.insert(name, {x, text.isNull() ? QVariant() : QVariant(text)});
    return text;
}

QVariantList storeArrayField(WICBaseModel& m, const QString& name, const QVariant& x)
{
    // An array, or nothing, clears the kept raw value; anything else leaves the member empty and
    // keeps the raw value with an invalid converted form.
    if (!x.isValid() || isArray(x)) {
        m.foreignValues.remove(name);
        return x.toList();
    }
    m.foreignValues.insert(name, {x, QVariant()});
    return QVariantList();
}

// An invalid value empties the member and drops any kept raw value. A ModelPtr is accepted only
// when its model's class is cls or below it. Anything else, including a null pointer or a model of
// another class, empties the member and keeps the raw value.
ModelPtr storeModelField(WICBaseModel& m, const QString& name, const QVariant& x, const ModelClass& cls)
{
    if (!x.isValid()) {
        m.foreignValues.remove(name);
        return {};
    }
    if (isModel(x)) {
        ModelPtr p = x.value<ModelPtr>();
        if (p && p->modelClass().inherits(cls)) {
            m.foreignValues.remove(name);
            return p;
        }
    }
    m.foreignValues.insert(name, {x, QVariant()});
    return {};
}

bool scalarConvertible(const QVariant& x)
{
    // Invalid values pass, and the converters turn them into 0 or false.
    return !x.isValid() || isNumber(x) || isText(x);
}

qint64 toInt64(const QVariant& x, FieldKind kind)
{
    if (x.typeId() == QMetaType::LongLong)  // what parsed JSON integers are
        return clampToKind(x.toLongLong(), kind);
    if (!x.isValid())
        return 0;
    if (isText(x)) {
        // Text for a ByteBool field is judged by the platform's boolean text rules, not parsed as
        // a number.
        if (kind == FieldKind::ByteBool)
            return platform::textvalues::boolValue(x.toString()) ? 1 : 0;
        // Example: "3000000000" for an Int32 field clamps to 2147483647.
        return clampToKind(leadingInteger(x.toString()), kind);
    }
    if (x.typeId() == QMetaType::Bool)
        return x.toBool() ? 1 : 0;
    // Fractions truncate toward zero before clamping: 2.9 gives 2, -2.9 gives -2.
    if (isFraction(x))
        return clampToKind(clampDouble<qint64>(x.toDouble()), kind);
    if (isUnsigned(x)) {
        // Above the int64 maximum the value saturates there.
        const quint64 u = x.toULongLong();
        return clampToKind(u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u), kind);
    }
    if (isNumber(x))
        return clampToKind(x.toLongLong(), kind);
    return 0;
}

// Every negative input gives 0, whether "-5", -2.5 or -5; text saturates at the uint64 maximum.
quint64 toUInt64(const QVariant& x)
{
    if (!x.isValid())
        return 0;
    if (isText(x))
        return leadingUnsigned(x.toString());
    if (x.typeId() == QMetaType::Bool)
        return x.toBool() ? 1 : 0;
    if (isFraction(x)) {
        const double d = x.toDouble();
        return d <= 0 ? 0 : clampDouble<quint64>(d);
    }
    if (isUnsigned(x))
        return x.toULongLong();
    if (isNumber(x)) {
        const qint64 v = x.toLongLong();
        return v < 0 ? 0 : quint64(v);
    }
    return 0;
}

// Text yields its leading number, booleans give 1 or 0, and any non-numeric type gives 0.
double toDouble(const QVariant& x)
{
    if (!x.isValid())
        return 0;
    if (isText(x))
        return leadingDouble(x.toString());
    if (x.typeId() == QMetaType::Bool)
        return x.toBool() ? 1 : 0;
    if (isNumber(x))
        return x.toDouble();
    return 0;
}

// Non-zero numbers are true, 0.1 included; text follows the platform's boolean text rules, and
// every other type is false.
bool toBool(const QVariant& x)
{
    if (!x.isValid())
        return false;
    if (isText(x))
        return platform::textvalues::boolValue(x.toString());
    if (isFraction(x))
        return x.toDouble() != 0;
    if (isNumber(x))
        return isUnsigned(x) ? x.toULongLong() != 0 : x.toLongLong() != 0;
    return false;
}

}  // namespace model_detail
