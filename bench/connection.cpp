// A fetched line list of 5,000 lines, split as the client splits it: mapping, grouping and storing
// off the main thread (OffMain), and the main thread's share (Apply: lists put in place, the choice
// re-linked, the default choice, the rule-file names checked). FetchedList runs both halves of
// each reply in one run and reports main_share = main / off-main. Goal: main_share <= 0.1.
// The store lives in memory (/dev/shm) unless VELMO_BENCH_DIR names a folder.
#include "connection/LineGrouping.h"
#include "connection/LineViewModel.h"
#include "connection/RuleManager.h"
#include "core/crypto/WICKeySets.h"
#include "core/store/CacheManager.h"
#include "core/store/WICPreference.h"
#include "core/store/WIShareData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

// Size of the fetched list; Stage picks the line at kLines - 2 as the choice, so it must stay at
// least 2.
constexpr int kLines = 5000;

QVariantMap replyFields()
{
    QVariantList groups;
    for (int area = 1; area <= 3; ++area) {
        groups.append(QVariantMap{{"groupId", area}, {"groupName", QStringLiteral("区域 %1").arg(area)}, {"parentId", 0},
                                  {"privilege", 1}});
        for (int r = 1; r <= 4; ++r)
            groups.append(QVariantMap{{"groupId", area * 100 + r},
                                      {"groupName", r == 4 && area == 2 ? QStringLiteral("游戏加速")
                                                                        : QStringLiteral("地区 %1").arg(r)},
                                      {"iconUrl", QStringLiteral("https://cdn.velmo.example/g%1.png").arg(r)},
                                      {"privilege", 1}, {"parentId", area}});
    }
    QVariantList lines;
    for (int i = 0; i < kLines; ++i) {
        const int area = i % 3 + 1;
        lines.append(QVariantMap{
            {"host", QStringLiteral("node-%1.lines.velmo.example").arg(i)},
            {"port", 443 + i % 3},
            {"provider", "TOBREL"},
            {"lineName", QVariantList{QVariantMap{{"language", "zh_cn"}, {"name", QStringLiteral("线路 %1").arg(i)}},
                                      QVariantMap{{"language", "en"}, {"name", QStringLiteral("Line %1").arg(i)}}}},
            {"groupId", area * 100 + i % 4 + 1},
            {"mode", area == 1 ? 0 : 1},
            {"abroad", 0},
            {"delay", i % 20},
            {"auto", 1 + (i % 10 == 0)},
            {"weight", 1.0 + (i % 4) * 0.5},
            {"status", 1},
            {"ruleUrl", "https://rules.velmo.example/app.conf"},
            {"defaultRuleUrl", "https://rules.velmo.example/global.conf"}});
    }
    return {{"lines", lines}, {"groups", groups}};
}

// The folder for the store: VELMO_BENCH_DIR when set, else /dev/shm when writable, else empty,
// which Stage reads as the system temp folder.
QString benchBase()
{
    QString base = qEnvironmentVariable("VELMO_BENCH_DIR");
    if (base.isEmpty() && QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        base = QStringLiteral("/dev/shm");
    return base;
}

// One store, cache, current-line state, rule manager and line view model for the whole run.
struct Stage {
    // Members are built in declaration order, so dir must stay first: store's database path lies
    // inside it, and cache, shareData and rules each take members declared above them.
    QTemporaryDir dir{(benchBase().isEmpty() ? QDir::tempPath() : benchBase()) + "/velmo-bench-XXXXXX"};
    WICPreference& store;
    CacheManager cache;
    WIShareData shareData;
    RuleManager rules;
    std::unique_ptr<LineViewModel> vm;
    // Built once and fed to every prepareReply, so each benchmark times the same reply.
    const QVariantMap fields = replyFields();

    Stage()
        : store(WICPreference::preferenceWithDBPath(dir.path() + "/lines.data", WICKeySets::normal().key,
                                                    WICKeySets::normal().iv, WICKeySets::normal().salt)),
          cache(store), shareData([this]() -> WICPreference& { return store; }), rules(cache, shareData)
    {
        shareData.setGroupId(QStringLiteral("group.cc.holvane.major.targetvpn"));
        // The rule files are known: a list naming them downloads nothing.
        store.setDict(QVariantMap{{"app.conf", "app.conf"}, {"global.conf", "global.conf"}}, CacheManager::kNameMapKey);
        // The view model is made only after the rule-file names are stored, and then it and the
        // rule manager are linked to each other.
        vm = std::make_unique<LineViewModel>(cache, shareData);
        vm->setRuleManager(&rules);
        rules.setLineViewModel(vm.get());
        // The first tunnel callback calls its block at once with a fixed value and the second does
        // nothing, so no real tunnel is involved.
        vm->setTunnel({[](std::function<void(qint32)> block) { block(3024); }, [] {}});
        // A chosen ordinary line far down the list, and a game line: both are re-linked every time.
        LineViewModel::PreparedReply first = LineViewModel::prepareReply(fields, cache, shareData);
        // A first reply is applied so that serverLines and vipGameGroup hold models to choose
        // from; the first game group must have at least one line, or first() has nothing to take.
        vm->applyReply(std::move(first));
        vm->setCurrentLine(vm->serverLines().at(kLines - 2));
        vm->setCurrentGameLine(modelsOf<WISDServerLineInfo>(vm->vipGameGroup().first()->lines).first());
    }
};

Stage& stage()
{
    // Built on first use by whichever benchmark runs first, after main has set VELMO_HOME and made
    // the application object, and shared by all of them, so Apply and FetchedList keep re-applying
    // onto the same view model.
    static Stage s;
    return s;
}

void OffMain(benchmark::State& state)
{
    Stage& s = stage();
    for (auto _ : state) {
        LineViewModel::PreparedReply prepared = LineViewModel::prepareReply(s.fields, s.cache, s.shareData);
        benchmark::DoNotOptimize(prepared);
    }
}
BENCHMARK(OffMain)->Unit(benchmark::kMillisecond);

void GroupOnly(benchmark::State& state)
{
    Stage& s = stage();
    // Lines and groups are mapped once outside the loop, so only LineGrouping::group is timed.
    const LineList lines = WISDServerLineInfo::dictToInfoArrayWithFields(s.fields, "lines");
    const GroupList groups = WISDLineGroup::dictToInfoArrayWithFields(s.fields, "groups");
    for (auto _ : state) {
        GroupedLines grouped = LineGrouping::group(lines, groups);
        benchmark::DoNotOptimize(grouped);
    }
}
BENCHMARK(GroupOnly)->Unit(benchmark::kMillisecond);

void Apply(benchmark::State& state)
{
    Stage& s = stage();
    for (auto _ : state) {
        // Preparation runs with the timer paused, so only applyReply counts.
        state.PauseTiming();
        LineViewModel::PreparedReply prepared = LineViewModel::prepareReply(s.fields, s.cache, s.shareData);
        state.ResumeTiming();
        s.vm->applyReply(std::move(prepared));
    }
    // Checked once after all iterations: the chosen line must still be set and not auto-select,
    // and a game line must be set, which shows the choice followed each new reply.
    if (!s.vm->currentLine() || s.vm->currentLine()->autoSelect || !s.vm->currentGameLine())
        state.SkipWithError("the choice was not re-linked");
}
BENCHMARK(Apply)->Unit(benchmark::kMillisecond);

// Both halves of each reply, timed in the same run.
void FetchedList(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Stage& s = stage();
    double offMain = 0;
    double onMain = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        LineViewModel::PreparedReply prepared = LineViewModel::prepareReply(s.fields, s.cache, s.shareData);
        const auto t1 = Clock::now();
        s.vm->applyReply(std::move(prepared));
        const auto t2 = Clock::now();
        offMain += std::chrono::duration<double, std::milli>(t1 - t0).count();
        onMain += std::chrono::duration<double, std::milli>(t2 - t1).count();
        // Manual time is the sum of both halves, so the reported time per iteration equals
        // off_main_ms + main_ms.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double n = double(state.iterations());
    state.counters["off_main_ms"] = offMain / n;
    state.counters["main_ms"] = onMain / n;
    // Ratio of totals, the same as of averages: off-main 40 ms and main 3 ms per reply give 0.075,
    // within the 0.1 goal; zero off-main time reports 0 rather than dividing.
    state.counters["main_share"] = offMain > 0 ? onMain / offMain : 0;
}
BENCHMARK(FetchedList)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // VELMO_HOME is set before the application object and before stage() first builds the store.
    QTemporaryDir home;
    qputenv("VELMO_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
