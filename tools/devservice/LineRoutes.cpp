/*
 * Answers the client's line list, line authority, config, feature switch, version check, name
 * resolution and probe task requests. By default the answers are built in. Files in the service's
 * data directory can replace some of them or script refusals, and each refusal is taken once.
 * serverLinesFields turns kAreas into parent groups, child groups and lines. Each line gets its
 * own loopback host and a port from lineProxyPort. registerLineRoutes binds each path to its
 * handler.
 */
#include "LineRoutes.h"

#include "DevService.h"
#include "DownloadRoutes.h"
#include "LineProxies.h"
#include "StateFiles.h"

#include "core/crypto/WICEncryptHelper.h"
#include "core/crypto/WICKeySets.h"
#include "core/model/JsonMappers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <QHostAddress>
#include <QUrl>

namespace devservice {

namespace {

// Its "name" field, when set, replaces the host of the URLs that the probes are sent to.
const QString kProbeHostFile = QStringLiteral("probe-host.json");

// The stand-in's own base URL with its host given by the name a test set, when it set one.
QString probeBase(const Request& request)
{
    const QString name = readObjectFile(request.service.dataDir(), kProbeHostFile).value("name").toString();
    const QString base = request.service.baseUrl();
    if (name.isEmpty())
        return base;
    QUrl url(base);
    url.setHost(name);
    return url.toString();
}

// One child group, with its names in three languages and the number of lines it holds.
struct ChildGroup {
    int groupId;
    const char* cn;
    const char* en;
    const char* tw;
    int lineCount;
};

// A top-level area and its three child groups; rankFirst becomes the group's isRankFirst.
struct AreaSpec {
    int groupId;
    const char* name;
    int rankFirst;
    ChildGroup children[3];
};

// The VIP area's third group is a game group: the client keeps groups named "游戏" apart.
constexpr AreaSpec kAreas[] = {
    {1, "免费线路", 0, {{101, "香港", "Hong Kong", "香港", 3}, {102, "日本", "Japan", "日本", 4}, {103, "美国", "United States", "美國", 5}}},
    {2, "VIP线路", 1, {{201, "香港", "Hong Kong", "香港", 4}, {202, "日本", "Japan", "日本", 6}, {203, "游戏加速", "Gaming", "遊戲加速", 3}}},
    {3, "超级VIP线路", 2, {{301, "新加坡", "Singapore", "新加坡", 5}, {302, "美国", "United States", "美國", 3}, {303, "英国", "United Kingdom", "英國", 4}}},
};

constexpr int kFirstHostOctet = 10;

// Every group has the same shape; top-level groups pass parentId 0. The icon URL points at this
// service's /icons/ path for that group id.
QVariantMap group(int groupId, const QString& name, int parentId, int rankFirst, const QString& baseUrl)
{
    return {{"groupId", groupId},
            {"groupName", name},
            {"iconUrl", baseUrl + QStringLiteral("/icons/group-%1.png").arg(groupId)},
            {"groupDesc", name},
            {"isSelected", 0},
            {"privilege", 1},
            {"parentId", parentId},
            {"isRankFirst", rankFirst}};
}

// The line number is padded to two digits and added to each language's name: 3 becomes " 03".
QVariantList lineNames(const ChildGroup& g, int number)
{
    const QString n = QStringLiteral(" %1").arg(number, 2, 10, QLatin1Char('0'));
    return {QVariantMap{{"language", "zh_cn"}, {"name", QString::fromUtf8(g.cn) + n}},
            QVariantMap{{"language", "en"}, {"name", QString::fromUtf8(g.en) + n}},
            QVariantMap{{"language", "zh_tw"}, {"name", QString::fromUtf8(g.tw) + n}}};
}

// Only a string parameter counts. A number or any other type gives an empty string, which callers
// treat as missing.
QString paramText(const Request& request, const char* key)
{
    const QVariant v = request.param(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// The next status scripted in DATA/name (one a line, each used once); none answers as usual.
std::optional<Reply> plannedRefusal(const Request& request, const char* name)
{
    const std::optional<int> status = takePlannedStatus(request.service.dataDir(), QLatin1String(name));
    // A scripted 1 also gets the usual answer, so a script can let some requests through between
    // refusals.
    if (!status || *status == 1)
        return std::nullopt;
    return Reply::error(*status, QStringLiteral("按计划拒绝"));
}

// DATA/lines.json, when present, stands in for the built-in "fields".
Reply lineList(const Request& request)
{
    // The presence check runs before the scripted refusal, so a request without userId never uses
    // up a scripted status.
    if (!request.param(QStringLiteral("userId")).isValid())
        return Reply::error(-2, QStringLiteral("参数错误"));
    if (std::optional<Reply> refused = plannedRefusal(request, "lines-statuses"))
        return *refused;
    const QString dataDir = request.service.dataDir();
    // The file's existence decides: an existing file that holds no JSON object gives HTTP 500 and
    // does not fall back to the built-in list.
    if (QFile::exists(QDir(dataDir).filePath(QStringLiteral("lines.json")))) {
        const QVariantMap fields = readObjectFile(dataDir, QStringLiteral("lines.json"));
        if (fields.isEmpty()) {
            Reply broken = Reply::error(0, QStringLiteral("lines.json holds no JSON object"));
            broken.httpStatus = 500;
            return broken;
        }
        return Reply::ok(fields);
    }
    return Reply::ok(serverLinesFields(request.service.baseUrl()));
}

// The authority of a TOBREL line: the proxy settings travel encrypted with the tunnel library's
// key set inside "authKey".
Reply authority(const Request& request)
{
    const QString token = paramText(request, "token");
    if (token.isEmpty())
        return Reply::error(-5, QStringLiteral("登录信息失效"));
    if (std::optional<Reply> refused = plannedRefusal(request, "authority-statuses"))
        return *refused;
    // authority.json may hold any JSON value, and it is sent back unchanged as the reply's data.
    const QString planned = QDir(request.service.dataDir()).filePath(QStringLiteral("authority.json"));
    if (QFile::exists(planned)) {
        QFile file(planned);
        const QVariant fields = file.open(QIODevice::ReadOnly) ? json::parse(file.readAll()) : QVariant();
        if (!fields.isValid()) {
            Reply broken = Reply::error(0, QStringLiteral("authority.json holds no JSON value"));
            broken.httpStatus = 500;
            return broken;
        }
        return Reply::ok(fields);
    }
    // A missing or non-numeric userId gives 0 here; it ends up in the record and in the order
    // numbers below.
    const qint64 userId = request.param(QStringLiteral("userId")).toLongLong();
    // The key and cipher are the ones LineProxies passes to its servers, so a client that decrypts
    // the record can connect to them.
    const QVariantMap record{{"userId", userId},
                             {"partnerKey", "velmo-dev"},
                             {"encryptKey", QLatin1String(kLineProxyKey)},
                             {"encryptType", QLatin1String(kLineProxyCipher)},
                             {"partnerStatus", 1},
                             {"orderId", QStringLiteral("DEV%1").arg(userId)}};
    // When encryption gives no result, the reply still succeeds, with an empty authKey.
    const std::optional<QString> authKey = WICEncryptHelper(WICKeySets::compress())
                                               .aes128EncryptString(QString::fromUtf8(json::write(record, false)));
    return Reply::ok(QVariantMap{{"token", token},
                                 {"authKey", authKey.value_or(QString())},
                                 {"cpOrderNo", QStringLiteral("CP%1").arg(userId)},
                                 {"flowLimit", 0},
                                 {"flowCurrent", 0}});
}

// Some config fields hold JSON as text inside a string, so nested values are written compact and
// sent as strings.
QString jsonText(const QVariant& value)
{
    return QString::fromUtf8(json::write(value, false));
}

Reply clientConfig(const Request& request)
{
    const QString base = request.service.baseUrl();
    const QVariantList products{"cc.holvane.major.vip.month", "cc.holvane.major.vip.quarter", "cc.holvane.major.vip.year",
                                "cc.holvane.major.svip.month"};
    const QVariantList goods{QVariantMap{{"productId", "cc.holvane.major.vip.month"}, {"price", "25.00"}, {"group", "vip"}},
                             QVariantMap{{"productId", "cc.holvane.major.vip.year"}, {"price", "198.00"}, {"group", "vip"}},
                             QVariantMap{{"productId", "cc.holvane.major.svip.month"}, {"price", "45.00"}, {"group", "svip"}}};
    // Only the detection URL follows probeBase; the domains stay on the service's own base URL.
    return Reply::ok(QVariantMap{
        {"domain", jsonText(QVariantMap{{"ws", base + u'/'}, {"www", base + u'/'}})},
        {"AppleList", jsonText(products)},
        {"AppleGoodsList", jsonText(goods)},
        {"automaticDetection", probeBase(request) + QStringLiteral("/download/500k")},
        {"autoConnectionLinesVip", 3},
        {"autoConnectionLinesFree", 2},
        {"lineSpeedCheckPeriod", 1800},
        {"autoConnectionLinesGroup", 1},
        {"autoConnectionLinesFast", 3},
        {"AutoChoseTestUnSelected", 0},
        {"serviceEmail", "support@velmo.example"},
        {"serviceTime", "09:00-21:00"},
    });
}

// The client gets the same list of enabled features on every request.
Reply featureSwitches(const Request&)
{
    return Reply::ok(QVariantMap{
        {"open", QVariantList{"login", "smart", "line.info", "line.vip", "home.banner", "privacyAgreement", "mycard"}}});
}

// Whether dotted version a is below b; missing and non-numeric parts count as 0.
bool versionBelow(const QString& a, const QString& b)
{
    // Parts are compared as numbers: "1.2" is below "1.10" because 2 < 10, and "1.0" equals "1"
    // because the missing part counts as 0.
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int x = i < left.size() ? left.at(i).toInt() : 0;
        const int y = i < right.size() ? right.at(i).toInt() : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

// Status -1 forces the update below the oldest accepted version; 1 offers the newest otherwise.
Reply versionCheck(const Request& request)
{
    const QString version = paramText(request, "clientVersion");
    if (version.isEmpty())
        return Reply::error(-2, QStringLiteral("参数错误"));
    // A planned version.json skips the comparison: its status is sent back as it stands, or 0 when
    // absent.
    const QVariantMap planned = readObjectFile(request.service.dataDir(), QStringLiteral("version.json"));
    if (!planned.isEmpty()) {
        const QString newest = planned.value("clientVersion").toString();
        Reply reply = Reply::ok(QVariantMap{
            {"clientVersion", newest},
            {"url", request.service.baseUrl() + QStringLiteral("/download/velmo-%1.tar.gz").arg(newest)},
            {"note", QStringLiteral("性能与稳定性改进")}});
        reply.status = planned.value("status").toInt();
        return reply;
    }
    // Only versions below kMinimumClientVersion are forced; every other version is offered
    // kLatestClientVersion with status 1.
    const bool forced = versionBelow(version, kMinimumClientVersion);
    Reply reply = Reply::ok(QVariantMap{
        {"clientVersion", kLatestClientVersion},
        {"url", request.service.baseUrl() + QStringLiteral("/download/velmo-%1.tar.gz").arg(kLatestClientVersion)},
        {"note", QStringLiteral("性能与稳定性改进")}});
    reply.status = forced ? -1 : 1;
    return reply;
}

// /dev/version?status=S&clientVersion=V: what the version check answers from now on.
HttpResponse versionDevRoute(const Request& request)
{
    const QUrlQuery& query = request.http.query;
    const QString dataDir = request.service.dataDir();
    HttpResponse response;
    bool number = false;
    const int status = query.queryItemValue(QStringLiteral("status")).toInt(&number);
    const QString newest = query.queryItemValue(QStringLiteral("clientVersion"), QUrl::FullyDecoded);
    // With neither item given, the planned answer is removed and the built-in rule applies again.
    if (!query.hasQueryItem(QStringLiteral("status")) && newest.isEmpty()) {
        QFile::remove(QDir(dataDir).filePath(QStringLiteral("version.json")));
        response.body = "cleared\n";
        return response;
    }
    // Both items are needed together: status must parse as an integer, so "status=" alone or
    // "status=x" gives 400.
    if (!number || newest.isEmpty()) {
        response.status = 400;
        response.body = "status=S&clientVersion=V, or neither\n";
        return response;
    }
    const bool ok = writeObjectFile(dataDir, QStringLiteral("version.json"),
                                    QVariantMap{{"status", status}, {"clientVersion", newest}});
    response.status = ok ? 200 : 500;
    response.body = ok ? "set\n" : "not saved\n";
    return response;
}

// Everything the stand-in serves lives on this machine.
Reply nameResolution(const Request& request)
{
    // A bracketed host loses its brackets and any port, so "[::1]:80" becomes "::1". Exactly one
    // colon means host:port, so "localhost:8080" becomes "localhost". A bare IPv6 address with
    // several colons is kept whole.
    QString host = paramText(request, "domain").trimmed();
    if (host.isEmpty())
        return Reply::error(-2, QStringLiteral("参数错误"));
    if (host.startsWith(u'[')) {
        host = host.mid(1, host.indexOf(u']') - 1);
    } else if (host.count(u':') == 1) {
        host = host.left(host.indexOf(u':'));
    }
    QHostAddress address;
    // A literal address comes back in normalized form; any name resolves to 127.0.0.1.
    const QString ip = address.setAddress(host) ? address.toString() : QStringLiteral("127.0.0.1");
    return Reply::ok(QVariantMap{{"ip", ip}});
}

// Two tasks: one for every country (an empty code, as this platform reports) with every kind of
// measurement aimed at this machine, one that this platform never runs.
Reply probeTasks(const Request& request)
{
    const QString base = probeBase(request);
    // A host set through probe-host.json becomes the target of the name lookup and the trace;
    // otherwise the fixed loopback targets are used.
    const QString named = QUrl(base).host() == QLatin1String("127.0.0.1") ? QString() : QUrl(base).host();
    const QVariantList detail{
        QVariantMap{{"type", "icmpPing"}, {"domain", "127.0.0.1"}, {"name", "本机"}},
        QVariantMap{{"type", "nslookup"}, {"domain", named.isEmpty() ? QStringLiteral("localhost") : named}, {"name", "域名解析"}},
        QVariantMap{{"type", "download"}, {"url", base + QStringLiteral("/download/500k")}, {"name", "下载测速"}},
        QVariantMap{{"type", "web"}, {"url", base + QStringLiteral("/pages/probe.html")}, {"name", "网页打开"}},
        // Without a scheme: the probe puts "http://" in front.
        QVariantMap{{"type", "tcpPing"},
                    {"domain", QStringLiteral("127.0.0.1:%1").arg(request.service.port())},
                    {"name", "TCP连接"}},
        QVariantMap{{"type", "combPing"}, {"domain", base}, {"name", "综合探测"}},
        // Another loopback address: the destination itself answers the first probe.
        QVariantMap{{"type", "trace"}, {"domain", named.isEmpty() ? QStringLiteral("127.0.0.2") : named}, {"name", "路由追踪"}},
        QVariantMap{{"type", "video"},
                    {"url", base + QStringLiteral("/video/probe.mp4")},
                    {"rate", kVideoBitRate},
                    {"time", kVideoPlayMs},
                    {"name", "视频播放"}},
    };
    // Task 1 runs every 86,400 seconds, for an empty country code. Task 2 is hourly and bound to
    // "CN".
    const QVariantList tasks{
        QVariantMap{{"id", 1}, {"interval", 86400}, {"mode", 1}, {"ISOCountryCode", QVariantList{""}}, {"detail", detail}},
        QVariantMap{{"id", 2},
                    {"interval", 3600},
                    {"mode", 0},
                    {"ISOCountryCode", QVariantList{"CN"}},
                    {"detail", QVariantList{QVariantMap{{"type", "tcpPing"}, {"domain", "127.0.0.1"}, {"name", "TCP"}}}}},
    };
    return Reply::ok(QVariantMap{{"task", tasks}});
}

}  // namespace

// Parent groups are appended before their children, and lines follow their own child group. index
// runs across all areas, so it sets both the host and the derived fields. delay is 20 + (index ×
// 37) mod 180: index 0 gives 20, 1 gives 57, 5 gives 25. signal cycles 1, 2, 3. Every line of one
// call shares the same updateTime.
QVariantMap serverLinesFields(const QString& baseUrl)
{
    QVariantList groups;
    QVariantList lines;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    int index = 0;
    for (const AreaSpec& area : kAreas) {
        groups.append(group(area.groupId, QString::fromUtf8(area.name), 0, area.rankFirst, baseUrl));
        for (const ChildGroup& child : area.children) {
            groups.append(group(child.groupId, QString::fromUtf8(child.cn), area.groupId, 0, baseUrl));
            for (int n = 1; n <= child.lineCount; ++n, ++index) {
                // The port is looked up per host at the time of the request, so a proxy that
                // reported another port for its address is listed with that port.
                const QString host = QStringLiteral("127.0.0.%1").arg(kFirstHostOctet + index);
                QVariantMap line{
                    {"host", host},
                    {"port", int(lineProxyPort(host))},
                    {"provider", "TOBREL"},
                    {"lineName", lineNames(child, n)},
                    {"desc", QStringLiteral("%1 %2").arg(QString::fromUtf8(child.cn)).arg(n)},
                    {"groupId", child.groupId},
                    {"mode", area.groupId == 1 ? 0 : 1},
                    {"abroad", 0},
                    {"delay", 20 + (index * 37) % 180},
                    {"signal", 1 + index % 3},
                    // The first line of a group is preferred by the automatic choice, the last never taken.
                    {"auto", n == 1 ? 2 : (n == child.lineCount ? 0 : 1)},
                    {"rank", 0},
                    {"weight", n % 2 == 0 ? 1.5 : 1.0},
                    {"stick", n == 1 ? 1 : 0},
                    {"status", 1},
                    {"updateTime", now},
                    {"ruleUrl", baseUrl + QStringLiteral("/rules/app.conf")},
                    {"defaultRuleUrl", baseUrl + QStringLiteral("/rules/global.conf")},
                };
                // One line for another platform (the client drops it), one that names this one.
                if (child.groupId == 102 && n == 4)
                    line.insert("os", "WIN");
                else if (child.groupId == 202 && n == 2)
                    line.insert("os", "MAC");
                // With three lines, auto gives 2, 1, 0 and stick gives 1, 0, 0; even-numbered
                // lines weigh 1.5.
                lines.append(line);
            }
        }
    }
    return {{"lines", lines}, {"groups", groups}};
}

// route takes handlers that build a Reply, and rawRoute takes ones that build the HTTP response
// directly. Both authority paths share one handler.
void registerLineRoutes(DevService& service)
{
    service.route(QStringLiteral("/v4/zodoz/getLines.do"), lineList);
    service.route(QStringLiteral("/v4/zodoz/getAuthority.do"), authority);
    service.route(QStringLiteral("/v4/zodoz/getFreeAuthority.do"), authority);
    service.route(QStringLiteral("/v4/client/conf.do"), clientConfig);
    service.route(QStringLiteral("/v4/client/client.do"), featureSwitches);
    service.route(QStringLiteral("/v4/client/versionCheck.do"), versionCheck);
    service.rawRoute(QStringLiteral("/dev/version"), versionDevRoute);
    service.route(QStringLiteral("/v4/utils/dns.do"), nameResolution);
    service.route(QStringLiteral("/v4/probe/probe.do"), probeTasks);
}

}  // namespace devservice
