/*
 * Builds requests to the dev service, reads back what it logged, and records what the message view
 * model reports, so the message tests can seed messages and check traffic. An AddedMessages
 * builder becomes the query items of a GET to the message-adding route. addMessages blocks until
 * that reply is finished, so the messages exist before a test opens a view. loggedRequests rereads
 * the whole log file on each call, so tests can poll it for requests sent later. Reply keeps only
 * the values from the latest completion call, plus a count of how many calls there were.
 */
#pragma once
// What the message tests share: the stand-in service's dev route that adds messages, its request
// log, and a recorder of the message service's five-value completion.
#include "core/model/JsonMappers.h"
#include "devservice/DevService.h"
#include "prompts/VLMessageViewModel.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace messagetest {

// By default this is one unread type-1 message with no user. Each setter returns the same object
// so calls can chain, as personalMessages does with a user id and type 3.
struct AddedMessages {
    int type = 1;
    int count = 1;
    qint32 userId = 0;
    int read = 0;
    QString title;
    QString content;
    QString url;

    AddedMessages& withType3() { type = 3; return *this; }
    AddedMessages& withCount(int n) { count = n; return *this; }
    AddedMessages& forUser(qint32 id) { userId = id; return *this; }
    AddedMessages& withRead(int r) { read = r; return *this; }
    AddedMessages& withTitle(const QString& t) { title = t; return *this; }
    AddedMessages& withContent(const QString& c) { content = c; return *this; }
    AddedMessages& withUrl(const QString& u) { url = u; return *this; }
};
inline AddedMessages systemMessages() { return AddedMessages{}; }
inline AddedMessages personalMessages(qint32 userId) { return AddedMessages{}.forUser(userId).withType3(); }

// Adds messages through /dev/message/add; answers their ids.
inline QVariantList addMessages(const devservice::DevService& service, const AddedMessages& m)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), QString::number(m.type));
    query.addQueryItem(QStringLiteral("count"), QString::number(m.count));
    query.addQueryItem(QStringLiteral("read"), QString::number(m.read));
    // Only a positive id is sent, so the default 0 leaves the message without a user.
    if (m.userId > 0)
        query.addQueryItem(QStringLiteral("userId"), QString::number(m.userId));
    if (!m.title.isEmpty())
        query.addQueryItem(QStringLiteral("title"), QString::fromLatin1(QUrl::toPercentEncoding(m.title)));
    if (!m.content.isEmpty())
        query.addQueryItem(QStringLiteral("content"), QString::fromLatin1(QUrl::toPercentEncoding(m.content)));
    if (!m.url.isEmpty())
        query.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(m.url)));
    QUrl url(service.baseUrl() + QStringLiteral("/dev/message/add"));
    url.setQuery(query);
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    // A timeout here only records a failure, and the function still goes on to read whatever the
    // reply holds.
    EXPECT_TRUE(testsupport::waitUntil([reply] { return reply->isFinished(); }));
    // gtest builds the streamed failure text only when the check fails, so on success the body is
    // still unread for the parse below.
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->readAll().toStdString();
    // A reply without a messageIds key gives an empty list.
    const QVariantList ids = json::parse(reply->readAll()).toMap().value(QStringLiteral("messageIds")).toList();
    reply->deleteLater();
    return ids;
}

// The request bodies the service took at path, oldest first.
inline QList<QVariantMap> loggedRequests(const QString& dataDir, const QString& path)
{
    QList<QVariantMap> out;
    QFile log(QDir(dataDir).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
    // A missing log means nothing has been logged yet, so the result is empty rather than a
    // failure.
    if (!log.open(QIODevice::ReadOnly))
        return out;
    // Each line is one logged request; entries are matched on their exact path string, and only
    // their body map is kept.
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QVariantMap entry = json::parse(line).toMap();
        if (entry.value(QStringLiteral("path")).toString() == path)
            out.append(entry.value(QStringLiteral("body")).toMap());
    }
    return out;
}

inline const QString kQueryPath = QStringLiteral("/v4/message/query.do");
inline const QString kReadPath = QStringLiteral("/v4/message/updateStatus.do");

// status starts at -99 so it differs from any status a completion writes in these tests; calls
// lets a test tell one answer from several.
struct Reply {
    int calls = 0;
    bool success = false;
    int status = -99;
    std::optional<QString> msg;
    VLMessageViewModel::PagePtr pageInfo;
    VLMessageViewModel::MessageArray list;

    VLMessageViewModel::Completion completion()
    {
        // The closure captures this, so the Reply must outlive every call of the completion it
        // hands out.
        return [this](bool ok, int s, const std::optional<QString>& m, const VLMessageViewModel::PagePtr& p,
                      const VLMessageViewModel::MessageArray& l) {
            ++calls;
            success = ok;
            status = s;
            msg = m;
            pageInfo = p;
            list = l;
        };
    }
    // Returns waitUntil's result: true once the completion has run at least once, false if the
    // wait gave up.
    bool wait() { return testsupport::waitUntil([this] { return calls > 0; }); }
};

// A null list gives an empty id list instead of being dereferenced, and the ids keep the list's
// order.
inline QList<qint32> idsOf(const VLMessageViewModel::MessageArray& list)
{
    QList<qint32> ids;
    if (list)
        for (const auto& m : *list)
            ids.append(m->messageId);
    return ids;
}

}  // namespace messagetest
