#pragma once
// How the library sorts the values of properties: absent, numbers, text sets and arrays.
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariant>

namespace zavalue {

// Invalid or JSON null.
inline bool isNull(const QVariant& v)
{
    return !v.isValid() || v.metaType() == QMetaType::fromType<std::nullptr_t>();
}

inline bool isIntegralType(int id)
{
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

inline bool isFloatingType(int id)
{
    return id == QMetaType::Double || id == QMetaType::Float;
}

// Booleans count as numbers.
inline bool isNumber(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::Bool || isIntegralType(id) || isFloatingType(id);
}

inline bool isTextSet(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<QSet<QString>>();
}

inline bool isArray(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QVariantList || v.metaType().id() == QMetaType::QStringList;
}

}  // namespace zavalue
