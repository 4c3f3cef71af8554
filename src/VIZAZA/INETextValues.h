#pragma once
// Reading numbers and flags out of stored texts the way the platform's text conversions do:
// leading blanks, a sign and the leading digits count; anything else reads 0 / NO.
#include <QString>
#include <QVariant>

namespace INETextValues {

// Leading decimal integer, held at the int32 limits; 0 without digits.
qint32 intValue(const QString& text);
// YES for "Y", "y", "T", "t" or a digit 1 to 9 after blanks, a sign and zeros.
bool boolValue(const QString& text);
// Integer value of a JSON number (cut toward zero, held at the int32 limits), a text (as
// intValue) or a boolean; 0 for anything else.
qint32 intValueOf(const QVariant& value);

}  // namespace INETextValues
