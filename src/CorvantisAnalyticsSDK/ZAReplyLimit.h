#pragma once
// Replies from the collector and the configuration host are outside input: their bodies are read
// as they arrive and never kept past a cap, whatever length the server announces or omits.
#include "platform/SettingsTable.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class QNetworkReply;

namespace zareply {

// The cap under this settings key; its built-in value unless a deployment sets a positive number.
qint64 capFromSettings(platform::settings::Key key);

// Collects the reply's body, at most cap bytes. A Content-Length over the cap, or more bytes than
// the cap arriving, aborts the reply at once; finished then gets none. Otherwise finished gets the
// whole body once the reply is done. Runs on the reply's thread; finished is called exactly once.
void collect(QNetworkReply* reply, qint64 cap, std::function<void(std::optional<QByteArray> body)> finished);

}  // namespace zareply
