/*
 * Each accessor asks the platform settings for its key on every call and returns that text as
 * given, with nothing kept here between calls; the file also defines the "vizaza" logging
 * category.
 */
#include "VIZAZA/INELibrarySettings.h"

#include "platform/Settings.h"

Q_LOGGING_CATEGORY(lcVIZAZA, "vizaza")

namespace INELibrarySettings {

using platform::settings::Key;
using platform::settings::text;

QString compressKey() { return text(Key::CompressKey); }

QString compressIv() { return text(Key::CompressIv); }

QString compressSalt() { return text(Key::CompressSalt); }

QString defaultProxyPassword() { return text(Key::DefaultProxyPassword); }

QString des3Iv() { return text(Key::Des3Iv); }

}  // namespace INELibrarySettings
