/*
 * Answers the app's short version and bundle identifier from settings, and its display name as
 * fixed text.
 */
#include "platform/AppInfo.h"
#include "platform/Settings.h"

namespace platform::app {

QString shortVersion()
{
    return settings::text(settings::Key::AppShortVersion);
}

QString bundleIdentifier()
{
    return settings::text(settings::Key::BundleIdentifier);
}

QString displayName() { return QStringLiteral("Velmo"); }

}  // namespace platform::app
