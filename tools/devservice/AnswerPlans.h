#pragma once
// A slow or lost service on purpose: DATA/answer-plans.json names, per request path, how the
// next requests to it are answered. {"holdMs": N} sends the answer N ms late; {"drop": true}
// closes the connection without an answer. "times": K lets the plan serve K requests and then
// drops it; without "times" it serves every request until it is cleared. The request is handled
// and logged on arrival either way: only its answer is late or lost.
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <optional>

namespace devservice {

class DevService;

struct AnswerPlan {
    std::chrono::milliseconds hold{0};
    bool drop = false;
};

// The longest hold a plan may ask for.
inline constexpr std::chrono::milliseconds kMaxAnswerHold{600000};

// The plan for this request to path, one use of it counted; none when the path has no plan.
std::optional<AnswerPlan> takeAnswerPlan(const QString& dataDir, const QString& path);
// Sets the plan of path ({"holdMs", "drop", "times"}); an empty plan clears it.
bool setAnswerPlan(const QString& dataDir, const QString& path, const QVariantMap& plan);

// /dev/answer?path=P&holdMs=N[&times=K], /dev/answer?path=P&drop=1[&times=K]; neither clears.
void registerAnswerPlanRoutes(DevService& service);

}  // namespace devservice
