#pragma once
// Line and client-configuration endpoints: the line list (servers on 127.0.0.x), line authority,
// configuration, feature switches, version check, name pre-resolution and the probe tasks.
//
// Files in the data folder:
//   lines.json          optional: the "fields" of the line list in place of the built-in ones
//   lines-statuses      optional: the statuses to answer the next line-list requests with, one a
//                       line, each used once (1 answers as usual)
//   authority-statuses  optional: the same for the authority requests
//   authority.json      optional: the "fields" of an accepted authority reply in place of the
//                       built-in credentials; {} is an accepted reply that carries none
//   version.json        optional: the version check's answer {"status", "clientVersion"} in place
//                       of the built-in one; /dev/version?status=S&clientVersion=V sets it (-1 a
//                       forced update, 1 an optional one), /dev/version alone removes it
//   probe-host.json     optional: {"name": NAME}: the probe tasks' lookup, downloads, pages, comb
//                       ping and trace, and the daily detection address, give the stand-in's host
//                       by that name
#include <QString>
#include <QVariantMap>

namespace devservice {

class DevService;

// Registered after the API client's routes: its line list and probe tasks take their place.
void registerLineRoutes(DevService& service);

// The line list "fields": free, VIP and super-VIP areas of three groups each, 3 to 6 lines per
// group on 127.0.0.10 and up; rule URLs point at baseUrl.
QVariantMap serverLinesFields(const QString& baseUrl);

// The newest client version the stand-in offers, and the oldest it still accepts.
inline const QString kLatestClientVersion = QStringLiteral("1.0.0");
inline const QString kMinimumClientVersion = QStringLiteral("0.9.0");

}  // namespace devservice
