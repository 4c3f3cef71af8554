#pragma once
// The two DNS messages a rule lookup needs: a query for the IPv4 addresses of a name and the
// addresses of the matching answer. Over TCP each message is preceded by its 16-bit length.
#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>

#include <optional>

namespace tunnel::dns {

// Empty for a name that is no valid DNS name (labels of 1-63 bytes, at most 253 in all).
QByteArray query(quint16 id, QByteArrayView name);
// The A records of an answer to the query for name's IPv4 addresses with this id; none when the
// message is malformed, reports an error, or answers another id, name, type or class (an answer
// without addresses is an empty list).
std::optional<QList<QHostAddress>> addresses(QByteArrayView message, quint16 id, QByteArrayView name);

}  // namespace tunnel::dns
