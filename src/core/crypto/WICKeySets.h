#pragma once
// The two fixed key sets of the encrypted envelope. They are read through the settings place so
// that a deployment can replace them; the built-in values are the ones the service uses.
#include "platform/Settings.h"

#include <QString>

struct WICKeySet {
    QString key;   // PBKDF2 password text
    QString iv;    // first 16 bytes are the CBC IV
    QString salt;  // first 16 bytes are the PBKDF2 salt
};

namespace WICKeySets {

// Request and reply bodies, the encrypted cache, bundled line list and rule files.
inline WICKeySet normal()
{
    using platform::settings::text;
    return {text(QStringLiteral("keys/normal/key"), QStringLiteral("Rq7vTn2xLp9wKd4s")),
            text(QStringLiteral("keys/normal/iv"), QStringLiteral("8hWm3zQc6yFb1nVj")),
            text(QStringLiteral("keys/normal/salt"), QStringLiteral("Gt5kPw9rXe2uMa7h"))};
}

// Compressed bodies; also the tunnel library's own key set.
inline WICKeySet compress()
{
    using platform::settings::text;
    return {text(QStringLiteral("keys/compress/key"), QStringLiteral("Zb4nYq8dRf1sLc6m")),
            text(QStringLiteral("keys/compress/iv"), QStringLiteral("Vp2eJt7kWx5hQr9a")),
            text(QStringLiteral("keys/compress/salt"), QStringLiteral("Hc8uNz3gTy6wEp1d"))};
}

}  // namespace WICKeySets
