/*
 * Tests the SQLite-backed key-value store and the factory that hands it out. Each test runs in a
 * temporary home, where the store file lies under Documents, and SetUp creates the table there
 * first. Checks read the file through a separate read-only connection, so they see what was
 * written to disk, not what the store keeps in memory. Stored rows are compared with vectors
 * computed outside. The stored form depends on the key set in the "keys/compress/key" setting, so
 * changing that setting makes the store read and write another row.
 */
#include "VIZAZA/Dao/INEAuthDaoFactory.h"
#include "VIZAZA/Dao/INEKeyValueDao.h"
#include "VectorFile.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class KeyValueStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dao.createTable()); }

    // A fresh read-only connection for each call counts the rows actually written to the file.
    int rowCount()
    {
        SQLite::Database db(INEKeyValueDao::databasePath().toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet("select count(*) from key_value_cache").getInt();
    }

    testsupport::ScopedHome home;
    INEKeyValueDao dao;
};

}  // namespace

TEST_F(KeyValueStoreTest, FileAndTableAreExactlyAsLaidDown)
{
    const QString path = INEKeyValueDao::databasePath();
    EXPECT_EQ(path, home.path() + QStringLiteral("/Documents/VIZAZA.data"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The file must be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    // sqlite_master must hold exactly the one table, with no index beside it.
    SQLite::Statement schema(db, "select type, sql from sqlite_master");
    ASSERT_TRUE(schema.executeStep());
    EXPECT_EQ(schema.getColumn(0).getString(), "table");
    // SQLite keeps the statement as given, with only its first two words in capitals.
    EXPECT_EQ(schema.getColumn(1).getString(),
              "CREATE TABLE key_value_cache(key_cache char(64) not null, value_cache text)");
    EXPECT_FALSE(schema.executeStep()) << "no index or other object";

    struct Column {
        std::string name, type;
        int notNull, primaryKey;
    };
    std::vector<Column> columns;
    // key_cache is not null but not a primary key, so the store itself must turn a second set of a
    // key into an update.
    SQLite::Statement pragma(db, "pragma table_info(key_value_cache)");
    while (pragma.executeStep())
        columns.push_back({pragma.getColumn("name").getString(), pragma.getColumn("type").getString(),
                           pragma.getColumn("notnull").getInt(), pragma.getColumn("pk").getInt()});
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].name, "key_cache");
    EXPECT_EQ(columns[0].type, "char(64)");
    EXPECT_EQ(columns[0].notNull, 1);
    EXPECT_EQ(columns[0].primaryKey, 0);
    EXPECT_EQ(columns[1].name, "value_cache");
    EXPECT_EQ(columns[1].type, "TEXT");
    EXPECT_EQ(columns[1].notNull, 0);
}

TEST_F(KeyValueStoreTest, RowsAreTheCompressKeySetCiphertextsComputedOutside)
{
    const QJsonObject row = authorityVectors().value("store_row").toObject();
    ASSERT_FALSE(row.isEmpty());
    // Both stored columns must match the vector exactly, and get must turn the stored row back
    // into the plain value.
    ASSERT_TRUE(dao.set(row.value("key").toString(), row.value("value").toString()));

    SQLite::Database db(INEKeyValueDao::databasePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "select key_cache, value_cache from key_value_cache");
    ASSERT_TRUE(query.executeStep());
    EXPECT_EQ(QString::fromStdString(query.getColumn(0).getString()), row.value("key_cache").toString());
    EXPECT_EQ(QString::fromStdString(query.getColumn(1).getString()), row.value("value_cache").toString());
    EXPECT_EQ(dao.get(row.value("key").toString()), row.value("value").toString());
}

TEST_F(KeyValueStoreTest, SetInsertsOnceThenUpdates)
{
    EXPECT_TRUE(dao.set("proxyUser", "alice"));
    EXPECT_EQ(rowCount(), 1);
    // The second set updates the row in place: the count stays at one.
    EXPECT_TRUE(dao.set("proxyUser", "bob"));
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(dao.get("proxyUser"), QStringLiteral("bob"));

    // update and remove report whether a row was changed, so a missing key answers false.
    EXPECT_FALSE(dao.update("absent", "x")) << "update of a missing key changes no row";
    EXPECT_TRUE(dao.add("second", "中文值"));
    EXPECT_EQ(dao.get("second"), QStringLiteral("中文值"));
    EXPECT_TRUE(dao.remove("second"));
    EXPECT_EQ(dao.get("second"), std::nullopt);
}

TEST_F(KeyValueStoreTest, TextsThatLookLikeSqlAreStoredAsTheyAre)
{
    const QString key = QStringLiteral("k'; drop table key_value_cache; --");
    const QString value = QStringLiteral("v' or '1'='1");
    // Quotes, semicolons and comment marks go in and come out unchanged, and the table still holds
    // exactly one row.
    EXPECT_TRUE(dao.set(key, value));
    EXPECT_EQ(dao.get(key), value);
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(KeyValueStoreTest, MissingKeysAndNonTextsAnswerNone)
{
    EXPECT_EQ(dao.get("never"), std::nullopt);
    EXPECT_FALSE(dao.remove("never"));
    // A null key or value is refused on every call and writes nothing.
    EXPECT_EQ(dao.get(QString()), std::nullopt);
    EXPECT_FALSE(dao.set(QString(), "x"));
    EXPECT_FALSE(dao.set("k", QString()));
    EXPECT_FALSE(dao.add("k", QString()));
    EXPECT_FALSE(dao.remove(QString()));
    EXPECT_EQ(rowCount(), 0);
}

TEST_F(KeyValueStoreTest, SecondCreateTableKeepsRows)
{
    ASSERT_TRUE(dao.set("GroupId", "g"));
    // createTable reports false when the table already exists, even from a new instance, and keeps
    // the rows.
    EXPECT_FALSE(dao.createTable());
    EXPECT_FALSE(INEKeyValueDao().createTable());
    EXPECT_EQ(dao.get("GroupId"), QStringLiteral("g"));
    EXPECT_TRUE(dao.alterTable());
    EXPECT_FALSE(dao.initTable());
}

TEST_F(KeyValueStoreTest, FailuresAnswerNoInsteadOfThrowing)
{
    // Without the table every operation refuses.
    SQLite::Database(INEKeyValueDao::databasePath().toStdString(), SQLite::OPEN_READWRITE)
        .exec("drop table key_value_cache");
    EXPECT_FALSE(dao.set("a", "b"));
    EXPECT_EQ(dao.get("a"), std::nullopt);

    // A file that is not a database.
    QFile file(INEKeyValueDao::databasePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is overwritten with 4096 bytes that are not a database. Every call then returns
    // false or none instead of throwing.
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_FALSE(dao.set("a", "b"));
    EXPECT_EQ(dao.get("a"), std::nullopt);
    EXPECT_FALSE(dao.remove("a"));
    EXPECT_FALSE(dao.createTable());
}

TEST_F(KeyValueStoreTest, KeySetComesFromTheSettingsPlace)
{
    ASSERT_TRUE(dao.set("GroupId", "g"));
    // Under another key set the same name maps to another row, so the old value is hidden, not
    // overwritten. Clearing the override brings "g" back.
    platform::settings::setOverride("keys/compress/key", QStringLiteral("Another16CharKey"));
    EXPECT_EQ(dao.get("GroupId"), std::nullopt) << "another key set finds another row";
    EXPECT_TRUE(dao.set("GroupId", "h"));
    EXPECT_EQ(dao.get("GroupId"), QStringLiteral("h"));
    platform::settings::setOverride("keys/compress/key", QVariant());
    EXPECT_EQ(dao.get("GroupId"), QStringLiteral("g"));
}

TEST(INEAuthDaoFactory, KnowsOnlyTheKeyValueStoreAndKeepsIt)
{
    testsupport::ScopedHome home;
    INEAuthDaoFactory factory;
    EXPECT_TRUE(factory.daoDictionary().isEmpty());
    EXPECT_EQ(factory.create("OtherDao"), nullptr);
    // The factory knows only this name and caches one instance: a repeated create returns the same
    // pointer. It also creates the table, so set works with no createTable call.
    const auto first = factory.create("WIIneAuthKeyValueDao");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(factory.create("WIIneAuthKeyValueDao"), first);
    EXPECT_EQ(factory.daoDictionary().size(), 1);
    EXPECT_TRUE(first->set("k", "v")) << "the factory set the table up";
}
