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
    using platform::settings::Key;
    using platform::settings::text;
    return {text(Key::NormalKey), text(Key::NormalIv), text(Key::NormalSalt)};
}

// Compressed bodies; also the tunnel library's own key set.
inline WICKeySet compress()
{
    using platform::settings::Key;
    using platform::settings::text;
    return {text(Key::CompressKey), text(Key::CompressIv), text(Key::CompressSalt)};
}

}  // namespace WICKeySets
