// A line-list reply of 5,000 lines: JSON text to line and group models (DecodeAndMap) against
// QJsonDocument parsing the same text alone (ParseOnly) and parsing it into dictionaries
// (ParseToVariant). Goal: DecodeAndMap within 3x of the parse.
#include "core/model/JsonMappers.h"
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"

#include <QJsonDocument>
#include <benchmark/benchmark.h>

namespace {

constexpr int kLines = 5000;

QByteArray replyText()
{
    static const QByteArray text = [] {
        QVariantList groups;
        for (int area = 1; area <= 3; ++area) {
            groups.append(QVariantMap{{"groupId", area}, {"groupName", QStringLiteral("区域 %1").arg(area)},
                                      {"privilege", area - 1}, {"parentId", 0}, {"isRankFirst", area - 1}});
            for (int r = 1; r <= 4; ++r)
                groups.append(QVariantMap{{"groupId", area * 100 + r}, {"groupName", QStringLiteral("地区 %1").arg(r)},
                                          {"iconUrl", QStringLiteral("https://cdn.velmo.example/g%1.png").arg(r)},
                                          {"privilege", area - 1}, {"parentId", area}});
        }
        QVariantList lines;
        for (int i = 0; i < kLines; ++i) {
            const int groupId = (i % 3 + 1) * 100 + i % 4 + 1;
            QVariantMap line{
                {"host", QStringLiteral("node-%1.lines.velmo.example").arg(i)},
                {"port", 443 + i % 3},
                {"provider", "TOBREL"},
                {"lineName", QVariantList{QVariantMap{{"language", "zh_cn"}, {"name", QStringLiteral("线路 %1").arg(i)}},
                                          QVariantMap{{"language", "en"}, {"name", QStringLiteral("Line %1").arg(i)}},
                                          QVariantMap{{"language", "zh_tw"}, {"name", QStringLiteral("線路 %1").arg(i)}}}},
                {"desc", QStringLiteral("线路说明 %1").arg(i)},
                {"groupId", groupId},
                {"mode", i % 2},
                {"abroad", 1},
                {"delay", i % 20},
                {"signal", 1 + i % 3},
                {"auto", 1 + (i % 10 == 0)},
                {"rank", i % 5},
                {"weight", 1.0 + (i % 4) * 0.5},
                {"status", 1},
                {"updateTime", 1700000000000LL + i},
                {"ruleUrl", "https://rules.velmo.example/app.conf"},
                {"defaultRuleUrl", "https://rules.velmo.example/global.conf"}};
            if (i % 50 == 49)
                line.insert("os", "WIN");
            lines.append(line);
        }
        return json::write(QVariantMap{{"status", 1}, {"msg", ""}, {"fields", QVariantMap{{"lines", lines}, {"groups", groups}}}},
                           false);
    }();
    return text;
}

void ParseOnly(benchmark::State& state)
{
    const QByteArray text = replyText();
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(ParseOnly)->Unit(benchmark::kMillisecond);

void ParseToVariant(benchmark::State& state)
{
    const QByteArray text = replyText();
    for (auto _ : state) {
        QVariant value = QJsonDocument::fromJson(text).toVariant();
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(ParseToVariant)->Unit(benchmark::kMillisecond);

void DecodeAndMap(benchmark::State& state)
{
    const QByteArray text = replyText();
    for (auto _ : state) {
        const QVariantMap fields = json::parse(text).toMap().value(QStringLiteral("fields")).toMap();
        auto lines = WISDServerLineInfo::dictToInfoArrayWithFields(fields, QStringLiteral("lines"));
        auto groups = WISDLineGroup::dictToInfoArrayWithFields(fields, QStringLiteral("groups"));
        if (lines.size() != kLines - kLines / 50 || groups.size() != 15)
            state.SkipWithError("unexpected line or group count");
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(groups);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(DecodeAndMap)->Unit(benchmark::kMillisecond);

// The two halves of DecodeAndMap on their own, to see where its time goes.
void DecodeOnly(benchmark::State& state)
{
    const QByteArray text = replyText();
    for (auto _ : state) {
        QVariant value = json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(DecodeOnly)->Unit(benchmark::kMillisecond);

void MapOnly(benchmark::State& state)
{
    const QVariantMap fields = json::parse(replyText()).toMap().value(QStringLiteral("fields")).toMap();
    for (auto _ : state) {
        auto lines = WISDServerLineInfo::dictToInfoArrayWithFields(fields, QStringLiteral("lines"));
        auto groups = WISDLineGroup::dictToInfoArrayWithFields(fields, QStringLiteral("groups"));
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(MapOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
