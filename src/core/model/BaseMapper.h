#pragma once
// Base of mappers from a dictionary to some other value. A mapper derives as
//   class AuthMapper : public BaseMapper<AuthMapper, std::shared_ptr<Auth>> { ... };
// and hides dictToInfoWithDict / infoToDictWithInfo with its own; the array operation calls the
// deriving mapper's form. Info is a QVariant or anything that tests false for none
// (std::shared_ptr, std::optional).
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <type_traits>

template <class Derived, class Info = QVariant>
class BaseMapper {
public:
    using InfoType = Info;

    static Info dictToInfoWithDict(const QVariant&) { return Info{}; }
    static QVariantMap infoToDictWithInfo(const Info&) { return {}; }

    // Maps each element of the array under key; the empty list (never none) when the key is
    // absent or nothing maps.
    static QList<Info> dictToInfoArrayWithFields(const QVariantMap& dict, const QString& key)
    {
        QList<Info> out;
        const QVariant value = dict.value(key);
        if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
            return out;
        for (const QVariant& element : value.toList()) {
            Info info = Derived::dictToInfoWithDict(element);
            if (isInfo(info))
                out.append(std::move(info));
        }
        return out;
    }

private:
    static bool isInfo(const Info& info)
    {
        if constexpr (std::is_same_v<Info, QVariant>)
            return info.isValid();
        else
            return static_cast<bool>(info);
    }
};
