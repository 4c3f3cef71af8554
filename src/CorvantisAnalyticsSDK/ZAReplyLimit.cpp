/*
 * Forwards reply-size limits to the platform layer: the cap is read from the settings table, and
 * collection is left to the platform's capped reply buffer, called with that cap.
 */
#include "CorvantisAnalyticsSDK/ZAReplyLimit.h"

#include "platform/ReplyBuffer.h"
#include "platform/Settings.h"

#include <utility>

namespace zareply {

qint64 capFromSettings(platform::settings::Key key)
{
    return platform::settings::limit(key);
}

void collect(QNetworkReply* reply, qint64 cap, std::function<void(std::optional<QByteArray> body)> finished)
{
    platform::collectCapped(reply, cap, cap + 1, std::move(finished));
}

}  // namespace zareply

