#pragma once
// What the shell asks of the desktop session: open a web address in the browser, end the
// application. Tests put recorders in place of both.
#include <QUrl>
#include <functional>

namespace app {

// Hands the address to the desktop's browser; answers whether it was taken.
bool openURL(const QUrl& url);
// Ends the application: the main event loop returns and the process exits.
void terminate();

// Replaces the browser hand-off or the ending (tests); an empty function restores the real one.
void setUrlOpener(std::function<bool(const QUrl&)> opener);
void setTerminator(std::function<void()> terminator);

}  // namespace app
