#pragma once
// The files of the download tests: /download/500k for the speed test and the daily network
// detection, /video/probe.mp4 for the video playback test.
#include <QByteArray>

namespace devservice {

class DevService;

void registerDownloadRoutes(DevService& service);

// The bytes served at /download/500k: 500,000 of a fixed pattern that does not compress.
QByteArray downloadBody500k();

// The small video: kVideoBytes that play for kVideoPlayMs at kVideoBitRate kbit/s.
inline constexpr int kVideoBytes = 250000;
inline constexpr int kVideoPlayMs = 10000;
inline constexpr int kVideoBitRate = 200;
QByteArray videoBody();

}  // namespace devservice
