/*
 * Keeps keychain items as a JSON array in items.json inside an owner-only Keychain folder under
 * the data root. Each public call takes one process-wide mutex, reads the whole file into a
 * vector, searches or changes it in memory and, when it changed something, writes the whole list
 * back through a temporary file and a rename. Queries go through matches(), where an empty field
 * is a wildcard, and find, update and remove all follow the file's order.
 */
#include "platform/Keychain.h"
#include "platform/Paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::keychain {

namespace {

// Serialises the load-change-save cycle of every public call between threads of this process; it
// does not coordinate other processes writing the same file.
std::mutex g_mutex;

QString folder()
{
    // Runs on every filePath() call, so the folder is created when missing and an existing one is
    // set back to 0700 each time.
    const QString dir = paths::ensureDir(paths::root() + "/Keychain");
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

bool matches(const Query& q, const Item& item)
{
    // A query whose service is "mail" and whose account and group are empty matches every item
    // with service "mail"; a query with all three fields empty matches every item.
    return (q.service.isEmpty() || q.service == item.service) && (q.account.isEmpty() || q.account == item.account) &&
           (q.accessGroup.isEmpty() || q.accessGroup == item.accessGroup);
}

// Reads every item; false when the file exists but cannot be read as an item list.
bool load(std::vector<Item>& items)
{
    items.clear();
    QFile file(filePath());
    // No file yet counts as an empty keychain, not a failure, so the first add can proceed.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject o = value.toObject();
        Item item;
        item.service = o.value("service").toString();
        item.account = o.value("account").toString();
        item.accessGroup = o.value("accessGroup").toString();
        item.data = QByteArray::fromBase64(o.value("data").toString().toLatin1());
        // Times are stored as milliseconds since the epoch; a missing field reads as 0 and becomes
        // the epoch.
        item.created = QDateTime::fromMSecsSinceEpoch(qint64(o.value("created").toDouble()), Qt::UTC);
        item.modified = QDateTime::fromMSecsSinceEpoch(qint64(o.value("modified").toDouble()), Qt::UTC);
        items.push_back(std::move(item));
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop resumes at done; any negative return
        // ends the whole write with false.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

// Writes the whole list to a fresh owner-only file and moves it over the old one, so a failed
// write never leaves a half-written item file behind.
bool save(const std::vector<Item>& items)
{
    QJsonArray array;
    for (const Item& item : items) {
        QJsonObject o;
        o["service"] = item.service;
        o["account"] = item.account;
        o["accessGroup"] = item.accessGroup;
        o["data"] = QString::fromLatin1(item.data.toBase64());
        o["created"] = double(item.created.toMSecsSinceEpoch());
        o["modified"] = double(item.modified.toMSecsSinceEpoch());
        array.append(o);
    }
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
    const QByteArray target = QFile::encodeName(filePath());
    const QByteArray temp = target + ".tmp";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // fchmod covers a leftover .tmp file, whose mode O_CREAT would not change; fsync makes the
    // bytes durable before the rename can replace the old file.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close runs even after a failed write, and a failing close also makes the save fail.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

}  // namespace

QString filePath() { return folder() + "/items.json"; }

Result find(const Query& query, Item* found)
{
    std::lock_guard lock(g_mutex);
    std::vector<Item> items;
    if (!load(items))
        return Result::Failed;
    for (const Item& item : items) {
        if (matches(query, item)) {
            if (found)
                *found = item;
            return Result::Success;
        }
    }
    return Result::NotFound;
}

Result add(const Item& item)
{
    std::lock_guard lock(g_mutex);
    std::vector<Item> items;
    if (!load(items))
        return Result::Failed;
    for (const Item& existing : items) {
        // Uniqueness is by service and account only, without accessGroup; the caller's created and
        // modified are replaced by the current time.
        if (existing.service == item.service && existing.account == item.account)
            return Result::Duplicate;
    }
    Item stored = item;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    stored.created = now;
    stored.modified = now;
    items.push_back(std::move(stored));
    return save(items) ? Result::Success : Result::Failed;
}

Result update(const Query& query, const QByteArray& data)
{
    std::lock_guard lock(g_mutex);
    std::vector<Item> items;
    if (!load(items))
        return Result::Failed;
    bool any = false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (Item& item : items) {
        if (matches(query, item)) {
            item.data = data;
            item.modified = now;
            any = true;
        }
    }
    // Nothing matched, so the file is left untouched.
    if (!any)
        return Result::NotFound;
    return save(items) ? Result::Success : Result::Failed;
}

Result remove(const Query& query)
{
    std::lock_guard lock(g_mutex);
    std::vector<Item> items;
    if (!load(items))
        return Result::Failed;
    const auto before = items.size();
    // An all-empty query removes every item.
    std::erase_if(items, [&](const Item& item) { return matches(query, item); });
    if (items.size() == before)
        return Result::NotFound;
    return save(items) ? Result::Success : Result::Failed;
}

}  // namespace platform::keychain
