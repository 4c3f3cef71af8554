/*
 * Asks the service for a QR sign-in code and unpacks the reply into the completion: the code
 * image, a lifetime as decimal text, and a tag stored in the app cache.
 */
#include "signin/QrcodeViewModel.h"

#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"

QrcodeViewModel::QrcodeViewModel() : m_userVM(&UserViewModel::sharedBaseViewModel()) {}

void QrcodeViewModel::getQrcodeSource(const QString& source, const QString& data, QrcodeCompletion completion)
{
    client().generateQrcodeWithSource(
        source, data,
        [completion = std::move(completion)](bool success, int status, const std::optional<QString>& msg,
                                             const QVariant& fields) {
            const QString message = msg.value_or(QString());
            // A status below 1 is a refusal: empty code and lifetime, and the cached tag is left
            // alone.
            if (status < 1) {
                if (completion)
                    completion(success, status, message, QString(), QString());
                return;
            }
            const QVariantMap reply = fields.toMap();
            const QString qrcode = reply.value(QStringLiteral("qrcode")).toString();
            // Stored on every accepted reply; a reply without a tag stores an empty one.
            CacheManager::sharedManager().setTag(reply.value(QStringLiteral("tag")).toString());
            // Read as a 32-bit number: anything else counts as no lifetime.
            bool ok = false;
            // "60000" becomes 60000; text that is not a whole number within 32 bits fails and
            // gives "0".
            const qint32 expire = reply.value(QStringLiteral("expire")).toString().toInt(&ok);
            if (completion)
                completion(success, status, message, qrcode, QString::number(ok ? expire : 0));
        });
}
