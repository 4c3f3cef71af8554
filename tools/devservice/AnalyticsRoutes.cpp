// The analytics collector's stand-in: batches of event records on "/za" (and on "/debug", where
// the library sends in its debug modes) and the configuration document next to them.
//
// Files in the data folder:
//   analytics.jsonl          every record taken, one JSON object a line
//   analytics-batches.jsonl  every batch taken, as it arrived (the form body) with its record count
//   analytics-statuses       optional: the statuses to answer the next batches with, one a line,
//                            each line used once (a batch answered with another status than 200 is
//                            not taken)
//   analytics-config.json    optional: the configuration document; without it the document path
//                            answers 404
#include "AnalyticsRoutes.h"
#include "DevService.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <optional>
#include <zlib.h>

namespace devservice {

namespace {

// Upper bound on what gunzip may produce, 64 MiB; a stream that inflates past it is refused as if
// it were corrupt.
constexpr qsizetype kMaxInflatedBytes = 64 * 1024 * 1024;

// Only a non-empty answer gets the plain-text Content-Type, so bare answers such as the 200 for a
// taken batch or a 304 carry no body headers at all.
HttpResponse answer(int status, const QByteArray& text = {})
{
    HttpResponse r;
    r.status = status;
    r.body = text;
    if (!text.isEmpty())
        r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/plain; charset=utf-8"));
    return r;
}

// Form fields of an x-www-form-urlencoded body.
QHash<QByteArray, QByteArray> formFields(const QByteArray& body)
{
    // Pieces without '=' or with an empty name (eq <= 0) are skipped. Names are kept as sent and
    // only values are decoded. '+' becomes a space before percent-decoding, so an encoded "%2B"
    // still comes out as '+'. A repeated name keeps its last value, because QHash::insert
    // replaces.
    QHash<QByteArray, QByteArray> fields;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray value = pair.mid(eq + 1);
        value.replace('+', ' ');
        fields.insert(pair.left(eq), QByteArray::fromPercentEncoding(value));
    }
    return fields;
}

// Polynomial hash with multiplier 31 that wraps in unsigned 32 bits and is then read as signed, so
// large results come out negative. For example, "ab" gives 31*97 + 98 = 3105.
qint32 hashCode(const QByteArray& ascii)
{
    quint32 h = 0;
    for (char c : ascii)
        h = 31u * h + static_cast<unsigned char>(c);
    return static_cast<qint32>(h);
}

// Opens in append mode, so earlier lines stay, and ends every line with '\n'; false only when the
// file cannot be opened.
bool appendLines(const QString& path, const QList<QByteArray>& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    for (const QByteArray& line : lines)
        file.write(line + '\n');
    return true;
}

// The status for the next batch: the first line of the statuses file, which is then dropped.
int nextPlannedStatus(const QString& path)
{
    // A missing statuses file means 200.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 200;
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    // Blank leading lines are skipped and do not count as a use.
    while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
        lines.removeFirst();
    if (lines.isEmpty())
        return 200;
    bool ok = false;
    // The line is consumed even when it is not a number from 100 to 599; it then yields 200. For
    // example, "503\n\n429" answers 503 and leaves "\n429", and the next call skips the blank line
    // and answers 429.
    const int status = lines.takeFirst().trimmed().toInt(&ok);
    // QSaveFile writes the remaining lines to a temporary file and replaces the original only on
    // commit, so a failed write leaves the old list whole.
    QSaveFile rest(path);
    if (rest.open(QIODevice::WriteOnly)) {
        rest.write(lines.join('\n'));
        rest.commit();
    }
    return ok && status >= 100 && status <= 599 ? status : 200;
}

HttpResponse takeBatch(const Request& request)
{
    const HttpRequest& http = request.http;
    if (http.method != "POST")
        return answer(405, "POST a batch");
    // Checks run in this order: method, fields, crc, Base64, optional gzip, then JSON. A malformed
    // batch is answered 400 before a planned status is consumed.
    const auto fields = formFields(http.body);
    if (!fields.contains("crc") || !fields.contains("data_list"))
        return answer(400, "crc and data_list are required");
    bool crcOk = false;
    // The crc is the signed decimal of hashCode over data_list exactly as form-decoded, still in
    // Base64, so negative values are normal.
    const qint32 crc = fields.value("crc").toInt(&crcOk);
    const QByteArray dataList = fields.value("data_list");
    if (!crcOk || crc != hashCode(dataList))
        return answer(400, "crc does not match data_list");
    const auto decoded = QByteArray::fromBase64Encoding(dataList, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return answer(400, "data_list is not Base64");
    QByteArray json = *decoded;
    if (fields.value("gzip") == "1") {
        const auto inflated = gunzip(json);
        if (!inflated)
            return answer(400, "data_list is not gzip");
        json = *inflated;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return answer(400, "data_list is not a JSON array");
    QList<QByteArray> records;
    // Each record is re-serialized compactly so it takes exactly one line of analytics.jsonl; one
    // non-object rejects the whole batch.
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject())
            return answer(400, "every record must be an object");
        records.append(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }

    const QDir data(request.service.dataDir());
    // The planned status is taken only for a valid batch; a refused batch writes nothing to either
    // file.
    const int status = nextPlannedStatus(data.filePath(QStringLiteral("analytics-statuses")));
    if (status != 200)
        return answer(status, "batch refused as planned");
    const QJsonObject batch{{"project", request.http.query.queryItemValue(QStringLiteral("project"))},
                            {"dry_run", http.header("Dry-Run") == "true"},
                            {"user_agent", QString::fromUtf8(http.header("User-Agent"))},
                            {"cookie", QString::fromUtf8(http.header("Cookie"))},
                            {"count", int(records.size())},
                            {"body", QString::fromLatin1(http.body)}};
    if (!appendLines(data.filePath(QStringLiteral("analytics.jsonl")), records) ||
        !appendLines(data.filePath(QStringLiteral("analytics-batches.jsonl")),
                     {QJsonDocument(batch).toJson(QJsonDocument::Compact)}))
        return answer(500, "could not keep the batch");
    return answer(200);
}

HttpResponse configDocument(const Request& request)
{
    if (request.http.method != "GET" && request.http.method != "HEAD")
        return answer(405);
    QFile file(QDir(request.service.dataDir()).filePath(QStringLiteral("analytics-config.json")));
    if (!file.open(QIODevice::ReadOnly))
        return answer(404, "no configuration published");
    const QByteArray body = file.readAll();
    // The document's "v" string is its version; a document without a string "v" is always served
    // in full.
    const QString version = QJsonDocument::fromJson(body).object().value(QStringLiteral("v")).toString();
    // A client that already holds this version, given as ?v=, gets 304 with no body.
    if (!version.isEmpty() && request.http.query.queryItemValue(QStringLiteral("v")) == version)
        return answer(304);
    HttpResponse r;
    r.body = body;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    return r;
}

}  // namespace

std::optional<QByteArray> gunzip(const QByteArray& data)
{
    z_stream stream{};
    // 16 + MAX_WBITS tells zlib to expect a gzip header and trailer instead of a raw zlib stream.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char chunk[16384];
    int status = Z_OK;
    // The loop inflates in 16 KiB chunks until the stream ends or an error occurs. Bytes after the
    // first gzip member are left unread.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        if (out.size() > kMaxInflatedBytes)
            status = Z_MEM_ERROR;
        else if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            status = Z_BUF_ERROR;  // input ended before the stream did
    }
    inflateEnd(&stream);
    // Only a stream that reached its end yields data, so truncated, corrupt and oversized input
    // all give none.
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

void registerAnalyticsRoutes(DevService& service)
{
    // "/debug" gets the same handling as "/za", so debug-mode batches land in the same files.
    service.rawRoute(QStringLiteral("/za"), takeBatch);
    service.rawRoute(QStringLiteral("/debug"), takeBatch);
    service.rawRoute(QStringLiteral("/config/iOS.conf"), configDocument);
}

}  // namespace devservice
