#pragma once
// INI text <-> dictionary of sections. A section is a map (key=value lines) or a list of lines
// (QStringList or QVariantList of texts), written as they are.
#include <QString>
#include <QVariantMap>
#include <optional>

class INEDictMapper {
public:
    // None when there are no lines at all. Lines that would not read back as written are left
    // out (a line break in a name, key, value or list line, and the other cases of
    // platform::netext::configtext::write).
    static std::optional<QString> dictToIniString(const QVariantMap& dict);
    // None for a null text; the reader never fails on content.
    static std::optional<QVariantMap> iniStringToDic(const QString& text);
};
