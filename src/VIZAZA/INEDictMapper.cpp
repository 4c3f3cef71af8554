#include "VIZAZA/INEDictMapper.h"

#include "platform/netext/ConfigText.h"

// The extension reads the text with the same reader, so both sides agree on every line.
std::optional<QString> INEDictMapper::dictToIniString(const QVariantMap& dict) { return platform::netext::configtext::write(dict); }

std::optional<QVariantMap> INEDictMapper::iniStringToDic(const QString& text) { return platform::netext::configtext::read(text); }
