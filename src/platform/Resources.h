#pragma once
// The app's bundled resources (string tables, images, animations, rule files, web pages),
// compiled into the binary under ":/".
#include <QByteArray>
#include <QString>

namespace platform::resources {

// Path of the resource "name.type" (type may be empty), or a null text when it is missing.
QString pathForResource(const QString& name, const QString& type = {});
// Path of a resource folder such as "zh-Hans.lproj", or a null text when it is missing.
QString pathForFolder(const QString& name);
QByteArray read(const QString& path);

}  // namespace platform::resources
