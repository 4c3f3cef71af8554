/*
 * Reads and writes the feature-switch dictionary {"open": [names]} for ClientInfo. The reply and
 * the stored copy share this form, so a written dictionary reads back to an equal set.
 */
#include "core/model/ClientInfo.h"

#include <QStringList>
#include <algorithm>

namespace {
const QString kOpen = QStringLiteral("open");
}

std::shared_ptr<ClientInfo> ClientInfoMapper::dictToClientInfo(const QVariant& dict)
{
    if (dict.typeId() != QMetaType::QVariantMap)
        return nullptr;
    const QVariant open = dict.toMap().value(kOpen);
    if (open.typeId() != QMetaType::QVariantList && open.typeId() != QMetaType::QStringList)
        return nullptr;
    auto info = std::make_shared<ClientInfo>();
    QSet<QString> names;
    // Elements that are not text are dropped, so ["login", 3] gives {"login"}. An empty array
    // still gives a present, empty set.
    for (const QVariant& name : open.toList())
        if (name.typeId() == QMetaType::QString)
            names.insert(name.toString());
    info->clientSet = names;
    return info;
}

std::optional<QVariantMap> ClientInfoMapper::clientInfoToDict(const std::shared_ptr<const ClientInfo>& info)
{
    if (!info || !info->clientSet)
        return std::nullopt;
    QStringList names(info->clientSet->cbegin(), info->clientSet->cend());
    // QSet order is unspecified, so sorting makes equal sets write equal dictionaries.
    std::sort(names.begin(), names.end());
    return QVariantMap{{kOpen, QVariantList(names.cbegin(), names.cend())}};
}
