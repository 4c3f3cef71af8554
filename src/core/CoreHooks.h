#pragma once
// Calls that core makes into subsystems above it. Core never includes their headers: each
// owner fills its slots when the app starts, tests fill them with recorders, and an empty slot
// does nothing. Slots are filled and called on the main thread.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <utility>

struct CoreHooks {
    using StatusCompletion = std::function<void(bool success, int status, const QString& msg)>;
    using OrdersCompletion = std::function<void(bool success, int status, const QString& msg, bool hasMore)>;

    static CoreHooks& shared();

    // Line list state (connection).
    std::function<void()> clearLine;
    std::function<void(StatusCompletion completion)> getAuthorityInfo;          // completion may be empty
    std::function<void(bool shouldRequest)> getServerLine;
    std::function<void()> removeAuthInfo;
    std::function<QVariant()> currentLine;      // ModelPtr of the selected line, or none
    std::function<QVariant()> currentGameLine;
    std::function<QVariant()> currentGroup;
    std::function<QVariantList()> allFreeLineList;
    std::function<QVariantList()> allVipLineList;

    // Prompt boxes and in-app links (prompts).
    std::function<void(const QString& message)> offlineAlertViewWithMessage;
    std::function<void()> showActivateAd;
    std::function<void(const QString& url)> skipInAppWithUrl;
    // The rate-the-app card: good review, complain, closed without a choice.
    std::function<void(std::function<void()> good, std::function<void()> complain, std::function<void()> close)>
        showEvaluationGuide;
    // Empties the message centre's system and personal lists.
    std::function<void()> clearMessageLists;

    // Store (orders and subscription).
    std::function<void(OrdersCompletion completion)> getFirstPageOrders;
    std::function<QVariantList()> orderArray;  // ModelPtr of OrderInfo
    std::function<void(StatusCompletion completion)> querySubscription;  // completion may be empty

    // Analytics (app event catalogue): timing and result of a sign-in (type 0) or registration (type 1) request.
    std::function<void(int type, const QString& result, const QString& msg, double consumedTime, int responseCount)>
        recordApiRequest;
    // Analytics sign-in of the account service's current user, and the price-test event.
    std::function<void()> corvantisAnalyticsLoginUserVM;
    std::function<void()> recordABTestInfo;
    // A prompt box was shown (no message) or one of its buttons used (the button's text).
    std::function<void(const QString& title, const std::optional<QString>& msg)> recordAlertPopView;
    // One event with exactly these properties.
    std::function<void(const QString& eventId, const QVariantMap& desc)> recordEventWithEventId;

    // Recomputes the ad audience tag (client configuration).
    std::function<void()> updateAdTag;

    // Runs a slot when it is filled.
    template <class Fn, class... Args>
    static void call(const Fn& slot, Args&&... args)
    {
        if (slot)
            slot(std::forward<Args>(args)...);
    }
};
