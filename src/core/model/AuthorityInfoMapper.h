#pragma once
// The line authority reply reduced to the credentials the tunnel needs, with the app's bundle
// identifier added.
#include "core/model/BaseMapper.h"

#include <QString>
#include <QVariantMap>

class AuthorityInfoMapper : public BaseMapper<AuthorityInfoMapper> {
public:
    // An empty dictionary for none or an empty dictionary; never none.
    static QVariantMap dictToInfoWithDict(const QVariant& dict);
    static QString bundleIdentifier();
};
