/*
 * Builds a lookup record from a dictionary of the {"result": {...}} shape, copying each of the
 * five keys only when present, so absent ones keep the defaults.
 */
#include "DialTest/NSLookUpResult.h"

NSLookUpResult NSLookUpResult::setNSLookUpResultMapper(const QVariantMap& dict)
{
    NSLookUpResult r;
    const QVariantMap inner = dict.value(QStringLiteral("result")).toMap();
    if (inner.contains(QStringLiteral("localIp")))
        r.localIp = inner.value(QStringLiteral("localIp")).toString();
    if (inner.contains(QStringLiteral("domain")))
        r.domain = inner.value(QStringLiteral("domain")).toString();
    if (inner.contains(QStringLiteral("dns")))
        r.dns = inner.value(QStringLiteral("dns")).toString();
    if (inner.contains(QStringLiteral("ip")))
        r.ip = inner.value(QStringLiteral("ip")).toString();
    // consum arrives as the 64-bit millisecond count from getParserDNSTime and is narrowed to the
    // record's 32-bit field here.
    if (inner.contains(QStringLiteral("consum")))
        r.consum = qint32(inner.value(QStringLiteral("consum")).toLongLong());
    return r;
}
