#pragma once
// The one place for built-in keys, hosts and other deployment values (SettingsTable.h lists
// them). One precedence for every key: the in-process override, then the key's VELMO_*
// environment variable, then <config>/settings.ini, then the built-in value.
#include "platform/SettingsTable.h"

#include <QString>
#include <QVariant>

namespace platform::settings {

QString text(Key key);
// A Number key; a configured text that is no whole number counts as absent.
int number(Key key);
// A Number key that caps something: a configured value that is not above zero counts as absent.
int limit(Key key);
// A Flag key: "false", "0" and an empty text are false.
bool flag(Key key);
// The built-in value alone, for a caller that rejects a configured value it cannot use.
QString builtIn(Key key);
// The value as it may be shown or logged: a sensitive key's value never is.
QString shown(Key key);

// In-memory override for this process (tests, command-line options); a null value removes it.
void setOverride(Key key, const QVariant& value);
// The same by settings.ini name; a name the table does not know stops a debug build.
void setOverride(const QString& key, const QVariant& value);

// Older form that names the key and repeats its built-in value. It reads through the table:
// an unknown key, or a built-in value other than the table's, stops a debug build.
[[deprecated("read a settings::Key; add new keys to SettingsTable")]]
QVariant value(const QString& key, const QVariant& builtIn);
[[deprecated("read a settings::Key; add new keys to SettingsTable")]]
QString text(const QString& key, const QString& builtIn);

}  // namespace platform::settings
