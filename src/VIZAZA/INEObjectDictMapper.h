#pragma once
// Objects with declared properties (Q_PROPERTY) to dictionaries and back. Only the properties
// the object's own class declares take part; inherited ones do not.
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>
#include <memory>

class INEObjectDictMapper {
public:
    // One entry per property of the object's own class; properties without a value are left
    // out; none gives an empty dictionary.
    static QVariantMap objectToDict(const QObject* object);
    // A new instance of the class (which needs a Q_INVOKABLE default constructor) with each of
    // its own properties set from the dictionary when present; none when it cannot be made.
    static std::unique_ptr<QObject> dictToObject(const QVariantMap& dict, const QMetaObject& clazz);
};
