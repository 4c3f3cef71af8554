/*
 * Tests the file store that extensions write events into, one file per group identifier. It covers
 * writing, reading, counting, emptying and the rejection of bad identifiers, and then use of the
 * store from other processes and by the library's import. ExtensionStore uses the shared store
 * with a private home. ExtensionImport adds a library object from the analytics fixture. The
 * concurrent test runs the crash helper in write mode as two outside writers and keeps emptying
 * the file while they write.
 */
#include "AnalyticsFixture.h"
#include "CorvantisAnalyticsSDK/ZAAppExtensionDataManager.h"

#include <QFile>
#include <QProcess>
#include <QSet>

namespace {

// One identifier for every test. It passes the checks that reject the values tried in
// BadIdentifiersReachNoFile.
const QString kGroup = QStringLiteral("group.test.events");

class ExtensionStore : public ::testing::Test {
protected:
    // One shared instance serves every test; the files it touches lie under each test's private
    // home.
    ZAAppExtensionDataManager& store = ZAAppExtensionDataManager::sharedInstance();
    testsupport::ScopedHome home;
};

// Event names of the entries, in order. An entry without an event gives an empty string.
QStringList names(const QVariantList& entries)
{
    QStringList out;
    for (const QVariant& e : entries)
        out.append(e.toMap().value(QStringLiteral("event")).toString());
    return out;
}

}  // namespace

TEST_F(ExtensionStore, WritesReadsCountsAndEmpties)
{
    const QString path = store.filePathForApplicationGroupIdentifier(kGroup);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_FALSE(store.readAllEventsWithGroupIdentifier(kGroup).has_value());  // no file yet
    EXPECT_EQ(store.fileDataCountForGroupIdentifier(kGroup), 0);

    ASSERT_TRUE(store.writeEvent(QStringLiteral("a"), QVariant(), kGroup));
    ASSERT_TRUE(store.writeEvent(QStringLiteral("b"), QVariantMap{{"k", "v"}}, kGroup));
    // Properties must be a map or absent, and the event needs a name. A failed write adds nothing,
    // as the read of just a and b shows.
    EXPECT_FALSE(store.writeEvent(QStringLiteral("c"), QStringLiteral("not a map"), kGroup));
    EXPECT_FALSE(store.writeEvent(QString(), QVariant(), kGroup));

    const auto all = store.readAllEventsWithGroupIdentifier(kGroup);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(names(*all), (QStringList{"a", "b"}));
    // Absent properties are stored as an empty map.
    EXPECT_EQ(all->at(0).toMap().value(QStringLiteral("properties")), QVariant(QVariantMap()));
    EXPECT_EQ(all->at(1).toMap().value(QStringLiteral("properties")).toMap().value("k"), QVariant("v"));
    EXPECT_EQ(store.fileDataCountForGroupIdentifier(kGroup), 2);
    // The count caps what fileDataArrayWithPath returns: 1 gives only a, 10 gives both, and 0
    // gives none.
    EXPECT_EQ(names(store.fileDataArrayWithPath(path, 1).value()), (QStringList{"a"}));
    EXPECT_EQ(names(store.fileDataArrayWithPath(path, 10).value()), (QStringList{"a", "b"}));
    EXPECT_TRUE(store.fileDataArrayWithPath(path, 0).value().isEmpty());
    // Masking with 0x0077 keeps only the group and other permission bits, and all of them must be
    // clear.
    EXPECT_EQ(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());  // owner only

    ASSERT_TRUE(store.deleteEventsWithGroupIdentifier(kGroup));
    // After emptying, the store reads back an empty list rather than the no-file result.
    EXPECT_EQ(store.readAllEventsWithGroupIdentifier(kGroup).value(), QVariantList());

    // A zero-length file starts a fresh array.
    QFile empty(path);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
    empty.close();
    ASSERT_TRUE(store.writeEvent(QStringLiteral("fresh"), QVariant(), kGroup));
    EXPECT_EQ(names(store.readAllEventsWithGroupIdentifier(kGroup).value()), (QStringList{"fresh"}));
}

TEST_F(ExtensionStore, BadIdentifiersReachNoFile)
{
    // Empty identifiers, parent-directory steps, path separators and blanks each get an empty
    // path. Every operation on them then fails or gives nothing.
    for (const QString& group : {QString(), QStringLiteral(".."), QStringLiteral("../escape"), QStringLiteral("a/b"),
                                 QStringLiteral("with blank")}) {
        EXPECT_TRUE(store.filePathForApplicationGroupIdentifier(group).isEmpty()) << group.toStdString();
        EXPECT_FALSE(store.writeEvent(QStringLiteral("e"), QVariant(), group));
        // An empty list, not "none".
        EXPECT_EQ(store.readAllEventsWithGroupIdentifier(group), std::optional<QVariantList>(QVariantList()));
        EXPECT_FALSE(store.deleteEventsWithGroupIdentifier(group));
        EXPECT_EQ(store.fileDataCountForGroupIdentifier(group), 0);
    }
    // The ../escape attempt made nothing outside the store's own folder.
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/Group Containers/escape")));
}

TEST_F(ExtensionStore, EventWrittenBetweenReadAndEmptyingIsKept)
{
    ASSERT_TRUE(store.writeEvent(QStringLiteral("one"), QVariant(), kGroup));
    ASSERT_TRUE(store.writeEvent(QStringLiteral("two"), QVariant(), kGroup));
    // The read is taken before late is written. Emptying only read.size() entries therefore
    // removes one and two but keeps late.
    const auto read = store.readAllEventsWithGroupIdentifier(kGroup).value();
    ASSERT_TRUE(store.writeEvent(QStringLiteral("late"), QVariant(), kGroup));
    ASSERT_TRUE(store.deleteEventsWithGroupIdentifier(kGroup, read.size()));
    EXPECT_EQ(names(store.readAllEventsWithGroupIdentifier(kGroup).value()), (QStringList{"late"}));
}

TEST_F(ExtensionStore, ConcurrentWritersInOtherProcessesLoseNothing)
{
    // Each writer adds 40 events, named by its tag and numbered by i.
    constexpr int kEach = 40;
    QList<QProcess*> writers;
    for (const char* tag : {"A", "B"}) {
        auto* p = new QProcess;
        p->start(QStringLiteral(ANALYTICS_CRASH_HELPER),
                 {QStringLiteral("write"), kGroup, QString::number(kEach), QString::fromLatin1(tag)});
        writers.append(p);
        // A helper that never ran would never finish either.
        ASSERT_TRUE(p->waitForStarted()) << p->errorString().toStdString();
    }
    QMultiHash<QString, int> seen;
    // Reads what is stored so far, records each event under its writer tag with its index, and
    // then removes only as many entries as were read, so writes landing in between survive.
    auto importOnce = [&] {
        const auto events = store.readAllEventsWithGroupIdentifier(kGroup);
        if (!events || events->isEmpty())
            return;
        for (const QVariant& e : *events) {
            const QVariantMap m = e.toMap();
            seen.insert(m.value(QStringLiteral("event")).toString(),
                        m.value(QStringLiteral("properties")).toMap().value("i").toInt());
        }
        ASSERT_TRUE(store.deleteEventsWithGroupIdentifier(kGroup, events->size()));
    };
    for (QProcess* p : writers) {
        // Imports again every 5 ms while the writer runs, so reads and emptying interleave with
        // its writes.
        while (!p->waitForFinished(5))
            importOnce();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        delete p;
    }
    // A last import after both writers end takes whatever remains.
    importOnce();
    for (const char* tag : {"A", "B"}) {
        const QList<int> values = seen.values(QString::fromLatin1(tag));
        // Forty values with forty distinct indexes per writer means no event was lost or read
        // twice.
        EXPECT_EQ(values.size(), kEach) << tag;
        EXPECT_EQ(QSet<int>(values.cbegin(), values.cend()).size(), kEach) << tag;
    }
}

// Adds the fixture's library object, so an import can be checked against the queue.
class ExtensionImport : public AnalyticsFixture {
protected:
    ZAAppExtensionDataManager& store = ZAAppExtensionDataManager::sharedInstance();
};

TEST_F(ExtensionImport, HostImportsStoredEventsInOrder)
{
    auto sdk = make();
    ASSERT_TRUE(store.writeEvent(QStringLiteral("ExtOne"), QVariantMap{{"n", 1}}, kGroup));
    ASSERT_TRUE(store.writeEvent(QStringLiteral("ExtTwo"), QVariant(), kGroup));

    int calls = 0;
    QVariantList received;
    sdk->trackEventFromExtensionWithGroupIdentifier(QString(), [&](const QString&, const QVariantList&) { ++calls; });
    EXPECT_EQ(calls, 0);  // an empty identifier imports nothing and calls nothing
    // The callback gets the group and the events in the order written, and the file is emptied by
    // the import.
    sdk->trackEventFromExtensionWithGroupIdentifier(kGroup, [&](const QString& group, const QVariantList& events) {
        ++calls;
        EXPECT_EQ(group, kGroup);
        received = events;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(names(received), (QStringList{"ExtOne", "ExtTwo"}));
    EXPECT_EQ(store.fileDataCountForGroupIdentifier(kGroup), 0);

    const QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].value("event").toString(), QStringLiteral("ExtOne"));
    EXPECT_EQ(records[0].value("properties").toObject().value("n").toInt(), 1);
    // Imported events are queued with the lib method autoTrack.
    EXPECT_EQ(records[0].value("lib").toObject().value("$lib_method").toString(), QStringLiteral("autoTrack"));
    EXPECT_EQ(records[1].value("event").toString(), QStringLiteral("ExtTwo"));
}
