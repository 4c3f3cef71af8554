#pragma once
// The one place for built-in keys, hosts and other deployment values. Each caller names its
// key and the built-in value; a deployment overrides it in <config>/settings.ini.
#include <QString>
#include <QVariant>

namespace platform::settings {

QVariant value(const QString& key, const QVariant& builtIn);
QString text(const QString& key, const QString& builtIn);

// In-memory override for this process (tests, command-line options); a null value removes it.
void setOverride(const QString& key, const QVariant& value);

}  // namespace platform::settings
