/*
 * Copies Qt meta-object properties between objects and variant maps. Iteration starts at
 * propertyOffset, so only the properties declared by the class itself are visited. hasValue
 * decides which of the values read count as present.
 */
#include "VIZAZA/INEObjectDictMapper.h"

#include <QMetaProperty>

namespace {

bool hasValue(const QVariant& value)
{
    // Invalid variants and nullptr are absent, and so are a null QObject pointer and a null
    // QString. An empty but non-null string counts as a value.
    if (!value.isValid() || value.metaType().id() == QMetaType::Nullptr)
        return false;
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return value.value<QObject*>() != nullptr;
    if (value.metaType().id() == QMetaType::QString)
        return !value.toString().isNull();
    return true;
}

}  // namespace

QVariantMap INEObjectDictMapper::objectToDict(const QObject* object)
{
    QVariantMap dict;
    if (!object)
        return dict;
    const QMetaObject* meta = object->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QVariant value = property.read(object);
        if (hasValue(value))
            dict.insert(QString::fromLatin1(property.name()), value);
    }
    return dict;
}

std::unique_ptr<QObject> INEObjectDictMapper::dictToObject(const QVariantMap& dict, const QMetaObject& clazz)
{
    // newInstance gives null when the class has no invokable default constructor, and the call
    // then returns no object.
    std::unique_ptr<QObject> object(clazz.newInstance());
    if (!object)
        return nullptr;
    for (int i = clazz.propertyOffset(); i < clazz.propertyCount(); ++i) {
        const QMetaProperty property = clazz.property(i);
        const auto it = dict.constFind(QString::fromLatin1(property.name()));
        // Keys must equal a property name exactly. Dictionary keys with no matching property are
        // ignored, and whether write succeeds is not checked.
        if (it != dict.constEnd() && property.isWritable())
            property.write(object.get(), *it);
    }
    return object;
}
