#pragma once
// A small markup stripper: tags, comments and the bodies of script and style elements are
// dropped, character references are decoded.
#include <QString>

namespace INEMarkup {

QString decodeEntities(const QString& text);
QString stripTags(const QString& html);

}  // namespace INEMarkup
