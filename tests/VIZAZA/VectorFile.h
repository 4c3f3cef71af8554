#pragma once
// The known answers that make_vectors.sh computed outside the library.
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

inline QJsonObject authorityVectors()
{
    QFile file(testsupport::sourceDir() + QStringLiteral("/tests/VIZAZA/vectors/authority.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
