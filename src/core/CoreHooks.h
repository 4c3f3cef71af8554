#pragma once
// Calls that core makes into subsystems above it. Core never includes their headers: each
// owner fills its slots in its installHooks() when the app starts, tests fill them with
// recorders, and an empty slot does nothing. Slots are filled and called on the main thread.
// Core calls core directly, never through a slot.
#include "platform/HookSlot.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class OrderInfo;
class WISDLineGroup;
class WISDServerLineInfo;

struct CoreHooks {
    template <class Signature>
    using Slot = platform::HookSlot<Signature>;
    using StatusCompletion = std::function<void(bool success, int status, const QString& msg)>;
    using OrdersCompletion = std::function<void(bool success, int status, const QString& msg, bool isLastPage)>;
    using LinePtr = std::shared_ptr<WISDServerLineInfo>;
    using LineList = QList<LinePtr>;
    using GroupPtr = std::shared_ptr<WISDLineGroup>;
    using OrderList = QList<std::shared_ptr<OrderInfo>>;

    static CoreHooks& shared();

    // Line list state (connection).
    Slot<void()> clearLine{"clearLine"};
    Slot<void(StatusCompletion completion)> getAuthorityInfo{"getAuthorityInfo"};  // completion may be empty
    Slot<void(bool shouldRequest)> getServerLine{"getServerLine"};
    Slot<void()> removeAuthInfo{"removeAuthInfo"};
    Slot<LinePtr()> currentLine{"currentLine"};  // the selected line, or none
    Slot<LinePtr()> currentGameLine{"currentGameLine"};
    Slot<GroupPtr()> currentGroup{"currentGroup"};
    Slot<LineList()> allFreeLineList{"allFreeLineList"};
    Slot<LineList()> allVipLineList{"allVipLineList"};

    // Prompt boxes and in-app links (prompts).
    Slot<void(const QString& message)> offlineAlertViewWithMessage{"offlineAlertViewWithMessage"};
    Slot<void()> showActivateAd{"showActivateAd"};
    Slot<void(const QString& url)> skipInAppWithUrl{"skipInAppWithUrl"};
    // The rate-the-app card: good review, complain, closed without a choice.
    Slot<void(std::function<void()> good, std::function<void()> complain, std::function<void()> close)>
        showEvaluationGuide{"showEvaluationGuide"};
    // Empties the message centre's system and personal lists.
    Slot<void()> clearMessageLists{"clearMessageLists"};

    // Store (orders and subscription).
    Slot<void(OrdersCompletion completion)> getFirstPageOrders{"getFirstPageOrders"};
    Slot<OrderList()> orderArray{"orderArray"};
    Slot<void(StatusCompletion completion)> querySubscription{"querySubscription"};  // completion may be empty

    // Analytics (app event catalogue): timing and result of a sign-in (type 0) or registration (type 1) request.
    Slot<void(int type, const QString& result, const QString& msg, double consumedTime, int responseCount)>
        recordApiRequest{"recordApiRequest"};
    // Analytics sign-in of the account service's current user, and the price-test event.
    Slot<void()> corvantisAnalyticsLoginUserVM{"corvantisAnalyticsLoginUserVM"};
    Slot<void()> recordABTestInfo{"recordABTestInfo"};
    // A prompt box was shown (no message) or one of its buttons used (the button's text).
    Slot<void(const QString& title, const std::optional<QString>& msg)> recordAlertPopView{"recordAlertPopView"};
    // One event with exactly these properties.
    Slot<void(const QString& eventId, const QVariantMap& desc)> recordEventWithEventId{"recordEventWithEventId"};
};
