#pragma once
// The tunnel's INI configuration text, read and written the same way by the client and the
// extension. A section is a map (key=value lines) or a list of lines (QStringList or
// QVariantList of texts).
#include <QString>
#include <QVariantMap>
#include <optional>

namespace platform::netext::configtext {

// Sections in name order, map keys in text order, list lines as given except that the last line
// holding "FINAL" moves to the end with a line feed; lines joined by "\n". None when there are
// no lines. What would not read back as written is left out: a section whose name holds a line
// break or "]"; a key or value holding a line break; a key starting with "#", "[" or "^" or
// holding "="; a list line holding a line break, starting with "[" or "#", or holding "=" without
// starting with "^" (it would turn its whole section into a map).
std::optional<QString> write(const QVariantMap& dict);

// None for a null text; content never makes it fail. Line breaks are CRLF, CR or LF (whichever
// the text holds first in that order); empty lines and lines starting with "#" are skipped;
// "[name]" opens a section (no "]": the lines up to the next header are dropped); lines starting
// with "^" or holding no "=" are list lines; "key=value" lines (exactly one "=") are map
// entries trimmed of blanks and tabs; a section with entries keeps only its map.
std::optional<QVariantMap> read(const QString& text);

}  // namespace platform::netext::configtext
