#pragma once
// Utility endpoints of the account pages: calling codes, picture codes and the region of the
// caller's address (DATA/region.json; mainland China until set otherwise).
#include <QString>

namespace devservice {

class DevService;

void registerUtilRoutes(DevService& service);

// The region that the address query reports from now on (also /dev/region?nation=N&province=P).
bool setRegion(const QString& dataDir, const QString& nation, const QString& province);
// The characters of the picture code issued under key; empty when there is none.
QString pictureCodeText(const QString& dataDir, const QString& key);

}  // namespace devservice
