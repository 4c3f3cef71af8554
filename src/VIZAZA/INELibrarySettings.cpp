#include "VIZAZA/INELibrarySettings.h"

#include "platform/Settings.h"

Q_LOGGING_CATEGORY(lcVIZAZA, "vizaza")

namespace INELibrarySettings {

QString compressKey() { return platform::settings::text(QStringLiteral("keys/compress/key"), QStringLiteral("Zb4nYq8dRf1sLc6m")); }

QString compressIv() { return platform::settings::text(QStringLiteral("keys/compress/iv"), QStringLiteral("Vp2eJt7kWx5hQr9a")); }

QString compressSalt()
{
    return platform::settings::text(QStringLiteral("keys/compress/salt"), QStringLiteral("Hc8uNz3gTy6wEp1d"));
}

QString defaultProxyPassword()
{
    return platform::settings::text(QStringLiteral("tunnel/defaultProxyPassword"), QStringLiteral("quorvx5827"));
}

QString des3Iv() { return platform::settings::text(QStringLiteral("keys/des3/iv"), QStringLiteral("58203914")); }

}  // namespace INELibrarySettings
