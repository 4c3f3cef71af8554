/*
 * Tests the encrypted key-value preference store by opening it on a fresh file and comparing what
 * its API returns with the rows read straight from SQLite. The helpers in the anonymous namespace
 * read or change the file behind the preference's back, and load shared encryption vectors to
 * check the stored form of keys. The fixture opens one preference per test on a path of its own.
 * Single-threaded cases cover the schema, encryption, overwrites, empty texts, models, clearing
 * and damage; the last two tests add a background queue, one of them during process exit.
 */
#include "StoreTestSupport.h"
#include "support/ExitRace.h"
#include "support/TestSupport.h"

#include "core/store/WICPreference.h"
#include "platform/Dispatch.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct Row {
    QString key, value;
};

// Returns every row with key and value as stored, that is encrypted, so tests check the file
// itself rather than what the API decrypts.
QList<Row> rawRows(const QString& path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "select key, value from key_value");
    QList<Row> rows;
    while (q.executeStep())
        rows.append({QString::fromStdString(q.getColumn(0).getString()), QString::fromStdString(q.getColumn(1).getString())});
    return rows;
}

// Uses its own read-write connection so a test can drop the table or corrupt a value without going
// through the preference.
void rawExec(const QString& path, const std::string& sql)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec(sql);
}

// A failed open is reported, and the empty object that results leaves the calling test with no
// cases.
QJsonObject vectors()
{
    QFile f(testsupport::vectorsDir() + "/envelope.json");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// file is declared before store because members are initialised in order and open() needs file's
// path.
class WICPreferenceTest : public ::testing::Test {
protected:
    StoreFile file;
    WICPreference& store = file.open();
};

TEST_F(WICPreferenceTest, FileHoldsExactlyTheOneTableOwnerOnly)
{
    ASSERT_TRUE(store.setString("v", "k"));
    SQLite::Database db(file.path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "select type, name, sql from sqlite_master");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "table");
    EXPECT_EQ(q.getColumn(1).getString(), "key_value");
    EXPECT_EQ(q.getColumn(2).getString(), "CREATE TABLE key_value(key char(64) not null, value text)");
    EXPECT_FALSE(q.executeStep());  // no index, nothing else
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file.path).constData(), &st), 0);
    // Masks off everything but the permission bits; 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// For each vector of the normal key set, the plain text is stored under itself, and the row whose
// key equals the vector's base64 must exist.
TEST_F(WICPreferenceTest, KeysAreStoredAsTheNormalKeySetEncryption)
{
    const QJsonArray cases = vectors().value("text_encrypt").toArray();
    int checked = 0;
    for (const QJsonValue& v : cases) {
        const QJsonObject c = v.toObject();
        // Vectors for other key sets do not describe this store's encryption.
        if (c.value("key_set").toString() != "normal")
            continue;
        const QString plain = c.value("plain_text").toString();
        ASSERT_TRUE(store.setString(plain, plain));
        bool found = false;
        for (const Row& row : rawRows(file.path))
            if (row.key == c.value("base64").toString()) {
                EXPECT_EQ(row.value, row.key);  // same text, same key set, fixed IV
                found = true;
            }
        EXPECT_TRUE(found) << plain.toStdString();
        ++checked;
    }
    // At least three vectors must be checked, so an empty or mislabelled vector file fails instead
    // of passing with nothing tested.
    EXPECT_GE(checked, 3);
}

TEST_F(WICPreferenceTest, WritingAKeyTwiceLeavesOneRow)
{
    EXPECT_TRUE(store.setString("first", "k"));
    EXPECT_TRUE(store.setString("second", "k"));
    // The second write replaces the row in place rather than adding another.
    EXPECT_EQ(rawRows(file.path).size(), 1);
    EXPECT_EQ(store.getStringWithKey("k"), QString("second"));
    EXPECT_EQ(store.getStringWithKey("missing"), std::nullopt);
    EXPECT_TRUE(store.removeValueWithKey("k"));
    // Removing a key that is no longer there reports false.
    EXPECT_FALSE(store.removeValueWithKey("k"));
    EXPECT_EQ(store.getStringWithKey("k"), std::nullopt);
}

// An empty QString and a null QString are both stored and read back as empty text, not as missing.
TEST_F(WICPreferenceTest, EmptyTextsAreStoredAsEmptyColumns)
{
    EXPECT_TRUE(store.setString("", "empty"));
    EXPECT_TRUE(store.setString(QString(), "none"));
    EXPECT_EQ(store.getStringWithKey("empty"), QString(""));
    EXPECT_EQ(store.getStringWithKey("none"), QString(""));
    for (const Row& row : rawRows(file.path))
        EXPECT_EQ(row.value, "");
    // Non-ASCII text as both key and value checks the UTF-8 round trip through encryption.
    const QString chinese = QString::fromUtf8("无网络 ✓");
    EXPECT_TRUE(store.setString(chinese, chinese));
    EXPECT_EQ(store.getStringWithKey(chinese), chinese);
}

// Instances are kept per path: opening a path again returns the first instance with its first key
// set, whatever keys are passed.
TEST(WICPreference, FactoriesFileOneInstancePerPathAndKeepTheFirstKeySet)
{
    StoreFile a, b;
    WICPreference& normal = a.open(WICKeySets::normal());
    WICPreference& other = b.open(WICKeySets::compress());
    EXPECT_EQ(&a.open(WICKeySets::compress()), &normal);
    EXPECT_EQ(normal.keyValueDao()->encryptHelper().key(), WICKeySets::normal().key);
    ASSERT_TRUE(normal.setString("n", "k"));
    ASSERT_TRUE(other.setString("c", "k"));
    EXPECT_EQ(normal.getStringWithKey("k"), QString("n"));
    EXPECT_EQ(other.getStringWithKey("k"), QString("c"));
    // The same key text under two key sets gives different stored keys.
    EXPECT_NE(rawRows(a.path).first().key, rawRows(b.path).first().key);

    testsupport::ScopedHome home;
    const WICKeySet keys = WICKeySets::normal();
    // Under the scoped home the file lands in its Documents folder, and a second call with other
    // keys returns the same instance.
    WICPreference& byName = WICPreference::preferenceForDBFileName("named.data", keys.key, keys.iv, keys.salt);
    EXPECT_TRUE(byName.dbPath().endsWith("/Documents/named.data"));
    EXPECT_EQ(&WICPreference::preferenceForDBFileName("named.data", "x", "y", "z"), &byName);

    // A default-constructed preference has no store behind it: writes fail and reads give nothing.
    WICPreference plain;
    EXPECT_FALSE(plain.setString("v", "k"));
    EXPECT_EQ(plain.getStringWithKey("k"), std::nullopt);
}

TEST_F(WICPreferenceTest, DictionariesAndModels)
{
    // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold, so reading it back
    // exactly shows it was not carried as a double.
    const QVariantMap dict{{"email", "a@b.test"}, {"n", 3}, {"big", qint64(9007199254740993LL)}};
    ASSERT_TRUE(store.setDict(dict, "d"));
    const auto back = store.getDictWithKey("d");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value("email").toString(), "a@b.test");
    EXPECT_EQ(back->value("big").toLongLong(), 9007199254740993LL);
    EXPECT_EQ(store.getDictWithKey("missing"), std::nullopt);
    // Valid JSON that is an array rather than an object does not read as a dictionary.
    ASSERT_TRUE(store.setString("[1,2]", "notobject"));
    EXPECT_EQ(store.getDictWithKey("notobject"), std::nullopt);

    ASSERT_TRUE(store.setInfo(makeModel("one", 7, 1LL << 40), "m"));
    const auto model = store.getInfoWithKey<StoreTestModel>("m");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->name, "one");
    EXPECT_EQ(model->count, 7);
    EXPECT_EQ(model->big, 1LL << 40);
    // Storing a null model writes empty text, which reads back as no model.
    ASSERT_TRUE(store.setInfo(nullptr, "m"));
    EXPECT_EQ(store.getStringWithKey("m"), QString(""));
    EXPECT_EQ(store.getInfoWithKey<StoreTestModel>("m"), nullptr);
}

TEST_F(WICPreferenceTest, ModelArrays)
{
    // Models wrapped as ModelPtr inside QVariants, the form setInfoArray takes.
    const QVariantList models{QVariant::fromValue(ModelPtr(makeModel("a", 1))), QVariant::fromValue(ModelPtr(makeModel("b", 2)))};
    ASSERT_TRUE(store.setInfoArray(models, "list"));
    const auto back = store.getInfoArrayWithkey("list", StoreTestModel::staticClass());
    ASSERT_TRUE(back);
    const auto typed = modelsOf<StoreTestModel>(*back);
    ASSERT_EQ(typed.size(), 2);
    EXPECT_EQ(typed[1]->name, "b");

    // Texts are not models: refused, the stored list stays.
    EXPECT_FALSE(store.setInfoArray(QVariantList{"x", "y"}, "list"));
    // One non-model element is enough to refuse the whole list.
    EXPECT_FALSE(store.setInfoArray(QVariantList{models[0], "y"}, "list"));
    EXPECT_EQ(store.getInfoArrayWithkey("list", StoreTestModel::staticClass())->size(), 2);

    // An empty list is stored as empty text and reads back as no array at all.
    ASSERT_TRUE(store.setInfoArray({}, "list"));
    EXPECT_EQ(store.getStringWithKey("list"), QString(""));
    EXPECT_EQ(store.getInfoArrayWithkey("list", StoreTestModel::staticClass()), std::nullopt);
}

// clearDB deletes the file; the next write creates a new one and succeeds.
TEST_F(WICPreferenceTest, ClearDBStartsAFreshFileThatTakesWritesAgain)
{
    ASSERT_TRUE(store.setString("v", "k"));
    store.clearDB();
    EXPECT_FALSE(QFile::exists(file.path));
    EXPECT_EQ(store.getStringWithKey("k"), std::nullopt);
    EXPECT_TRUE(store.setString("again", "k"));
    EXPECT_EQ(store.getStringWithKey("k"), QString("again"));
}

// With the table dropped behind the preference, a read gives nothing and the next write creates
// the table again.
TEST_F(WICPreferenceTest, DroppedTableIsCreatedAgain)
{
    ASSERT_TRUE(store.setString("v", "k"));
    rawExec(file.path, "drop table key_value");
    EXPECT_EQ(store.getStringWithKey("k"), std::nullopt);
    EXPECT_TRUE(store.setString("w", "k"));
    EXPECT_EQ(store.getStringWithKey("k"), QString("w"));
    EXPECT_FALSE(store.keyValueDao()->createTable());  // exists: NO, nothing changed
}

// Each of three damaged forms of one encrypted value must read as none, while the neighbouring
// rows still decrypt.
TEST_F(WICPreferenceTest, UndecryptableRowReadsAsNoneAndOthersSurvive)
{
    ASSERT_TRUE(store.setString("good", "a"));
    ASSERT_TRUE(store.setString("bad", "b"));
    ASSERT_TRUE(store.setString("good too", "c"));
    // Takes b's encrypted key from the second raw row, relying on rows coming back in the order
    // they were written.
    const QString sealedB = rawRows(file.path)[1].key;
    const std::pair<const char*, const char*> damages[] = {
        {"not base64 !!", "foreign characters"},
        {"AAAA", "not a multiple of 16"},
        {"AAAAAAAAAAAAAAAAAAAAAA==", "bad padding"},
    };
    for (const auto& [value, why] : damages) {
        rawExec(file.path, "update key_value set value='" + std::string(value) + "' where key='" + sealedB.toStdString() + "'");
        EXPECT_EQ(store.getStringWithKey("b"), std::nullopt) << why;
        EXPECT_EQ(store.getStringWithKey("a"), QString("good"));
        EXPECT_EQ(store.getStringWithKey("c"), QString("good too"));
    }
    // A readable write over the damaged row mends it.
    EXPECT_TRUE(store.setString("fixed", "b"));
    EXPECT_EQ(store.getStringWithKey("b"), QString("fixed"));
}

// Two kinds of damage: the whole file overwritten with 8 KiB of 'x', or the file cut to half its
// size.
TEST(WICPreference, DamagedFilesAreRebuiltAndKeptBeside)
{
    const QByteArray garbage(8192, 'x');
    for (const char* kind : {"garbage", "truncated"}) {
        StoreFile file;
        WICPreference& store = file.open();
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(store.setString(QString("value %1 ").arg(i).repeated(20), QString("key %1").arg(i)));
        QFile f(file.path);
        if (QByteArray(kind) == "garbage") {
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(garbage);
            f.close();
        } else {
            ASSERT_TRUE(f.resize(f.size() / 2));
        }
        // Snapshot taken before the first read, because that read triggers the rebuild that moves
        // the damaged bytes aside.
        const QByteArray before = [&] { QFile r(file.path); r.open(QIODevice::ReadOnly); return r.readAll(); }();
        int readable = 0;
        for (int i = 0; i < 300; ++i) {
            const auto v = store.getStringWithKey(QString("key %1").arg(i));
            if (v) {
                EXPECT_EQ(*v, QString("value %1 ").arg(i).repeated(20)) << kind;
                ++readable;
            }
        }
        const bool garbageFile = QByteArray(kind) == "garbage";
        // Overwritten with garbage, no row can be read; truncated, more than 100 of the 300 rows
        // must still come back.
        if (garbageFile)
            EXPECT_EQ(readable, 0);
        else
            EXPECT_GT(readable, 100) << "the rows in the half that is left";
        // The rebuilt file takes writes again.
        EXPECT_TRUE(store.setString("new", "key 0")) << kind;
        EXPECT_EQ(store.getStringWithKey("key 0"), QString("new")) << kind;
        // Nothing was thrown away: the damaged bytes are kept beside the rebuilt file.
        const QStringList kept = QDir(file.dir.path()).entryList({"zoDOZ.data.damaged-*"}, QDir::Files);
        ASSERT_EQ(kept.size(), 1) << kind;
        QFile copy(file.dir.filePath(kept.front()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << kind;
        EXPECT_EQ(copy.readAll(), before) << kind;
    }
}

// The main thread and a serial queue each set and read back keys of their own, and both write the
// same shared keys; no operation may fail and each key must end as one row.
TEST_F(WICPreferenceTest, ConcurrentUseFromMainThreadAndABackgroundQueueLosesNothing)
{
    constexpr int kKeys = 25;
    constexpr int kRounds = 20;  // 2 threads x 25 keys x 20 rounds x (set + get + shared set) = 3,000 operations
    platform::SerialQueue queue("store-test");
    std::atomic<int> backgroundFailures{0};
    std::atomic<bool> backgroundDone{false};
    queue.async([&] {
        for (int round = 0; round < kRounds; ++round)
            for (int i = 0; i < kKeys; ++i) {
                const QString key = QString("bg %1").arg(i);
                // A key's own thread just wrote it, so reading back any other value counts as a
                // failure.
                if (!store.setString(QString::number(round), key) || store.getStringWithKey(key) != QString::number(round))
                    ++backgroundFailures;
                // Both threads also write shared keys: the update-then-insert must stay one row.
                if (!store.setString(QString("bg %1").arg(round), QString("shared %1").arg(i)))
                    ++backgroundFailures;
            }
        backgroundDone = true;
    });
    int mainFailures = 0;
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < kKeys; ++i) {
            const QString key = QString("main %1").arg(i);
            if (!store.setString(QString::number(round), key) || store.getStringWithKey(key) != QString::number(round))
                ++mainFailures;
            if (!store.setString(QString("main %1").arg(round), QString("shared %1").arg(i)))
                ++mainFailures;
        }
    // Waits for the queued block to finish before anything is checked.
    queue.drain();
    ASSERT_TRUE(backgroundDone);
    EXPECT_EQ(mainFailures, 0);
    EXPECT_EQ(backgroundFailures, 0);
    // 25 main keys, 25 background keys and 25 shared keys make 75 rows; a racing
    // update-then-insert that added a duplicate would raise the count.
    EXPECT_EQ(rawRows(file.path).size(), 3 * kKeys);
    for (int i = 0; i < kKeys; ++i) {
        // The last round writes kRounds - 1, here "19".
        EXPECT_EQ(store.getStringWithKey(QString("main %1").arg(i)), QString::number(kRounds - 1));
        EXPECT_EQ(store.getStringWithKey(QString("bg %1").arg(i)), QString::number(kRounds - 1));
    }
}

}  // namespace

// A background queue can still be writing through a preference while the process exits; the
// preference and its store must outlive the exit handlers.
TEST(WICPreferenceExit, WritesOnAnotherThreadDuringExitTouchNothingFreed)
{
    // The threadsafe style runs the death-test child by re-executing the test binary rather than
    // forking a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("exit.db"));
    // The child must end with exit code 0 and any output is accepted, so a crash or another code
    // is what fails.
    EXPECT_EXIT(
        {
            const WICKeySet& keys = WICKeySets::normal();
            WICPreference& preference = WICPreference::preferenceWithDBPath(path, keys.key, keys.iv, keys.salt);
            testsupport::exitWhileRepeating(
                [&preference](int i) { preference.setString(QString::number(i), QStringLiteral("k")); });
        },
        testing::ExitedWithCode(0), "");
}
