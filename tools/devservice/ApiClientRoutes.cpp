/*
 * Serves routing-rule text generated from the requested name under /rules/, sealed with the normal
 * key set's AES-128, or as it is under /rules/plain/. It also keeps the query of each measurement
 * hit on /collect in collect.log for tests to read back.
 */
#include "ApiClientRoutes.h"

#include "DevService.h"

#include "core/crypto/WICEncryptHelper.h"
#include "core/crypto/WICKeySets.h"

#include <QDir>
#include <QFile>

namespace devservice {

namespace {

HttpResponse ruleFile(const Request& request)
{
    HttpResponse response;
    // The raw route is a prefix route, so everything below /rules/ arrives here; the 6 characters
    // stripped are "plain/".
    QString name = request.path().mid(QStringLiteral("/rules/").size());
    bool plain = false;
    if (name.startsWith(QLatin1String("plain/"))) {
        plain = true;
        name = name.mid(6);
    }
    // Only a single non-empty name is served; "/rules/" or "/rules/a/b" answers 404.
    if (name.isEmpty() || name.contains(u'/')) {
        response.status = 404;
        response.body = "no such rule file";
        return response;
    }
    const QByteArray text = ruleFileText(name);
    if (plain) {
        response.body = text;
        return response;
    }
    const auto sealed = WICEncryptHelper(WICKeySets::normal()).aes128EncryptString(QString::fromUtf8(text));
    // If sealing fails, the body is empty.
    response.body = sealed.value_or(QString()).toUtf8();
    return response;
}

// The measurement hit: its query is kept in the data folder so that tests can read it back.
HttpResponse measurementHit(const Request& request)
{
    QFile file(QDir(request.service.dataDir()).filePath(QStringLiteral("collect.log")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QByteArray target = request.http.target;
        const qsizetype mark = target.indexOf('?');
        // One line per hit, holding only the query after '?'; a hit without a query writes an
        // empty line. 204 sends no body.
        file.write((mark < 0 ? QByteArray() : target.mid(mark + 1)) + '\n');
    }
    HttpResponse response;
    response.status = 204;
    return response;
}

}  // namespace

QByteArray ruleFileText(const QString& name)
{
    // Names beginning "global" end their rules in PROXY; every other name ends in DIRECT.
    const QByteArray finalPolicy = name.startsWith(QLatin1String("global")) ? "PROXY" : "DIRECT";
    QByteArray title = name.toUtf8();
    // CR and LF become spaces so the name stays on the first comment line of the rule text.
    title.replace('\r', ' ').replace('\n', ' ');
    return "# " + title + ": stand-in routing rules\n"
           "[General]\nloglevel = warning\n"
           "dns-server = 223.5.5.5,119.29.29.29\ndns-type = normaldns\ndns-over-tcp = true\n\n[Rule]\n"
           "DOMAIN-SUFFIX,velmo.example,DIRECT\n"
           "DOMAIN-SUFFIX,google.com,PROXY\n"
           "IP-CIDR,10.0.0.0/8,DIRECT\n"
           "FINAL," + finalPolicy + "\n";
}

void registerApiClientRoutes(DevService& service)
{
    service.rawRoute(QStringLiteral("/rules/"), ruleFile);
    service.rawRoute(QStringLiteral("/collect"), measurementHit);
}

}  // namespace devservice
