// Costs of the analytics library's record path: what the caller's thread pays to hand a record
// to the library, what storing 10,000 records costs (below the queue's cap and at it) against the
// same inserts on bare SQLite.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZAJSONUtil.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

constexpr int kEvents = 10000;

QVariantMap sampleRecord(int n)
{
    const QVariantMap properties{
        {QStringLiteral("$app_version"), QStringLiteral("1.0.0")},
        {QStringLiteral("$device_id"), QStringLiteral("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F")},
        {QStringLiteral("$lib"), QStringLiteral("Mac")},
        {QStringLiteral("$lib_version"), QStringLiteral("1.0.4")},
        {QStringLiteral("$manufacturer"), QStringLiteral("Apple")},
        {QStringLiteral("$model"), QStringLiteral("Linux,x86_64")},
        {QStringLiteral("$os"), QStringLiteral("Mac")},
        {QStringLiteral("$os_version"), QStringLiteral("15.0")},
        {QStringLiteral("$screen_height"), 1080},
        {QStringLiteral("$screen_width"), 1920},
        {QStringLiteral("$network_type"), QStringLiteral("WIFI")},
        {QStringLiteral("$wifi"), true},
        {QStringLiteral("$is_first_day"), false},
        {QStringLiteral("line_name"), QString::fromUtf8("香港 03")},
        {QStringLiteral("duration"), 2.5},
    };
    return {
        {QStringLiteral("event"), QStringLiteral("connect_result")},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("distinct_id"), QStringLiteral("10086")},
        {QStringLiteral("time"), qint64(1714539845123) + n},
        {QStringLiteral("type"), QStringLiteral("track")},
        {QStringLiteral("lib"), QVariantMap{{QStringLiteral("$lib_method"), QStringLiteral("code")},
                                            {QStringLiteral("$lib"), QStringLiteral("Mac")},
                                            {QStringLiteral("$lib_version"), QStringLiteral("1.0.4")},
                                            {QStringLiteral("$app_version"), QStringLiteral("1.0.0")}}},
        {QStringLiteral("_track_id"), quint64(3000000000u) + quint64(n)},
    };
}

// The caller's share of recording an event through the library's own entry point: the name and
// property checks and the hand-over to the serial queue, which builds and stores the record later.
// Uploads are switched off (no network type is allowed), so the queue only stores.
void BM_RecordOnCallerThread(benchmark::State& state)
{
    QTemporaryDir home;
    qputenv("VELMO_HOME", home.path().toLocal8Bit());
    CorvantisAnalyticsSDK sdk(QStringLiteral("http://127.0.0.1:1/za?project=bench"), {}, CorvantisAnalyticsDebugOff);
    sdk.setFlushNetworkPolicy(0);
    sdk.registerSuperProperties({{QStringLiteral("is_vip"), 0},
                                 {QStringLiteral("edition"), QStringLiteral("MINOR")},
                                 {QStringLiteral("lang"), QStringLiteral("zh-Hans")}});
    const QVariantMap properties{
        {QStringLiteral("line_name"), QString::fromUtf8("香港 03")},
        {QStringLiteral("line_id"), 1042},
        {QStringLiteral("protocol"), QStringLiteral("udp")},
        {QStringLiteral("result"), true},
        {QStringLiteral("duration"), 2.5},
        {QStringLiteral("error_code"), 0},
    };
    sdk.serialQueue().drain();
    for (auto _ : state)
        sdk.trackWithProperties(QStringLiteral("connect_result"), properties);
    sdk.serialQueue().drain();
    sdk.deleteAll();
}
BENCHMARK(BM_RecordOnCallerThread)->Iterations(kEvents)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// 10,000 records stored through the queue: encoding, the cached insert and the count upkeep.
void BM_Store10000_Queue(benchmark::State& state)
{
    std::vector<QVariantMap> records;
    for (int i = 0; i < kEvents; ++i)
        records.push_back(sampleRecord(i));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto queue = ZAMessageQueueBySqlite::initWithFilePath(dir.filePath(QStringLiteral("q.plist")),
                                                              [] { return quint64(kEvents); });
        state.ResumeTiming();
        for (const QVariantMap& r : records)
            queue->addObejct(r, QStringLiteral("Post"));
        state.PauseTiming();
        if (queue->count() != kEvents)
            state.SkipWithError("not every record was stored");
        queue.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Store10000_Queue)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The same 10,000 records stored into a queue that is already at its cap of 10,000, so that every
// hundredth insert first drops the oldest hundred. Compare per item with BM_Store10000_Queue.
void BM_Store10000_AtCap(benchmark::State& state)
{
    std::vector<QVariantMap> records;
    for (int i = 0; i < kEvents; ++i)
        records.push_back(sampleRecord(i));
    auto open = [](const QString& path) {
        return ZAMessageQueueBySqlite::initWithFilePath(path, [] { return quint64(kEvents); });
    };
    QTemporaryDir fullDir;
    const QString full = fullDir.filePath(QStringLiteral("full.plist"));
    {
        auto queue = open(full);
        for (const QVariantMap& r : records)
            queue->addObejct(r, QStringLiteral("Post"));
    }  // closing folds the write-ahead log into the file
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("q.plist"));
        QFile::copy(full, path);
        auto queue = open(path);
        if (!queue || queue->count() != kEvents)
            state.SkipWithError("the queue did not start at its cap");
        state.ResumeTiming();
        for (const QVariantMap& r : records)
            queue->addObejct(r, QStringLiteral("Post"));
        state.PauseTiming();
        if (queue->count() <= kEvents - 100 || queue->count() > kEvents)
            state.SkipWithError("the queue left its cap");
        queue.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Store10000_AtCap)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The same 10,000 rows (type and the already encoded JSON text) inserted with one prepared
// statement on a bare connection in the same journal mode.
void BM_Store10000_PlainSQLite(benchmark::State& state)
{
    ZAJSONUtil json;
    std::vector<QByteArray> texts;
    for (int i = 0; i < kEvents; ++i)
        texts.push_back(json.JSONSerializeObject(sampleRecord(i)));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        sqlite3* db = nullptr;
        sqlite3_open(QDir(dir.path()).filePath(QStringLiteral("plain.db")).toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "create table if not exists dataCache (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT, content TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO dataCache(type, content) values(?, ?)", -1, &insert, nullptr);
        state.ResumeTiming();
        for (const QByteArray& t : texts) {
            sqlite3_bind_text(insert, 1, "Post", 4, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            sqlite3_reset(insert);
        }
        state.PauseTiming();
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Store10000_PlainSQLite)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
