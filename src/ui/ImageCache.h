#pragma once
// The pages' one picture cache and downloader. Lookups are synchronous, memory first, then the
// disk cache under the Library folder; downloads share one network manager on the main thread
// and one request per address. Pictures are decoded through QImageReader and refused when their
// declared size would pass its allocation limit. Main thread only.
#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkDiskCache;
class QNetworkReply;

namespace ui {

class ImageCache {
public:
    static ImageCache& shared();

    // The key a picture of this address is stored under.
    static QString cacheKeyForURL(const QUrl& url);
    // The decoded picture, or a null image for bytes that are no picture or too large a one.
    static QImage decode(const QByteArray& data);

    // Memory, then disk (a disk hit is kept in memory from then on); null when absent.
    QImage imageFromCacheForKey(const QString& key);
    // Keeps the picture in memory and its encoded bytes on disk.
    void storeImage(const QImage& image, const QByteArray& data, const QString& key);
    void clearMemory();
    void clearDisk();

private:
    ImageCache();
    ~ImageCache();
    QNetworkDiskCache& disk();

    QCache<QString, QImage> m_memory;
    std::unique_ptr<QNetworkDiskCache> m_disk;
};

class ImageDownloader : public QObject {
    Q_OBJECT
public:
    // The picture (null on any failure), its encoded bytes, and whether the transfer finished.
    using Completion = std::function<void(const QImage& image, const QByteArray& data, bool finished)>;

    // Replies larger than this are dropped unread.
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    static ImageDownloader& shared();
    QNetworkAccessManager& manager();

    // Every completion runs once, on the main thread; callers of an address already on its way
    // join that request.
    void downloadImageWithURL(const QUrl& url, Completion completion);
    int pendingCount() const { return int(m_pending.size()); }

signals:
    // After the completions of an address have run.
    void downloadFinished(const QUrl& url, bool ok);

private:
    ImageDownloader();
    ~ImageDownloader() override;
    void finish(QNetworkReply* reply, const QUrl& url, QByteArray body);

    QPointer<QNetworkAccessManager> m_manager;
    QHash<QUrl, QList<Completion>> m_pending;
};

}  // namespace ui
