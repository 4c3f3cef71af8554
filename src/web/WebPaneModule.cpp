// The web engine behind ui::WebPane. Qt alone here: this module links none of our libraries.
#include "ui/WebPane.h"

#include <QFile>
#include <QOpenGLContext>
#include <QPointer>
#include <QSurfaceFormat>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <string_view>

// Qt's own setter of its global share context (exported by QtGui, declared in a private header).
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// The engine draws through Qt's global shared GL context, which the application makes at start
// only when asked before it exists, as linking the engine would do. The client does not link it,
// so the first pane makes that context; without it the first profile crashes.
void ensureGlobalShareContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    static QOpenGLContext* const context = [] {
        auto* c = new QOpenGLContext;
        c->setFormat(QSurfaceFormat::defaultFormat());
        c->create();
        return c;
    }();
    qt_gl_set_global_share_context(context);
}

quint32 worldId(ui::WebWorld world)
{
    return world == ui::WebWorld::Main ? quint32(QWebEngineScript::MainWorld)
                                       : quint32(QWebEngineScript::ApplicationWorld);
}

// Owns the profile, the page and the channel, and holds the callbacks. A callback may delete its
// pane; the core then goes only once the engine has returned to the event loop, as the engine is
// still inside the page or the channel.
class PaneCore : public QObject {
public:
    explicit PaneCore(const ui::WebPaneOptions& options) : m_options(options) {}

    template <class F>
    void guarded(F&& f)
    {
        if (m_released)
            return;
        ++m_depth;
        f();
        --m_depth;
    }

    bool accept(const QUrl& url, bool mainFrame, bool userClick)
    {
        if (m_released)
            return false;
        if (!m_options.acceptNavigation)
            return url.isValid() && url.adjusted(QUrl::RemoveFragment) == m_options.url.adjusted(QUrl::RemoveFragment);
        bool accepted = false;
        guarded([&] { accepted = m_options.acceptNavigation(url, mainFrame, userClick); });
        return accepted;
    }

    QVariant bridgeCall(const QString& name, const QVariant& args)
    {
        QVariant answer;
        guarded([&] {
            if (m_options.bridgeCall)
                m_options.bridgeCall(name, args);
            if (m_options.bridgeAnswer)
                answer = m_options.bridgeAnswer(name, args);
        });
        return answer;
    }

    void loadFinished(bool ok)
    {
        guarded([&] {
            if (m_options.loadFinished)
                m_options.loadFinished(ok);
        });
    }

    bool released() const { return m_released; }

    // The pane is gone: no callback runs from here on.
    void release()
    {
        m_released = true;
        if (m_depth > 0)
            deleteLater();
        else
            delete this;
    }

    QWebEnginePage* page = nullptr;

private:
    ui::WebPaneOptions m_options;
    int m_depth = 0;
    bool m_released = false;
};

class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, PaneCore* core) : QWebEnginePage(profile), m_core(core) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        return m_core->accept(url, isMainFrame, type == NavigationTypeLinkClicked);
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        m_core->accept(QUrl(), true, false);
        return nullptr;
    }

private:
    PaneCore* m_core;
};

// The one object the channel carries.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(PaneCore* core, QObject* parent) : QObject(parent), m_core(core) {}

    Q_INVOKABLE QVariant call(const QString& name, const QVariant& args) { return m_core->bridgeCall(name, args); }

private:
    PaneCore* m_core;
};

QString channelScript()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class Pane : public ui::WebPane {
public:
    explicit Pane(const ui::WebPaneOptions& options) : m_core(new PaneCore(options))
    {
        ensureGlobalShareContext();
        // Children go in the order they came: the page before its channel and its profile.
        auto* profile = new QWebEngineProfile;  // off the record: nothing kept on disk
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        auto* page = new Page(profile, m_core);
        page->setParent(m_core);
        m_core->page = page;

        QWebEngineSettings* settings = page->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, options.localFileAccess);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, options.remoteAccess);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, options.scriptWindows);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, options.clipboard);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, options.pluginsAndPdf);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, options.pluginsAndPdf);
        if (options.transparent)
            page->setBackgroundColor(Qt::transparent);

        if (options.bridgeCall) {
            auto* channel = new QWebChannel(m_core);
            channel->registerObject(options.bridgeName, new Bridge(m_core, channel));
            page->setWebChannel(channel, worldId(options.bridgeWorld));
        }
        profile->setParent(m_core);

        QString channelSource;
        for (const ui::WebScript& s : options.scripts) {
            if (s.withChannel && channelSource.isEmpty())
                channelSource = channelScript();
            QWebEngineScript script;
            script.setName(s.name);
            script.setSourceCode(s.withChannel ? channelSource + s.source : s.source);
            script.setInjectionPoint(s.atDocumentCreation ? QWebEngineScript::DocumentCreation
                                                          : QWebEngineScript::DocumentReady);
            script.setWorldId(worldId(s.world));
            script.setRunsOnSubFrames(false);
            page->scripts().insert(script);
        }

        PaneCore* core = m_core;
        QObject::connect(page, &QWebEnginePage::loadFinished, core, [core](bool ok) { core->loadFinished(ok); });

        if (options.viewParent) {
            auto* view = new QWebEngineView(options.viewParent);
            view->setPage(page);
            if (options.transparent) {
                view->setAttribute(Qt::WA_TranslucentBackground);
                view->setStyleSheet(QStringLiteral("background: transparent"));
            }
            m_view = view;
            // The page goes with its view.
            QObject::connect(view, &QObject::destroyed, core, [this] { releaseCore(); });
        }
        if (options.url.isValid())
            page->load(options.url);
    }

    ~Pane() override
    {
        if (QWidget* view = m_view) {
            QObject::disconnect(view, &QObject::destroyed, m_core, nullptr);
            delete view;
        }
        releaseCore();
    }

    QWidget* view() const override { return m_view; }

    void load(const QUrl& url) override
    {
        if (m_core)
            m_core->page->load(url);
    }

    QUrl url() const override { return m_core ? m_core->page->url() : QUrl(); }

    void runJavaScript(const QString& source, std::function<void(const QVariant&)> result) override
    {
        if (!m_core)
            return;
        if (!result) {
            m_core->page->runJavaScript(source, QWebEngineScript::MainWorld);
            return;
        }
        QPointer<PaneCore> core = m_core;
        m_core->page->runJavaScript(source, QWebEngineScript::MainWorld,
                                    [core, result = std::move(result)](const QVariant& value) {
                                        if (core && !core->released())
                                            core->guarded([&] { result(value); });
                                    });
    }

private:
    void releaseCore()
    {
        if (PaneCore* core = m_core) {
            m_core = nullptr;
            core->release();
        }
    }

    PaneCore* m_core;
    QPointer<QWidget> m_view;
};

}  // namespace

static_assert(std::string_view(VELMO_WEB_PANE_FACTORY) == "velmo_create_web_pane_2", "the exported name and the header disagree");

extern "C" Q_DECL_EXPORT ui::WebPane* velmo_create_web_pane_2(const ui::WebPaneOptions& options)
{
    return new Pane(options);
}

#include "WebPaneModule.moc"
