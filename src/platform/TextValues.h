#pragma once
// Flags read out of stored texts the way the platform's text conversions read them.
#include <QString>

namespace platform::textvalues {

// YES when, after blanks, one sign and any zeros, the text goes on with 1-9, Y, y, T or t.
bool boolValue(const QString& text);

}  // namespace platform::textvalues
