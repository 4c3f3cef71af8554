#pragma once
// What the collector's stand-in reads batches with, for tests that check a batch by hand.
#include <QByteArray>
#include <optional>

namespace devservice {

// A whole gzip stream inflated with zlib alone; none when it is cut short, corrupt or too large.
std::optional<QByteArray> gunzip(const QByteArray& data);

}  // namespace devservice
