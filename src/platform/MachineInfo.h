#pragma once
// Facts about this machine that the service uses to tell devices apart.
#include <QString>

namespace platform::machine {

// MAC address of the first physical Ethernet interface (by name), else of the first other
// non-loopback Ethernet interface with a non-zero address: 12 lowercase hex digits without
// separators, or the empty text when there is none.
QString primaryMacAddress(const QString& sysClassNet = QStringLiteral("/sys/class/net"));

// The machine id in the platform UUID form: uppercase 8-4-4-4-12 hex digits; the empty text
// when the id cannot be read.
QString platformUUID(const QString& machineIdPath = QStringLiteral("/etc/machine-id"));

}  // namespace platform::machine
