#pragma once
// Every folder the app keeps files in lives under one root: $VELMO_HOME when set (tests),
// else the XDG data folder. Folders are created owner-only on first use.
#include <QString>

namespace platform::paths {

QString root();
QString config();                 // standard user defaults and the settings file
QString applicationSupport();     // the app's own durable state
QString documents();
// The process's own temporary folder (owner-only); never the system-wide one.
QString temporary();
QString library();
// The group's folder; the empty text, with nothing created, when groupId is not an identifier.
QString appGroup(const QString& groupId);

// Whether a name from outside (a group or tunnel identifier) can name a folder or file of its
// own: 1 to 255 ASCII letters, digits, ".", "-" and "_", without ".." and not ".".
bool isIdentifier(const QString& name);

// Creates the folder and every missing parent with mode 0700 (never wider, not even for a
// moment) and answers the path. A folder that exists keeps its mode.
QString ensureDir(const QString& path);

}  // namespace platform::paths
