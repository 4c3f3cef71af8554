/*
 * Keeps per-path answer plans in answer-plans.json in the data folder, through readObjectFile and
 * writeObjectFile. The /dev/answer route and setAnswerPlan store a plan only after cleanPlan
 * reduces it to drop, holdMs and an optional times. DevService calls takeAnswerPlan once per
 * request, and that call counts down "times", dropping plans that run out or hold nothing.
 */
#include "AnswerPlans.h"

#include "DevService.h"
#include "StateFiles.h"

#include <algorithm>

namespace devservice {

namespace {

const QString kPlanFile = QStringLiteral("answer-plans.json");

// A plan as stored, or none for one that asks for nothing.
std::optional<QVariantMap> cleanPlan(const QVariantMap& plan)
{
    // A drop overrides a hold, which is then stored as 0. holdMs is clamped to 0..kMaxAnswerHold,
    // and times <= 0 clears the plan. For example, {"holdMs": 900000, "times": 2} is stored as
    // {"drop": false, "holdMs": 600000, "times": 2}.
    const bool drop = plan.value("drop").toBool();
    const qint64 hold = std::clamp<qint64>(plan.value("holdMs").toLongLong(), 0, kMaxAnswerHold.count());
    if (!drop && hold == 0)
        return std::nullopt;
    QVariantMap stored{{"drop", drop}, {"holdMs", drop ? 0 : hold}};
    if (plan.contains("times")) {
        const qint64 times = plan.value("times").toLongLong();
        if (times <= 0)
            return std::nullopt;
        stored.insert("times", times);
    }
    return stored;
}

HttpResponse answerPlanRoute(const Request& request)
{
    const QUrlQuery& query = request.http.query;
    const QString path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    HttpResponse response;
    if (!path.startsWith(u'/')) {
        response.status = 400;
        response.body = "path=/... is needed\n";
        return response;
    }
    QVariantMap plan;
    // Any value other than "0", even an empty "drop=", means drop. Absent keys stay out of the
    // plan, so a bare ?path=P clears that path's plan.
    if (query.hasQueryItem(QStringLiteral("drop")))
        plan.insert("drop", query.queryItemValue(QStringLiteral("drop")) != QLatin1String("0"));
    if (query.hasQueryItem(QStringLiteral("holdMs")))
        plan.insert("holdMs", query.queryItemValue(QStringLiteral("holdMs")).toLongLong());
    if (query.hasQueryItem(QStringLiteral("times")))
        plan.insert("times", query.queryItemValue(QStringLiteral("times")).toLongLong());
    const bool ok = setAnswerPlan(request.service.dataDir(), path, plan);
    response.status = ok ? 200 : 500;
    response.body = ok ? "ok\n" : "plan not saved\n";
    return response;
}

}  // namespace

std::optional<AnswerPlan> takeAnswerPlan(const QString& dataDir, const QString& path)
{
    QVariantMap plans = readObjectFile(dataDir, kPlanFile);
    const auto it = plans.constFind(path);
    if (it == plans.constEnd())
        return std::nullopt;
    // The stored plan is cleaned again on read; one that asks for nothing is removed and answers
    // none.
    const std::optional<QVariantMap> plan = cleanPlan(it.value().toMap());
    if (!plan) {
        plans.remove(path);
        writeObjectFile(dataDir, kPlanFile, plans);
        return std::nullopt;
    }
    // The file is rewritten only for counted plans; a plan without "times" serves every request
    // without a write. For example, times 2 is stored as 1 on the first use and removed on the
    // second.
    if (plan->contains("times")) {
        const qint64 left = plan->value("times").toLongLong() - 1;
        if (left > 0) {
            QVariantMap rest = *plan;
            rest.insert("times", left);
            plans.insert(path, rest);
        } else {
            plans.remove(path);
        }
        writeObjectFile(dataDir, kPlanFile, plans);
    }
    AnswerPlan answer;
    answer.drop = plan->value("drop").toBool();
    answer.hold = std::chrono::milliseconds(plan->value("holdMs").toLongLong());
    return answer;
}

bool setAnswerPlan(const QString& dataDir, const QString& path, const QVariantMap& plan)
{
    QVariantMap plans = readObjectFile(dataDir, kPlanFile);
    if (const std::optional<QVariantMap> stored = cleanPlan(plan))
        plans.insert(path, *stored);
    else
        plans.remove(path);
    return writeObjectFile(dataDir, kPlanFile, plans);
}

void registerAnswerPlanRoutes(DevService& service)
{
    service.rawRoute(QStringLiteral("/dev/answer"), answerPlanRoute);
}

}  // namespace devservice
