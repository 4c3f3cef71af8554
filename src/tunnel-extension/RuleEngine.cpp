/*
 * Turns configuration lines into an ordered rule list and matches a host against it. fromLines
 * parses each line into a Rule, folds FINAL into the engine's fallback and counts the lines it
 * cannot use. match walks the rules in order and returns the first hit. When it reaches an address
 * rule for a name that is not an address literal and has not been resolved, it stops and asks the
 * caller to resolve it. The caller then calls match again with the addresses, and the walk
 * restarts at the first rule.
 */
#include "RuleEngine.h"

namespace tunnel {

namespace {

QByteArray normalisedHost(QByteArrayView host)
{
    // Rule values and matched hosts both go through this, so they compare alike: " [::1] " gives
    // "::1" and "Example.COM." gives "example.com".
    QByteArray h = host.trimmed().toByteArray().toLower();
    if (h.startsWith('[') && h.endsWith(']'))
        h = h.mid(1, h.size() - 2);
    while (h.endsWith('.'))
        h.chop(1);
    return h;
}

bool suffixMatches(const QByteArray& host, const QByteArray& suffix)
{
    // With equal sizes only an exact match counts. Otherwise the suffix must follow a dot:
    // "a.example.com" matches "example.com" because the byte before it is '.', while
    // "badexample.com" does not match.
    return host.size() == suffix.size() ? host == suffix
                                        : host.size() > suffix.size() && host.endsWith(suffix) &&
                                              host.at(host.size() - suffix.size() - 1) == '.';
}

}  // namespace

const char* policyName(Policy policy)
{
    switch (policy) {
    case Policy::Direct:
        return "DIRECT";
    case Policy::Reject:
        return "REJECT";
    case Policy::Proxy:
        break;
    }
    return "PROXY";
}

Policy policyOf(const QString& text)
{
    const QString p = text.trimmed().toUpper();
    if (p == QLatin1String("DIRECT"))
        return Policy::Direct;
    if (p.startsWith(QLatin1String("REJECT")))
        return Policy::Reject;
    // "PROXY" or the name of a proxy group: through a line server.
    return Policy::Proxy;
}

RuleEngine RuleEngine::fromLines(const QStringList& lines)
{
    RuleEngine engine;
    for (const QString& line : lines) {
        const QStringList fields = line.split(u',');
        const QString kind = fields.value(0).trimmed().toUpper();
        // FINAL needs only its policy field and adds no rule.
        if (kind == QLatin1String("FINAL") && fields.size() >= 2) {
            // The last FINAL line wins, as the configuration moves it to the end.
            engine.m_final = policyOf(fields.at(1));
            engine.m_finalGroup = fields.at(1).trimmed();
            continue;
        }
        if (fields.size() < 3 || fields.size() > 4) {
            ++engine.m_skipped;
            continue;
        }
        Rule rule;
        rule.policy = policyOf(fields.at(2));
        rule.group = fields.at(2).trimmed();
        const QString value = fields.at(1).trimmed();
        if (kind == QLatin1String("DOMAIN-SUFFIX") || kind == QLatin1String("DOMAIN") ||
            kind == QLatin1String("DOMAIN-KEYWORD")) {
            rule.kind = kind == QLatin1String("DOMAIN") ? Rule::Kind::Domain
                        : kind == QLatin1String("DOMAIN-SUFFIX") ? Rule::Kind::DomainSuffix
                                                                  : Rule::Kind::DomainKeyword;
            rule.value = normalisedHost(value.toUtf8());
            // A leading dot is dropped, so ".example.com" and "example.com" match the same hosts.
            if (rule.kind == Rule::Kind::DomainSuffix)
                while (rule.value.startsWith('.'))
                    rule.value.remove(0, 1);
            if (rule.value.isEmpty()) {
                ++engine.m_skipped;
                continue;
            }
        } else if (kind == QLatin1String("IP-CIDR") || kind == QLatin1String("IP-CIDR6")) {
            rule.kind = Rule::Kind::IpCidr;
            const auto subnet = QHostAddress::parseSubnet(value.contains(u'/') ? value
                                                          : value.contains(u':') ? value + QLatin1String("/128")
                                                                                 : value + QLatin1String("/32"));
            // parseSubnet gives a null address or a negative prefix for text it cannot read.
            if (subnet.first.isNull() || subnet.second < 0) {
                ++engine.m_skipped;
                continue;
            }
            rule.network = subnet.first;
            rule.prefix = subnet.second;
        } else {
            ++engine.m_skipped;
            continue;
        }
        engine.m_rules.append(rule);
    }
    return engine;
}

RuleEngine::Decision RuleEngine::match(QByteArrayView rawHost, const std::optional<QList<QHostAddress>>& addresses) const
{
    const QByteArray host = normalisedHost(rawHost);
    // Null unless the host is itself an address literal; address rules then test it directly,
    // without resolving.
    const QHostAddress literal(QString::fromLatin1(host));
    for (int i = 0; i < m_rules.size(); ++i) {
        const Rule& rule = m_rules.at(i);
        bool hit = false;
        switch (rule.kind) {
        case Rule::Kind::Domain:
            hit = host == rule.value;
            break;
        case Rule::Kind::DomainSuffix:
            hit = suffixMatches(host, rule.value);
            break;
        case Rule::Kind::DomainKeyword:
            hit = host.contains(rule.value);
            break;
        case Rule::Kind::IpCidr:
            if (!literal.isNull()) {
                hit = literal.isInSubnet(rule.network, rule.prefix);
            } else if (!addresses) {
                return Decision{true, Policy::Proxy, {}, i};
            } else {
                // An empty list (resolving failed) leaves hit false, so the rule is passed over.
                for (const QHostAddress& a : *addresses)
                    hit = hit || a.isInSubnet(rule.network, rule.prefix);
            }
            break;
        }
        if (hit)
            return Decision{false, rule.policy, rule.group, i};
    }
    // No rule matched: FINAL decides, reported with rule -1.
    return Decision{false, m_final, m_finalGroup, -1};
}

}  // namespace tunnel
