#pragma once
// Every folder the app keeps files in lives under one root: $VELMO_HOME when set (tests),
// else the XDG data folder. Folders are created owner-only on first use.
#include <QString>

namespace platform::paths {

QString root();
QString config();                 // standard user defaults and the settings file
QString applicationSupport();     // the app's own durable state
QString documents();
QString library();
QString appGroup(const QString& groupId);

// Creates the folder (and parents) with mode 0700 when missing; returns the path.
QString ensureDir(const QString& path);

}  // namespace platform::paths
