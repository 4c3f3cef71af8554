#pragma once
// The hidden page that registers a paid order's sale: our own page from the app's resources, in a
// web pane without a view. 0.15 s after it has loaded, the sale values become available to the
// page as one JSON array through the channel object "velmoSale" (its call "saleData"); the page
// parses them, calls setData and then registerSale. Its call "HtmlViewer" deregisters the object.
// No service text ever becomes script source, the page reads no local files, and it may not
// navigate anywhere but to itself.
#include "platform/Dispatch.h"
#include "ui/WebPane.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class VLSalePage : public QObject {
    Q_OBJECT
public:
    static constexpr int kDataDelayMs = 150;
    static const QString kBridgeName;  // "velmoSale"

    static QUrl pageUrl();  // qrc:/html/pay.html

    // values: price, order code, plan code, user id, app version. loaded runs once, 0.15 s after
    // the page has loaded. url: the page (tests put one of theirs in its place).
    VLSalePage(const QStringList& values, std::function<void()> loaded, QObject* parent = nullptr,
               const QUrl& url = pageUrl());
    ~VLSalePage() override;

    // False when the web module is missing: nothing is registered.
    bool hasPage() const { return m_pane != nullptr; }
    // Until the page calls "HtmlViewer".
    bool isRegistered() const { return m_registered; }
    const QList<QUrl>& refusedNavigations() const { return m_refused; }
    bool isLoaded() const { return m_loadedOk; }
    QUrl url() const { return m_pane ? m_pane->url() : QUrl(); }
    // The page's calls of the channel object, name and arguments, the first few only.
    static constexpr int kKeptCalls = 16;
    const QList<std::pair<QString, QVariant>>& calls() const { return m_calls; }

private:
    QUrl m_url;
    QString m_data;  // the values as one JSON array
    std::function<void()> m_loaded;
    bool m_ready = false;
    bool m_loadedOk = false;
    QList<std::pair<QString, QVariant>> m_calls;
    bool m_registered = true;
    QList<QUrl> m_refused;
    platform::CancelHandle m_delay;
    std::unique_ptr<ui::WebPane> m_pane;
};
