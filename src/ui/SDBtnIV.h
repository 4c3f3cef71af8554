#pragma once
// How pages show remote pictures: a placeholder at once, the picture from the shared cache when
// it is there (shown and reported before the call returns), else downloaded. Image views
// (ui::ImageView and its subclasses) and push buttons (QAbstractButton) show pictures; other
// receivers are left unchanged. Each receiver shows the picture of its latest call only: a
// download for an earlier call just fills the cache. Main thread only.
#include <QImage>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

struct SDBtnIV {
    // The picture's width and height in pixels.
    using SizeBlock = std::function<void(double width, double height)>;

    // Encodes the Chinese characters of the address, then setImageWithURL. Image views only.
    static void setImageWithURLStr(QWidget* receiver, const QString& urlStr, const QImage& placeholder);
    // Image views only (push buttons and other views: nothing at all): the placeholder now, the
    // picture when it is available. An address that failed before is tried again.
    static void setImageWithURL(QWidget* receiver, const QUrl& url, const QImage& placeholder);
    // The address unchanged; a picture that arrives is reported to completion.
    static void setImageWithURLStrPlaceholderImageCompletion(QWidget* receiver, const QString& urlStr,
                                                             const QImage& placeholder, SizeBlock completion);
    // Shows the picture, then reports its pixel size when a block is given.
    static void setImage(QWidget* receiver, const QImage& image, SizeBlock completion);
    // Shows the picture (a null one clears it) on an image view or a push button.
    static void setImageWithImage(QWidget* receiver, const QImage& image);

    // A loadable address: printable ASCII only, a valid URL, http or https with a host.
    static std::optional<QUrl> makeURL(const QString& address);
};
