#pragma once
// Deployment values of the tunnel library. The keys and the proxy password are read from the
// settings place so that a deployment can replace them; the built-in values are the defaults.
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcVIZAZA)

namespace INELibrarySettings {

inline constexpr char kLibraryVersion[] = "1.0.46";

// The compress key set: decrypts line authority keys and encrypts the library's own store.
QString compressKey();
QString compressIv();
QString compressSalt();

// Proxy password used when an authority record names none, and for the "DX_21CN" provider.
QString defaultProxyPassword();

// IV text of the 3DES helpers.
QString des3Iv();

}  // namespace INELibrarySettings
