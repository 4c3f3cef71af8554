#pragma once
// Base of every data record the service sends or the client stores. C++ has no run-time
// reflection, so each model class carries a static table of field descriptors (its
// ModelClass); the mapping walks those tables from the most-derived class up.
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class WICBaseModel;
// A model inside a QVariant (arrays, nested fields) is always held as ModelPtr, never as a
// pointer to the subclass: wrap with QVariant::fromValue(ModelPtr(p)) or variantList().
using ModelPtr = std::shared_ptr<WICBaseModel>;
Q_DECLARE_METATYPE(ModelPtr)

enum class FieldKind { Text, Array, Number, Model, Int32, Int64, UInt64, Double, ByteBool, Bool };

struct ModelClass;
using ModelClassRef = const ModelClass& (*)();

struct FieldDesc {
    QString name;                  // property name (the JSON key unless a hook says otherwise)
    FieldKind kind;
    ModelClassRef nestedClass = nullptr;  // Model kind: the nested model's class
    // The field's value: none is an invalid QVariant; scalars as numbers; a nested model as ModelPtr.
    std::function<QVariant(const WICBaseModel&)> get;
    // Stores a decided value with the conversions of its kind; an invalid QVariant clears the
    // field (none, or 0). The mapping never passes JSON null.
    std::function<void(WICBaseModel&, const QVariant&)> set;
};

struct ModelClass {
    QString name;
    const ModelClass* parent = nullptr;  // null only for WICBaseModel
    std::vector<FieldDesc> fields;       // in declaration order
    std::function<ModelPtr()> create;
    // Class hooks; a class without an entry falls back to its parent's hooks.
    QHash<QString, QString> readKeys;          // propertyNameWithKey:
    QHash<QString, QString> writeKeys;         // keyWithPropertyName:
    QHash<QString, ModelClassRef> arrayClasses;  // classOfSubObjWithArrayPropertyName:
    bool hasReadKeys = false, hasWriteKeys = false, hasArrayClasses = false;
    // A class with its own dictToInfoWithDict: / infoToDictWithInfo: sets these; they may call
    // mapFromDict / mapToDict for the common work. They serve that class only, not its subclasses.
    std::function<ModelPtr(const QVariant&)> customRead;
    std::function<QVariantMap(const WICBaseModel&)> customWrite;

    // The hooks' answers for every field of the chain, in mapping order (this class's fields
    // first, then each parent's): worked out once by ModelClassBuilder::build(), as a built class
    // never changes, so the mapping asks no hook per value.
    struct FieldPlan {
        QString readKey;
        QString writeKey;
        ModelClassRef arrayClass = nullptr;  // element class of an array value, if any
    };
    std::vector<FieldPlan> plan;
    std::vector<std::size_t> readOrder;  // indices into plan, by read key as dictionaries sort keys
    void makePlan();  // a class made without the builder calls it once its tables are complete

    bool inherits(const ModelClass& other) const;

    // Hooks as the most-derived class answers them (walking up to the first class that has them).
    QString propertyNameWithKey(const QString& property) const;   // null text for none
    QString keyWithPropertyName(const QString& property) const;   // null text for none
    const ModelClass* classOfSubObjWithArrayPropertyName(const QString& property) const;

    // Class operations, honouring customRead / customWrite.
    ModelPtr dictToInfoWithDict(const QVariant& value) const;           // null for none
    QVariantMap infoToDictWithInfo(const WICBaseModel* model) const;    // empty for none
    QVariantList dictArrayToInfoArrayWithDictArray(const QVariant& value) const;  // of ModelPtr; empty for none
    QVariantList dictToInfoArrayWithFields(const QVariantMap& dict, const QString& key) const;
    // dictArrayToInfoArrayWithDictArray into a list of T, without wrapping each model in a QVariant.
    template <class T>
    QList<std::shared_ptr<T>> infoArrayOf(const QVariant& value) const
    {
        QList<std::shared_ptr<T>> out;
        if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
            return out;
        const QVariantList elements = value.toList();
        out.reserve(elements.size());
        for (const QVariant& element : elements)
            if (auto m = std::dynamic_pointer_cast<T>(dictToInfoWithDict(element)))
                out.append(std::move(m));
        return out;
    }

    // The common mapping, without the custom overrides of this class. mapToDict answers none for
    // a model that is not of this class or a subclass.
    ModelPtr mapFromDict(const QVariant& value) const;
    QVariantMap mapToDict(const WICBaseModel& model) const;
};

class WICBaseModel {
public:
    virtual ~WICBaseModel() = default;
    static const ModelClass& staticClass();
    virtual const ModelClass& modelClass() const { return staticClass(); }

    // A new model of the same class with the same field values (values shared, not deep-copied).
    virtual ModelPtr copy() const = 0;
    // Copies the fields of this model's class chain by name from another model; a field the
    // other model lacks keeps its value.
    void initWithInfo(const WICBaseModel& other);
    // Indented JSON text of the model's own dictionary.
    QString description() const;

    // By the model's own class (model classes hide this with their own class's form).
    static QVariantMap infoToDictWithInfo(const WICBaseModel* model);
    static QVariantList infoArrayToDictArrayWithInfoArray(const QVariantList& models);

    // Values of object-kind fields that arrived as another kind (a number for a text field, say):
    // kept so that they are written back unchanged while the field still holds what was stored.
    struct Foreign {
        QVariant raw;
        QVariant stored;
    };
    QHash<QString, Foreign> foreignValues;

protected:
    WICBaseModel() = default;
    WICBaseModel(const WICBaseModel&) = default;
    WICBaseModel& operator=(const WICBaseModel&) = default;
};

// Typed helpers for model lists held in QVariantList (elements are ModelPtr or other values).
template <class T>
QList<std::shared_ptr<T>> modelsOf(const QVariantList& list)
{
    QList<std::shared_ptr<T>> out;
    for (const QVariant& v : list)
        if (v.canConvert<ModelPtr>())
            if (auto p = std::dynamic_pointer_cast<T>(v.value<ModelPtr>()))
                out.append(p);
    return out;
}
template <class T>
QVariantList variantList(const QList<std::shared_ptr<T>>& list)
{
    QVariantList out;
    for (const auto& p : list)
        out.append(QVariant::fromValue(ModelPtr(p)));
    return out;
}

namespace model_detail {
template <class M> struct FieldTraits;
template <> struct FieldTraits<QString> { static constexpr FieldKind kind = FieldKind::Text; };
template <> struct FieldTraits<QVariantList> { static constexpr FieldKind kind = FieldKind::Array; };
template <> struct FieldTraits<QVariant> { static constexpr FieldKind kind = FieldKind::Number; };
template <> struct FieldTraits<qint32> { static constexpr FieldKind kind = FieldKind::Int32; };
template <> struct FieldTraits<qint64> { static constexpr FieldKind kind = FieldKind::Int64; };
template <> struct FieldTraits<quint64> { static constexpr FieldKind kind = FieldKind::UInt64; };
template <> struct FieldTraits<double> { static constexpr FieldKind kind = FieldKind::Double; };
template <> struct FieldTraits<qint8> { static constexpr FieldKind kind = FieldKind::ByteBool; };
template <> struct FieldTraits<bool> { static constexpr FieldKind kind = FieldKind::Bool; };
template <class X> struct FieldTraits<std::shared_ptr<X>> { static constexpr FieldKind kind = FieldKind::Model; };

// Conversions of the mapping rules, shared by every field of a kind.
QVariant getObjectField(const WICBaseModel& m, const QString& name, const QVariant& member);
QString storeTextField(WICBaseModel& m, const QString& name, const QVariant& x);       // -> QString member
QVariantList storeArrayField(WICBaseModel& m, const QString& name, const QVariant& x);  // -> QVariantList member
ModelPtr storeModelField(WICBaseModel& m, const QString& name, const QVariant& x, const ModelClass& cls);
// Whether a scalar field can take x (numbers, booleans, texts; an invalid QVariant clears).
bool scalarConvertible(const QVariant& x);
qint64 toInt64(const QVariant& x, FieldKind kind);   // held at the limits of the kind's width
quint64 toUInt64(const QVariant& x);
double toDouble(const QVariant& x);
bool toBool(const QVariant& x);
}  // namespace model_detail

// Builds the field table of model class T (declared with WIC_MODEL).
template <class T>
class ModelClassBuilder {
public:
    ModelClassBuilder(const char* name, const ModelClass& parent)
    {
        m_cls.name = QString::fromLatin1(name);
        m_cls.parent = &parent;
        m_cls.create = [] { return ModelPtr(std::make_shared<T>()); };
    }

    template <class M>
    ModelClassBuilder& field(const char* name, M T::*member)
    {
        using namespace model_detail;
        FieldDesc f;
        f.name = QString::fromLatin1(name);
        f.kind = FieldTraits<M>::kind;
        const QString fieldName = f.name;
        if constexpr (std::is_same_v<M, QString>) {
            f.get = [member, fieldName](const WICBaseModel& m) {
                const QString& s = static_cast<const T&>(m).*member;
                return getObjectField(m, fieldName, s.isNull() ? QVariant() : QVariant(s));
            };
            f.set = [member, fieldName](WICBaseModel& m, const QVariant& x) {
                static_cast<T&>(m).*member = storeTextField(m, fieldName, x);
            };
        } else if constexpr (std::is_same_v<M, QVariantList>) {
            f.get = [member, fieldName](const WICBaseModel& m) {
                const QVariantList& l = static_cast<const T&>(m).*member;
                return getObjectField(m, fieldName, l.isEmpty() ? QVariant() : QVariant(l));
            };
            f.set = [member, fieldName](WICBaseModel& m, const QVariant& x) {
                static_cast<T&>(m).*member = storeArrayField(m, fieldName, x);
            };
        } else if constexpr (std::is_same_v<M, QVariant>) {
            f.get = [member](const WICBaseModel& m) { return static_cast<const T&>(m).*member; };
            f.set = [member](WICBaseModel& m, const QVariant& x) { static_cast<T&>(m).*member = x; };
        } else if constexpr (FieldTraits<M>::kind == FieldKind::Model) {
            using X = typename M::element_type;
            f.nestedClass = &X::staticClass;
            f.get = [member, fieldName](const WICBaseModel& m) {
                const M& p = static_cast<const T&>(m).*member;
                return getObjectField(m, fieldName, p ? QVariant::fromValue(ModelPtr(p)) : QVariant());
            };
            f.set = [member, fieldName](WICBaseModel& m, const QVariant& x) {
                static_cast<T&>(m).*member = std::dynamic_pointer_cast<X>(storeModelField(m, fieldName, x, X::staticClass()));
            };
        } else {
            constexpr FieldKind kind = FieldTraits<M>::kind;
            f.get = [member](const WICBaseModel& m) {
                const M v = static_cast<const T&>(m).*member;
                if constexpr (kind == FieldKind::ByteBool || kind == FieldKind::Int32) return QVariant(int(v));
                else if constexpr (kind == FieldKind::Int64) return QVariant(qlonglong(v));
                else if constexpr (kind == FieldKind::UInt64) return QVariant(qulonglong(v));
                else return QVariant(v);
            };
            f.set = [member](WICBaseModel& m, const QVariant& x) {
                if (!scalarConvertible(x))
                    return;  // no conversion for arrays, dictionaries or models: keep the value
                M& slot = static_cast<T&>(m).*member;
                if constexpr (kind == FieldKind::UInt64) slot = toUInt64(x);
                else if constexpr (kind == FieldKind::Double) slot = toDouble(x);
                else if constexpr (kind == FieldKind::Bool) slot = toBool(x);
                else slot = static_cast<M>(toInt64(x, kind));
            };
        }
        m_cls.fields.push_back(std::move(f));
        return *this;
    }

    // propertyNameWithKey: and keyWithPropertyName: for one property (read and write alike).
    ModelClassBuilder& key(const char* property, const char* jsonKey) { return readKey(property, jsonKey).writeKey(property, jsonKey); }
    ModelClassBuilder& readKey(const char* property, const char* jsonKey)
    {
        m_cls.readKeys.insert(QString::fromLatin1(property), QString::fromLatin1(jsonKey));
        m_cls.hasReadKeys = true;
        return *this;
    }
    ModelClassBuilder& writeKey(const char* property, const char* jsonKey)
    {
        m_cls.writeKeys.insert(QString::fromLatin1(property), QString::fromLatin1(jsonKey));
        m_cls.hasWriteKeys = true;
        return *this;
    }
    // classOfSubObjWithArrayPropertyName: for one array property.
    ModelClassBuilder& arrayOf(const char* property, ModelClassRef elementClass)
    {
        m_cls.arrayClasses.insert(QString::fromLatin1(property), elementClass);
        m_cls.hasArrayClasses = true;
        return *this;
    }
    ModelClassBuilder& customRead(std::function<ModelPtr(const QVariant&)> fn) { m_cls.customRead = std::move(fn); return *this; }
    ModelClassBuilder& customWrite(std::function<QVariantMap(const WICBaseModel&)> fn) { m_cls.customWrite = std::move(fn); return *this; }

    ModelClass build()
    {
        m_cls.makePlan();
        return std::move(m_cls);
    }

private:
    ModelClass m_cls;
};

// Declares the class operations of a model class; define its table with WIC_MODEL_DEFINE.
#define WIC_MODEL(Cls)                                                                                   \
public:                                                                                                  \
    static const ModelClass& staticClass();                                                              \
    const ModelClass& modelClass() const override { return staticClass(); }                              \
    ModelPtr copy() const override { return std::make_shared<Cls>(*this); }                              \
    static std::shared_ptr<Cls> dictToInfoWithDict(const QVariant& dict)                                 \
    {                                                                                                    \
        return std::dynamic_pointer_cast<Cls>(staticClass().dictToInfoWithDict(dict));                   \
    }                                                                                                    \
    static QList<std::shared_ptr<Cls>> dictArrayToInfoArrayWithDictArray(const QVariant& array)          \
    {                                                                                                    \
        return staticClass().template infoArrayOf<Cls>(array);                                           \
    }                                                                                                    \
    static QList<std::shared_ptr<Cls>> dictToInfoArrayWithFields(const QVariantMap& dict, const QString& key) \
    {                                                                                                    \
        return staticClass().template infoArrayOf<Cls>(dict.value(key));                                \
    }                                                                                                    \
    static QVariantMap infoToDictWithInfo(const WICBaseModel* model) { return staticClass().infoToDictWithInfo(model); } \
    static QVariantMap infoToDictWithInfo(const std::shared_ptr<const Cls>& model) { return infoToDictWithInfo(model.get()); } \
    static QVariantList infoArrayToDictArrayWithInfoArray(const QList<std::shared_ptr<Cls>>& models)     \
    {                                                                                                    \
        return WICBaseModel::infoArrayToDictArrayWithInfoArray(variantList(models));                     \
    }                                                                                                    \
                                                                                                         \
private:

// In the .cpp: WIC_MODEL_DEFINE(PageInfo, ModelClassBuilder<PageInfo>("PageInfo", WICBaseModel::staticClass()).field(...))
// A class lives as long as the process: a worker may still be mapping a reply while it exits.
#define WIC_MODEL_DEFINE(Cls, builderExpr)                                    \
    const ModelClass& Cls::staticClass()                                      \
    {                                                                         \
        static const ModelClass& cls = *new ModelClass((builderExpr).build()); \
        return cls;                                                           \
    }
