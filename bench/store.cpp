// 10,000 set+get pairs through the encrypted store against the same statements on plain SQLite
// (same open-per-operation frame, no encryption), in the same run. Goal: at most 2x.
// The files live in memory (/dev/shm) unless VELMO_BENCH_DIR names a folder: a disk's flush
// latency is the same on both sides and only adds noise, so memory is the stricter comparison.
#include "core/crypto/WICKeySets.h"
#include "core/store/WICPreference.h"

#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

namespace {

constexpr int kPairs = 10000;
constexpr int kKeys = 100;  // about as many keys as the app cache file holds

QTemporaryDir benchDir()
{
    QString base = qEnvironmentVariable("VELMO_BENCH_DIR");
    if (base.isEmpty() && QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        base = QStringLiteral("/dev/shm");
    return base.isEmpty() ? QTemporaryDir() : QTemporaryDir(base + QStringLiteral("/velmo-bench-XXXXXX"));
}

QString keyOf(int i) { return QStringLiteral("key-%1").arg(i % kKeys); }
QString valueOf(int i) { return QStringLiteral("{\n  \"value\" : %1,\n  \"name\" : \"line %1\"\n}").arg(i); }

void BM_WICPreference(benchmark::State& state)
{
    QTemporaryDir dir = benchDir();
    const WICKeySet keys = WICKeySets::normal();
    WICPreference& store = WICPreference::preferenceWithDBPath(dir.path() + "/enc.data", keys.key, keys.iv, keys.salt);
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            store.setString(valueOf(i), keyOf(i));
            benchmark::DoNotOptimize(store.getStringWithKey(keyOf(i)));
        }
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}

// The store's frame without the cipher: open with the busy timeout, table test, statement(s), close.
SQLite::Database openPlain(const std::string& path)
{
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 60000);
    if (!db.tableExists("key_value"))
        db.exec("create table if not exists key_value(key char(64) not null, value text);");
    return db;
}

void plainSet(const std::string& path, const std::string& key, const std::string& value)
{
    SQLite::Database db = openPlain(path);
    db.exec("begin immediate;");
    SQLite::Statement update(db, "update key_value set value=? where key=?;");
    update.bind(1, value);
    update.bind(2, key);
    if (update.exec() == 0) {
        SQLite::Statement insert(db, "insert into key_value(key,value) values(?,?);");
        insert.bind(1, key);
        insert.bind(2, value);
        insert.exec();
    }
    db.exec("commit;");
}

std::string plainGet(const std::string& path, const std::string& key)
{
    SQLite::Database db = openPlain(path);
    SQLite::Statement select(db, "select key,value from key_value where key=?;");
    select.bind(1, key);
    return select.executeStep() ? select.getColumn("value").getString() : std::string();
}

void BM_PlainSQLite(benchmark::State& state)
{
    QTemporaryDir dir = benchDir();
    const std::string path = (dir.path() + "/plain.data").toStdString();
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            plainSet(path, keyOf(i).toStdString(), valueOf(i).toStdString());
            benchmark::DoNotOptimize(plainGet(path, keyOf(i).toStdString()));
        }
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}

}  // namespace

BENCHMARK(BM_PlainSQLite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WICPreference)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
