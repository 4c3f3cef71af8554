#pragma once
// The "Rule" section in force: each connection is matched against the lines in order, by the
// requested host name (DOMAIN-SUFFIX, DOMAIN, DOMAIN-KEYWORD) or by its address (IP-CIDR), and
// FINAL decides the rest. A name is resolved only when an address rule is reached before any
// name rule matched.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QStringList>

#include <optional>

namespace tunnel {

enum class Policy { Direct, Reject, Proxy };
const char* policyName(Policy policy);

struct Rule {
    enum class Kind { DomainSuffix, Domain, DomainKeyword, IpCidr };
    Kind kind = Kind::Domain;
    QByteArray value;  // lower case, for the name kinds
    QHostAddress network;
    int prefix = 0;
    Policy policy = Policy::Proxy;
    QString group;  // the policy as written, for a proxy policy that names a group
};

class RuleEngine {
public:
    struct Decision {
        bool needsAddresses = false;  // an address rule came first: resolve, then match again
        Policy policy = Policy::Proxy;
        QString group;
        int rule = -1;  // the matching line, -1 for FINAL
    };

    // Lines that are not understood (unknown kinds, malformed values) are left out and counted.
    static RuleEngine fromLines(const QStringList& lines);

    // addresses: none when the host has not been resolved; an empty list when resolving failed
    // (address rules then do not match).
    Decision match(QByteArrayView host, const std::optional<QList<QHostAddress>>& addresses) const;

    const QList<Rule>& rules() const { return m_rules; }
    Policy finalPolicy() const { return m_final; }
    int skipped() const { return m_skipped; }

private:
    QList<Rule> m_rules;
    Policy m_final = Policy::Proxy;
    QString m_finalGroup;
    int m_skipped = 0;
};

// A policy text as the configuration writes it ("DIRECT", " PROXY", "REJECT", a group name).
Policy policyOf(const QString& text);

}  // namespace tunnel
