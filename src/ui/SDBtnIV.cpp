/*
 * Routes pictures to receivers by widget kind: ImageView receives the decoded image, a button
 * receives it as an icon, and other widgets receive nothing. Each call stamps a fresh ticket on
 * the receiver as a dynamic property. load() checks the shared cache synchronously; on a miss it
 * starts a download whose callback stores the picture in the cache, then delivers it only if the
 * receiver still exists and holds that ticket. makeURL() filters every address before any load.
 */
#include "ui/SDBtnIV.h"

#include "core/util/StringUtil.h"
#include "ui/ImageCache.h"
#include "ui/LayerView.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace {

enum class Kind { ImageView, Button, Other };

Kind kindOf(const QWidget* receiver)
{
    if (qobject_cast<const QAbstractButton*>(receiver))
        return Kind::Button;
    if (qobject_cast<const ui::ImageView*>(receiver))
        return Kind::ImageView;
    return Kind::Other;
}

// Each call on a receiver takes a new ticket; a download shows its picture only while the
// receiver still holds the ticket of the call that started it.
constexpr const char* kTicketProperty = "_velmoImageTicket";

quint64 takeTicket(QWidget* receiver)
{
    // One counter is shared by all receivers. It starts handing out 1, so a receiver that never
    // took a ticket, whose property reads as 0, never matches.
    static quint64 next = 0;
    receiver->setProperty(kTicketProperty, QVariant::fromValue(++next));
    return next;
}

bool holdsTicket(const QWidget* receiver, quint64 ticket)
{
    return receiver->property(kTicketProperty).toULongLong() == ticket;
}

void show(QWidget* receiver, const QImage& image)
{
    switch (kindOf(receiver)) {
    case Kind::ImageView:
        static_cast<ui::ImageView*>(receiver)->setDecodedImage(image);
        break;
    case Kind::Button:
        // A null image on a button clears its icon.
        static_cast<QAbstractButton*>(receiver)->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
        break;
    case Kind::Other:
        break;
    }
}

void deliver(QWidget* receiver, const QImage& image, const SDBtnIV::SizeBlock& completion)
{
    show(receiver, image);
    // Pixels, whatever the picture's device pixel ratio.
    if (completion)
        completion(double(image.width()), double(image.height()));
}

// The common road: the caller has taken the receiver's ticket and shown the placeholder.
void load(QWidget* receiver, quint64 ticket, const QUrl& url, SDBtnIV::SizeBlock completion)
{
    const QString key = ui::ImageCache::cacheKeyForURL(url);
    const QImage cached = ui::ImageCache::shared().imageFromCacheForKey(key);
    if (!cached.isNull()) {
        // A cache hit is shown before this returns, so no ticket check is needed.
        deliver(receiver, cached, completion);
        return;
    }
    QPointer<QWidget> target(receiver);
    ui::ImageDownloader::shared().downloadImageWithURL(
        url, [target, ticket, key, completion](const QImage& image, const QByteArray& data, bool finished) {
            // Partial and failed results are ignored. The cache is filled even when the ticket is
            // stale, so a later call for the same address hits it.
            if (image.isNull() || !finished)
                return;
            ui::ImageCache::shared().storeImage(image, data, key);
            if (target && holdsTicket(target, ticket))
                deliver(target, image, completion);
        });
}

}  // namespace

std::optional<QUrl> SDBtnIV::makeURL(const QString& address)
{
    // QUrl alone quietly encodes what it does not like; an address with such characters is none.
    for (const QChar c : address)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // The scheme is compared in lower case, so HTTPS passes; ftp is refused, and so is an address
    // with no host.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

void SDBtnIV::setImageWithURLStr(QWidget* receiver, const QString& urlStr, const QImage& placeholder)
{
    // Receivers that are not image views are left untouched, with no ticket taken.
    if (!receiver || kindOf(receiver) != Kind::ImageView)
        return;
    const QString encoded = StringUtil::chineseCharUrlEncodedWithString(urlStr);
    if (const auto url = makeURL(encoded)) {
        setImageWithURL(receiver, *url, placeholder);
        return;
    }
    // A rejected address still takes a ticket, so an earlier pending download no longer shows over
    // the placeholder.
    takeTicket(receiver);
    show(receiver, placeholder);
}

void SDBtnIV::setImageWithURL(QWidget* receiver, const QUrl& url, const QImage& placeholder)
{
    if (!receiver || kindOf(receiver) != Kind::ImageView)
        return;
    // The ticket is taken before the address check, for the same reason.
    const quint64 ticket = takeTicket(receiver);
    show(receiver, placeholder);
    // Checked again: a URL made elsewhere may carry any scheme.
    if (const auto checked = makeURL(url.toString(QUrl::FullyEncoded)))
        load(receiver, ticket, *checked, nullptr);
}

void SDBtnIV::setImageWithURLStrPlaceholderImageCompletion(QWidget* receiver, const QString& urlStr,
                                                           const QImage& placeholder, SizeBlock completion)
{
    // No kind check here, so buttons and other widgets take tickets too. The address is not
    // encoded, so non-ASCII fails makeURL() and the completion is never called.
    if (!receiver)
        return;
    const quint64 ticket = takeTicket(receiver);
    show(receiver, placeholder);
    if (const auto url = makeURL(urlStr))
        load(receiver, ticket, *url, std::move(completion));
}

void SDBtnIV::setImage(QWidget* receiver, const QImage& image, SizeBlock completion)
{
    if (!receiver)
        return;
    // Taking a ticket stops any pending download from replacing this picture.
    takeTicket(receiver);
    deliver(receiver, image, completion);
}

void SDBtnIV::setImageWithImage(QWidget* receiver, const QImage& image)
{
    if (!receiver)
        return;
    takeTicket(receiver);
    show(receiver, image);
}
