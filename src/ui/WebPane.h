#pragma once
// A web page behind a plain interface. The web engine lives in a module of its own (velmo_web)
// that is loaded on first use (ui/WebModule.h), so nothing that includes this header maps the
// engine; this header is the module's whole interface and carries no engine type.
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <vector>

class QWidget;

namespace ui {

// Where a script runs: beside the page's own scripts, or in a world of the app's that the page's
// scripts cannot reach.
enum class WebWorld { Main, Application };

struct WebScript {
    QString name;
    QString source;
    bool atDocumentCreation = true;  // otherwise once the document is ready
    WebWorld world = WebWorld::Main;
    bool withChannel = false;  // the engine's channel script (QWebChannel) runs first, in the same script
};

struct WebPaneOptions {
    QUrl url;
    // The view is made as a child of this widget; without one the page stays hidden.
    QWidget* viewParent = nullptr;
    bool transparent = false;

    // The page's rights; each is off unless the caller turns it on.
    bool localFileAccess = false;   // local pages reading file: URLs
    bool remoteAccess = false;      // local pages reaching remote URLs
    bool scriptWindows = false;     // scripts opening windows
    bool clipboard = false;
    bool pluginsAndPdf = false;

    // Whether the page (or one of its frames) may go to url; a user click says so. A new window
    // asks with an empty url and is never opened. Unset: only url above is accepted.
    std::function<bool(const QUrl& url, bool mainFrame, bool userClick)> acceptNavigation;

    std::vector<WebScript> scripts;

    // One object in a channel of its own, under bridgeName in bridgeWorld; its only method,
    // call(name, args), reaches bridgeCall. Unset: no channel.
    QString bridgeName = QStringLiteral("velmoBridge");
    WebWorld bridgeWorld = WebWorld::Application;
    std::function<void(const QString& name, const QVariant& args)> bridgeCall;
    // What a call hands back to the page's callback (after bridgeCall); unset: nothing.
    std::function<QVariant(const QString& name, const QVariant& args)> bridgeAnswer;

    std::function<void(bool ok)> loadFinished;
};

// Owns the page and its view; deleting the pane ends both. When the view's parent deletes the
// view first, the page goes with it and the pane stays an empty shell. No callback runs once the
// pane is being deleted.
class WebPane {
public:
    virtual ~WebPane() = default;

    // The view, or nullptr for a hidden page or once it is gone.
    virtual QWidget* view() const = 0;
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    // In the page's own world; result (if any) gets the script's value.
    virtual void runJavaScript(const QString& source, std::function<void(const QVariant&)> result = {}) = 0;
};

}  // namespace ui

// The module's one entry point, an extern "C" function of this name and type. The number goes up
// with every change to the types above, so a module built against another layout of them (a
// partial upgrade, a stale build) is not found instead of reading the options wrongly.
#define VELMO_WEB_PANE_FACTORY "velmo_create_web_pane_2"
using VelmoCreateWebPane = ui::WebPane* (*)(const ui::WebPaneOptions& options);
