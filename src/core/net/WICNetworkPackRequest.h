#pragma once
// The encrypted envelope over HTTP: a parameter dictionary becomes the Base64 text of its
// AES-encrypted JSON (gzip first for compressed bodies), and a reply body is unpacked the same
// way in reverse into a dictionary.
#include "core/crypto/WICEncryptHelper.h"
#include "core/crypto/WICKeySets.h"
#include "core/net/WICNetworkRequest.h"

#include <QByteArray>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

class WICNetworkPackRequest : public WICNetworkRequest {
public:
    using Success =
        std::function<void(const WICURLResponse& response, const std::optional<QVariantMap>& reply, double elapsed)>;
    using Failure = std::function<void(const WICRequestError& error, double elapsed)>;

    WICNetworkPackRequest(const QString& normalKey, const QString& normalIV, const QString& normalSalt,
                          const QString& compressKey, const QString& compressIV, const QString& compressSalt);
    // The two key sets in use.
    WICNetworkPackRequest();

    const WICEncryptHelper& normalEncrypt() const { return m_normalEncrypt; }
    const WICEncryptHelper& compressEncrypt() const { return m_compressEncrypt; }
    const QVariantMap& parameter() const { return m_parameter; }

    // None for an empty dictionary or when the JSON or a cipher step fails.
    std::optional<QByteArray> packDict(const QVariantMap& dict, bool isCompress) const;
    // None unless the body decrypts (and, compressed, gunzips) to the JSON text of an object.
    std::optional<QVariantMap> unPackData(const QByteArray& data, bool isCompress) const;

    WICDataTaskPtr PackPOSTUrl(const QUrl& url, const QVariantMap& parameter, bool isCompress, double timeoutInterval,
                               Success success, Failure failure);
    WICDataTaskPtr PackGETUrl(const QUrl& url, double timeoutInterval, bool isCompress, Success success,
                              Failure failure);

private:
    WICEncryptHelper m_normalEncrypt;
    WICEncryptHelper m_compressEncrypt;
    QVariantMap m_parameter;
};
