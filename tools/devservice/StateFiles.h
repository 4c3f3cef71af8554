#pragma once
// What the route files share about the state they keep under DATA.
#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace devservice {

// Replaces DATA/name at once (never half written) with an owner-only file.
bool writePrivateFile(const QString& dataDir, const QString& name, const QByteArray& bytes);

// The JSON object kept in DATA/name; empty when the file is missing or holds no object.
QVariantMap readObjectFile(const QString& dataDir, const QString& name);
bool writeObjectFile(const QString& dataDir, const QString& name, const QVariantMap& object);

// The status planned for the next reply: the first line of DATA/name as a number, the line then
// used up. Without the file, a line or a number there, the reply keeps its own status (none).
std::optional<int> takePlannedStatus(const QString& dataDir, const QString& name);

// Index of the first record of the list for which pred holds, or -1.
template <class Pred>
qsizetype indexWhere(const QVariantList& list, Pred pred)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (pred(list.at(i).toMap()))
            return i;
    return -1;
}

}  // namespace devservice
