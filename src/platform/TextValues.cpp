/*
 * Reads a flag from text by its first significant character, after skipping blanks, one sign and
 * any leading zeros.
 */
#include "platform/TextValues.h"

namespace platform::textvalues {

bool boolValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    // Nothing left, as in empty text or "  -000", reads as false.
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    // "+0012" and "yes" give true; "N" and "0x1" give false.
    return (c >= u'1' && c <= u'9') || c == u'Y' || c == u'y' || c == u'T' || c == u't';
}

}  // namespace platform::textvalues
