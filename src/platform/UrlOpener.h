#pragma once
// Hands a web address to the desktop's URL handler. The app installs the desktop's handler at
// start; tests install a recorder. With none installed nothing opens and the answer is false.
#include <QUrl>
#include <functional>

namespace platform {

using UrlOpener = std::function<bool(const QUrl& url)>;

// Answers whether the handler took the address. Any thread.
bool openURL(const QUrl& url);
// Replaces the handler; an empty function leaves none. Answers the one it replaced.
UrlOpener setUrlOpener(UrlOpener opener);

}  // namespace platform
