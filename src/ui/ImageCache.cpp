/*
 * Provides two main-thread singletons. ImageCache looks a key up first in a memory QCache weighed
 * in kilobytes, then in a QNetworkDiskCache created on first use. Disk hits are decoded and kept
 * in memory, and undecodable entries are deleted. ImageDownloader keeps one request per URL in
 * m_pending, collects the body under a byte cap, decodes it with ImageCache::decode, and runs
 * every waiting completion before emitting downloadFinished.
 */
#include "ui/ImageCache.h"

#include "platform/AppLifetime.h"
#include "platform/Paths.h"
#include "platform/ReplyBuffer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

namespace ui {

namespace {

// Costs are in kilobytes, so this limit is 65,536 KB, or 64 MB of decoded pixels.
constexpr int kMemoryCostKb = 64 * 1024;
constexpr qint64 kDiskBytes = 64 * 1024 * 1024;
constexpr int kTransferTimeoutMs = 30000;
constexpr qint64 kReadBufferBytes = 1024 * 1024;
// Used when the reader's limit was switched off elsewhere: a cache must never decode without one.
constexpr qint64 kFallbackAllocationMb = 256;

void assertMainThread()
{
    // Passes before the application object exists, and checks only in builds where Q_ASSERT is
    // active.
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "ImageCache", "pictures are loaded on the main thread only");
}

}  // namespace

ImageCache& ImageCache::shared()
{
    assertMainThread();
    // Kept to the end of the process, past the application object.
    static ImageCache* const cache = new ImageCache();
    return *cache;
}

ImageCache::ImageCache() { m_memory.setMaxCost(kMemoryCostKb); }
ImageCache::~ImageCache() = default;

QNetworkDiskCache& ImageCache::disk()
{
    // Created lazily, so the cache folder is made only when the disk is first used.
    if (!m_disk) {
        m_disk = std::make_unique<QNetworkDiskCache>();
        m_disk->setCacheDirectory(platform::paths::ensureDir(platform::paths::library() + QStringLiteral("/ImageCache")));
        m_disk->setMaximumCacheSize(kDiskBytes);
    }
    return *m_disk;
}

QString ImageCache::cacheKeyForURL(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

QImage ImageCache::decode(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    // QBuffer takes a non-const array, hence the local copy of the input.
    QByteArray bytes(data);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The declared size is checked before a pixel is decoded, so a small file that declares a huge
    // picture costs nothing; the reader applies the same limit again while it allocates.
    const qint64 limitMb = QImageReader::allocationLimit() > 0 ? QImageReader::allocationLimit() : kFallbackAllocationMb;
    const QSize declared = reader.size();
    // Assumes 4 bytes per pixel. With the 256 MB fallback (268,435,456 bytes), 8000×8000 needs
    // 256,000,000 bytes and passes, while 9000×9000 needs 324,000,000 and is refused. A size the
    // reader cannot tell skips this check.
    if (declared.isValid() && qint64(declared.width()) * declared.height() * 4 > limitMb * 1024 * 1024)
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

QImage ImageCache::imageFromCacheForKey(const QString& key)
{
    if (key.isEmpty())
        return {};
    if (const QImage* hit = m_memory.object(key))
        return *hit;
    // The device returned by data() belongs to the caller, so the unique_ptr deletes it.
    std::unique_ptr<QIODevice> file(disk().data(QUrl(key)));
    if (!file)
        return {};
    const QImage image = decode(file->readAll());
    // A disk entry that no longer decodes is removed, so later lookups don't read and fail on it
    // again.
    if (image.isNull()) {
        disk().remove(QUrl(key));
        return {};
    }
    // A 100×100 ARGB32 picture is 40,000 bytes and costs 39. The floor of 1 keeps tiny pictures
    // from costing nothing.
    m_memory.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}

void ImageCache::storeImage(const QImage& image, const QByteArray& data, const QString& key)
{
    if (image.isNull() || key.isEmpty())
        return;
    m_memory.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    // Without encoded bytes, the picture lives in memory only.
    if (data.isEmpty())
        return;
    QNetworkCacheMetaData meta;
    meta.setUrl(QUrl(key));
    meta.setSaveToDisk(true);
    if (QIODevice* out = disk().prepare(meta)) {
        // A short write drops the entry instead of keeping a truncated file. If prepare returns
        // null, nothing is written.
        if (out->write(data) == data.size())
            disk().insert(out);
        else
            disk().remove(QUrl(key));
    }
}

void ImageCache::clearMemory() { m_memory.clear(); }

void ImageCache::clearDisk() { disk().clear(); }

ImageDownloader& ImageDownloader::shared()
{
    assertMainThread();
    static ImageDownloader* const downloader = new ImageDownloader();
    return *downloader;
}

// The manager goes before the application does, whatever a download still running at exit.
ImageDownloader::ImageDownloader() : m_manager(platform::networkManagerOfApplication()) {}
ImageDownloader::~ImageDownloader() = default;

QNetworkAccessManager& ImageDownloader::manager() { return *m_manager; }

void ImageDownloader::downloadImageWithURL(const QUrl& url, Completion completion)
{
    assertMainThread();
    // m_manager is a QPointer and is null once the application's manager is gone; the completion
    // then fails at once, before this returns.
    if (!m_manager) {
        if (completion)
            completion(QImage(), QByteArray(), false);
        return;
    }
    // Later callers for the same URL only join the list, and the first caller's request serves
    // them all.
    if (auto it = m_pending.find(url); it != m_pending.end()) {
        it->append(std::move(completion));
        return;
    }
    m_pending.insert(url, {std::move(completion)});
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = m_manager->get(request);
    // Read as it arrives, with little left unread: a server faster than this thread waits in its
    // socket instead of piling up in Qt's buffers past the cap.
    const QPointer<ImageDownloader> self = this;
    // A missing body becomes empty. If the downloader is gone, only the reply is freed and no
    // completion runs.
    platform::collectCapped(reply, kMaxBytes, kReadBufferBytes, [self, reply, url](std::optional<QByteArray> body) {
        if (self)
            self->finish(reply, url, body.value_or(QByteArray()));
        else
            reply->deleteLater();
    });
}

void ImageDownloader::finish(QNetworkReply* reply, const QUrl& url, QByteArray body)
{
    reply->deleteLater();
    // The entry is removed before the completions run, so a completion that asks for the same URL
    // starts a new request.
    const QList<Completion> completions = m_pending.take(url);
    QImage image;
    QByteArray data;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A transfer counts as finished only with no network error and a 2xx status, so "finished" can
    // still come with a null image.
    const bool finished = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (finished) {
        data = std::move(body);
        if (data.size() <= kMaxBytes)
            image = ImageCache::decode(data);
    }
    // The bytes are cleared whenever there is no picture, so callers never receive bytes that did
    // not decode.
    if (image.isNull())
        data.clear();
    for (const Completion& completion : completions)
        if (completion)
            completion(image, data, finished);
    emit downloadFinished(url, !image.isNull());
}

}  // namespace ui
