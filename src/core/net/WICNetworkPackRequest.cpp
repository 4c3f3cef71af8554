/*
 * Turns a parameter dictionary into an encrypted request body, turns a reply body back into a
 * dictionary, and ties both to POST and GET requests of the base request class. Packing writes the
 * dictionary as JSON. A compressed body is then gzipped, encrypted with the compress key set and
 * Base64-encoded; a normal body is encrypted as text with the normal key set. Unpacking reverses
 * whichever path the flag picks. Each request gives copies of both helpers to an unpack step that
 * runs off the main thread, and its success callback receives the dictionary or none.
 */
#include "core/net/WICNetworkPackRequest.h"

#include "core/ext/WICDataCategory.h"
#include "core/model/JsonMappers.h"

#include <QUtf8StringView>

namespace {

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

// A leading byte order mark goes, as a text decoder drops it.
QByteArray withoutByteOrderMark(const QByteArray& bytes)
{
    // Only one leading mark is removed; a body that is nothing but the mark becomes empty, and
    // unpack then returns none.
    return bytes.startsWith(kByteOrderMark) ? bytes.sliced(kByteOrderMark.size()) : bytes;
}

// The body stays in bytes from the socket to the JSON reader: no UTF-16 copy on the way.
std::optional<QVariantMap> unpack(const WICEncryptHelper& normal, const WICEncryptHelper& compress,
                                  const QByteArray& data, bool isCompress)
{
    const QByteArray body = withoutByteOrderMark(data);
    if (body.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> text;
    if (isCompress) {
        // Each step must succeed before the next runs: Base64, decrypt, gunzip, then a UTF-8
        // check. Any failure leaves text unset, so the result is none.
        if (auto cipher = WICDataCategory::dataWithBase64EncodedString(body))
            if (auto zipped = compress.aes128DecryptData(*cipher))
                if (auto plain = WICDataCategory::gzipInflate(*zipped))
                    if (QUtf8StringView(*plain).isValidUtf8())
                        text = withoutByteOrderMark(*plain);
    } else {
        // The normal path keeps a leading byte order mark, which then does not parse.
        text = normal.aes128DecryptUtf8(body);
    }
    // An empty decrypted text counts as a failure; whether the text is a JSON object is left to
    // the JSON reader.
    if (!text || text->isEmpty())
        return std::nullopt;
    return WICDictJsonMapper::jsonStringToDict(*text);
}

std::optional<QVariantMap> unpacked(const QVariant& value)
{
    // Only a map variant counts, so the null variant returned by a failed or skipped unpack
    // reaches the success callback as none.
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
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
    // An empty dictionary yields none, which the POST path turns into an empty body.
    if (dict.isEmpty())
        return std::nullopt;
    const QString json = WICDictJsonMapper::dictToJsonString(dict);
    if (json.isEmpty())
        return std::nullopt;
    if (!isCompress) {
        const auto base64 = m_normalEncrypt.aes128EncryptString(json);
        if (!base64)
            return std::nullopt;
        // The normal path gets Base64 text back from the helper, so only a UTF-8 conversion is
        // left to do.
        return base64->toUtf8();
    }
    // Compressed order: UTF-8 JSON, gzip, encrypt, then Base64 as the final step, the reverse of
    // unpack.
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
    // The URL text and parameter kept here feed url() and parameter(); the log lines use copies
    // taken below.
    setUrl(url.toString());
    m_parameter = parameter;
    WICMutableRequest request;
    request.url = url;
    request.httpMethod = "POST";
    // If packing fails, the request is still sent, with an empty body.
    request.httpBody = packDict(parameter, isCompress).value_or(QByteArray());
    request.timeoutInterval = timeoutInterval;
    // The callbacks may outlive this object: they keep their own copies of what they need. The
    // unpack runs off the main thread and holds plain data only; so does its log line.
    const QString urlText = this->url();
    auto unpackReply = [normal = m_normalEncrypt, compress = m_compressEncrypt, isCompress, urlText,
                        parameter](const QByteArray& data, const WICURLResponse& response) -> QVariant {
        // An empty reply skips the unpack and the log line, and success then receives none.
        if (data.isEmpty())
            return {};
        const auto reply = unpack(normal, compress, data, isCompress);
        WICLog::logformat("\nrequestSuccess\nrequestUrl:%@\nrequestData:\n%@\nHTTPStatus:%ld\nresponseData:\n%@\n\n",
                          urlText, logDict(parameter), qlonglong(response.statusCode), logDict(reply));
        return reply ? QVariant(*reply) : QVariant();
    };
    auto onSuccess = [success = std::move(success)](const QVariant& reply, const WICURLResponse& response, int,
                                                    double elapsed) {
        if (success)
            success(response, unpacked(reply), elapsed);
    };
    auto onFailure = [urlText, parameter, failure = std::move(failure)](const WICRequestError& error, int,
                                                                        double elapsed) {
        WICLog::logformat("requestFailure\nrequestUrl:%@\n requestData:%@\n error:%@\n", urlText, parameter,
                          error.description());
        if (failure)
            failure(error, elapsed);
    };
    return requestUnpacking(std::move(request), std::move(unpackReply), std::move(onSuccess), std::move(onFailure));
}

WICDataTaskPtr WICNetworkPackRequest::PackGETUrl(const QUrl& url, double timeoutInterval, bool isCompress,
                                                 Success success, Failure failure)
{
    // GET sends no body and leaves m_parameter as it was. Its unpack step writes no log line.
    setUrl(url.toString());
    WICMutableRequest request;
    request.url = url;
    request.httpMethod = "GET";
    request.timeoutInterval = timeoutInterval;
    auto unpackReply = [normal = m_normalEncrypt, compress = m_compressEncrypt,
                        isCompress](const QByteArray& data, const WICURLResponse&) -> QVariant {
        // An empty body returns none from unpack's own emptiness check, so no separate test is
        // needed here.
        const auto reply = unpack(normal, compress, data, isCompress);
        return reply ? QVariant(*reply) : QVariant();
    };
    auto onSuccess = [success = std::move(success)](const QVariant& reply, const WICURLResponse& response, int,
                                                    double elapsed) {
        if (success)
            success(response, unpacked(reply), elapsed);
    };
    // Unlike POST, failures are passed on without being logged.
    auto onFailure = [failure = std::move(failure)](const WICRequestError& error, int, double elapsed) {
        if (failure)
            failure(error, elapsed);
    };
    return requestUnpacking(std::move(request), std::move(unpackReply), std::move(onSuccess), std::move(onFailure));
}
