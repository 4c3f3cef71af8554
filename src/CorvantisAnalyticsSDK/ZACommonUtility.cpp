/*
 * Cuts text to a UTF-8 byte budget without splitting a character, and runs a block synchronously
 * on the main thread.
 */
#include "CorvantisAnalyticsSDK/ZACommonUtility.h"

#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QStringDecoder>

namespace {
bool decodeStrict(const QByteArray& bytes, QString* out)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    *out = std::move(text);
    return true;
}
}  // namespace

QString ZACommonUtility::subByteString(const QString& string, qint64 byteLength)
{
    const QByteArray bytes = string.toUtf8();
    // For "aé" (bytes 61 C3 A9) and a budget of 2, the cut 61 C3 fails to decode, so dropping one
    // byte returns "a"; a zero budget skips the loop.
    for (qint64 dropped = 0; dropped <= 3 && dropped < byteLength; ++dropped) {
        QString text;
        if (decodeStrict(bytes.left(byteLength - dropped), &text))
            return text;
    }
    return string;
}

void safelyRunOnMainThreadSync(const std::function<void()>& block)
{
    auto* app = QCoreApplication::instance();
    // With no application there is no main loop to post to, and a blocking post from the main
    // thread would wait on itself.
    if (!app || platform::isMainThread()) {
        block();
        return;
    }
    QMetaObject::invokeMethod(app, block, Qt::BlockingQueuedConnection);
}
