/*
 * Keeps only the flowLimit, flowCurrent, authKey, cpOrderNo and token keys that are present in the
 * authority reply, then adds packageName from the platform bundle identifier. A reply that is not
 * a map, or is empty, gives an empty map with no packageName.
 */
#include "core/model/AuthorityInfoMapper.h"

#include "platform/AppInfo.h"

QVariantMap AuthorityInfoMapper::dictToInfoWithDict(const QVariant& dict)
{
    QVariantMap out;
    if (dict.typeId() != QMetaType::QVariantMap)
        return out;
    const QVariantMap reply = dict.toMap();
    if (reply.isEmpty())
        return out;
    for (const char* key : {"flowLimit", "flowCurrent", "authKey", "cpOrderNo", "token"}) {
        const auto it = reply.constFind(QLatin1String(key));
        if (it != reply.cend())
            out.insert(it.key(), it.value());
    }
    out.insert(QStringLiteral("packageName"), bundleIdentifier());
    return out;
}

QString AuthorityInfoMapper::bundleIdentifier()
{
    return platform::app::bundleIdentifier();
}
