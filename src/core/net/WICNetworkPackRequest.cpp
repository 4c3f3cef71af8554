#include "core/net/WICNetworkPackRequest.h"

#include "core/ext/WICDataCategory.h"
#include "core/model/JsonMappers.h"

#include <QStringDecoder>

namespace {

// Strict UTF-8: bytes that are not valid UTF-8 give none.
std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QVariantMap> unpack(const WICEncryptHelper& normal, const WICEncryptHelper& compress,
                                  const QByteArray& data, bool isCompress)
{
    if (data.isEmpty())
        return std::nullopt;
    const QString body = utf8Text(data).value_or(QString());
    if (body.isEmpty())
        return std::nullopt;
    std::optional<QString> text;
    if (isCompress) {
        if (auto cipher = WICDataCategory::dataWithBase64EncodedString(body))
            if (auto zipped = compress.aes128DecryptData(*cipher))
                if (auto plain = WICDataCategory::gzipInflate(*zipped))
                    text = utf8Text(*plain);
    } else {
        text = normal.aes128DecryptString(body);
    }
    if (!text || text->isEmpty())
        return std::nullopt;
    return WICDictJsonMapper::jsonStringToDict(*text);
}

// The dictionary's pretty JSON for a log line, or the empty text when there is none.
QVariant logDict(const std::optional<QVariantMap>& dict)
{
    if (!dict || dict->isEmpty())
        return QString();
    return *dict;
}

}  // namespace

WICNetworkPackRequest::WICNetworkPackRequest(const QString& normalKey, const QString& normalIV,
                                             const QString& normalSalt, const QString& compressKey,
                                             const QString& compressIV, const QString& compressSalt)
    : m_normalEncrypt(normalKey, normalIV, normalSalt), m_compressEncrypt(compressKey, compressIV, compressSalt)
{
}

WICNetworkPackRequest::WICNetworkPackRequest()
    : m_normalEncrypt(WICKeySets::normal()), m_compressEncrypt(WICKeySets::compress())
{
}

std::optional<QByteArray> WICNetworkPackRequest::packDict(const QVariantMap& dict, bool isCompress) const
{
    if (dict.isEmpty())
        return std::nullopt;
    const QString json = WICDictJsonMapper::dictToJsonString(dict);
    if (json.isEmpty())
        return std::nullopt;
    if (!isCompress) {
        const auto base64 = m_normalEncrypt.aes128EncryptString(json);
        if (!base64)
            return std::nullopt;
        return base64->toUtf8();
    }
    const auto zipped = WICDataCategory::gzipDeflate(json.toUtf8());
    if (!zipped)
        return std::nullopt;
    const auto cipher = m_compressEncrypt.aes128EncryptData(*zipped);
    if (!cipher)
        return std::nullopt;
    return WICDataCategory::base64Encoding(*cipher).toUtf8();
}

std::optional<QVariantMap> WICNetworkPackRequest::unPackData(const QByteArray& data, bool isCompress) const
{
    return unpack(m_normalEncrypt, m_compressEncrypt, data, isCompress);
}

WICDataTaskPtr WICNetworkPackRequest::PackPOSTUrl(const QUrl& url, const QVariantMap& parameter, bool isCompress,
                                                  double timeoutInterval, Success success, Failure failure)
{
    setUrl(url.toString());
    m_parameter = parameter;
    const QByteArray body = packDict(parameter, isCompress).value_or(QByteArray());
    // The callbacks may outlive this object: they keep their own copies of what they need.
    const QString urlText = this->url();
    auto onSuccess = [normal = m_normalEncrypt, compress = m_compressEncrypt, isCompress, urlText, parameter,
                      success = std::move(success)](const QByteArray& data, const WICURLResponse& response, int,
                                                    double elapsed) {
        if (data.isEmpty()) {
            if (success)
                success(response, std::nullopt, elapsed);
            return;
        }
        const auto reply = unpack(normal, compress, data, isCompress);
        WICLog::logformat("\nrequestSuccess\nrequestUrl:%@\nrequestData:\n%@\nHTTPStatus:%ld\nresponseData:\n%@\n\n",
                          urlText, logDict(parameter), qlonglong(response.statusCode), logDict(reply));
        if (success)
            success(response, reply, elapsed);
    };
    auto onFailure = [urlText, parameter, failure = std::move(failure)](const WICRequestError& error, int,
                                                                        double elapsed) {
        WICLog::logformat("requestFailure\nrequestUrl:%@\n requestData:%@\n error:%@\n", urlText, parameter,
                          error.description());
        if (failure)
            failure(error, elapsed);
    };
    return POSTUrl(url, body, timeoutInterval, std::move(onSuccess), std::move(onFailure));
}

WICDataTaskPtr WICNetworkPackRequest::PackGETUrl(const QUrl& url, double timeoutInterval, bool isCompress,
                                                 Success success, Failure failure)
{
    setUrl(url.toString());
    auto onSuccess = [normal = m_normalEncrypt, compress = m_compressEncrypt, isCompress,
                      success = std::move(success)](const QByteArray& data, const WICURLResponse& response, int,
                                                    double elapsed) {
        if (success)
            success(response, unpack(normal, compress, data, isCompress), elapsed);
    };
    auto onFailure = [failure = std::move(failure)](const WICRequestError& error, int, double elapsed) {
        if (failure)
            failure(error, elapsed);
    };
    return GETUrl(url, timeoutInterval, std::move(onSuccess), std::move(onFailure));
}
