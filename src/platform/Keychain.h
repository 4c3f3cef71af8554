#pragma once
// Generic-password items kept in one owner-only file under the data root. Each item is keyed by
// (service, account); a query field left empty matches any value, so a query names the first
// matching item in the order the items were added.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace platform::keychain {

enum class Result {
    Success,
    NotFound,
    Duplicate,   // add: an item with that service and account exists already
    Failed,      // the item file could not be read or written
};

struct Query {
    QString service;
    QString account;
    QString accessGroup;
};

struct Item {
    QString service;
    QString account;
    QString accessGroup;
    QByteArray data;
    QDateTime created;
    QDateTime modified;
};

Result find(const Query& query, Item* found = nullptr);
Result add(const Item& item);
// Replaces the data of every matching item.
Result update(const Query& query, const QByteArray& data);
// Deletes every matching item.
Result remove(const Query& query);

QString filePath();

}  // namespace platform::keychain
