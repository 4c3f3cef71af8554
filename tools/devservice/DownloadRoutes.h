#pragma once
// The file of the download speed test and the daily network detection: /download/500k.
#include <QByteArray>

namespace devservice {

class DevService;

void registerDownloadRoutes(DevService& service);

// The bytes served at /download/500k: 500,000 of a fixed pattern that does not compress.
QByteArray downloadBody500k();

}  // namespace devservice
