#include "platform/AppInfo.h"
#include "platform/Settings.h"

namespace platform::app {

QString shortVersion()
{
    return settings::text(QStringLiteral("app/shortVersion"), QStringLiteral("1.0.0"));
}

QString bundleIdentifier()
{
    return settings::text(QStringLiteral("bundleIdentifier"), QStringLiteral("cc.holvane.major"));
}

}  // namespace platform::app
