// Activation of the tunnel extension and the status check over the listing tool.
#include "ExtensionTestSupport.h"

using namespace extensiontest;
using testsupport::waitUntil;

namespace {

// Records every call of a load completion. The completion captures this, so the LoadAnswers must
// stay alive while the manager may still call it.
struct LoadAnswers {
    struct Answer {
        bool success;
        std::optional<int> code;
    };
    std::vector<Answer> answers;
    SystemExtensionManager::LoadCompletion completion()
    {
        return [this](bool success, const std::optional<platform::sysext::RequestError>& error) {
            // A missing error is recorded as no code, which is how approval-needed is told apart
            // from a failure.
            answers.push_back({success, error ? std::optional<int>(error->code) : std::nullopt});
        };
    }
};

// The status check's answer, waited for.
std::optional<bool> check(SystemExtensionManager& manager)
{
    std::optional<bool> answer;
    int calls = 0;
    manager.checkExtensionStatus(kId, [&](bool enabled) {
        ++calls;
        answer = enabled;
    });
    // The callback must not have run before checkExtensionStatus returns.
    EXPECT_EQ(calls, 0) << "the answer comes later, never inline";
    EXPECT_TRUE(waitUntil([&] { return calls > 0; }));
    checksSettled(manager);
    // After the checks settle, a second answer for the same check would show here as 2 calls.
    EXPECT_EQ(calls, 1);
    return answer;
}

}  // namespace

// The check answers true only when our identifier is listed and some line is enabled, even a
// different one. A listing that is not UTF-8 as a whole answers false.
TEST(SystemExtensionStatus, AnswersFromTheWholeListingOfTheTool)
{
    const QByteArray ours = kId.toUtf8();
    struct Case {
        const char* what;
        QByteArray listing;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"ours enabled", ours + "\t[activated enabled]\n", true},
        {"ours waiting, another enabled: the two tests need not hit one line",
         "com.example.other\t[activated enabled]\n" + ours + "\t[activated waiting for user]\n", true},
        {"ours waiting, nothing enabled", ours + "\t[activated waiting for user]\n", false},
        {"another enabled, ours not listed", "com.example.other\t[activated enabled]\n", false},
        {"nothing listed", "", false},
        {"not UTF-8", ours + "\t[activated enabled]\n\xff\xfe\n", false},
    };
    Tools tools;
    SystemExtensionManager manager;
    for (const Case& c : cases) {
        tools.script(c.listing);
        EXPECT_EQ(check(manager), c.enabled) << c.what;
    }
    EXPECT_EQ(tools.runs(), int(cases.size())) << "one run of the tool per check";

    // A tool that cannot start answers false rather than leaving the caller without an answer.
    tools.missingTool();
    EXPECT_EQ(check(manager), false) << "a tool that cannot start";
}

TEST(SystemExtensionStatus, ChecksRunSideBySideAndEachAnswersItsOwnCaller)
{
    Tools tools;
    tools.script(kId.toUtf8() + "\t[activated enabled]\n");
    SystemExtensionManager manager;
    int first = 0, second = 0;
    // Counting 1 for true and 100 for false shows both a wrong answer and a doubled call in one
    // number.
    manager.checkExtensionStatus(kId, [&](bool enabled) { first += enabled ? 1 : 100; });
    manager.checkExtensionStatus(kId, [&](bool enabled) { second += enabled ? 1 : 100; });
    ASSERT_TRUE(checksSettled(manager));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(SystemExtensionActivation, ApprovalNeededAnswersNoOnceAndTheLaterFinishCallsNothing)
{
    Tools tools;
    tools.realTool();
    SystemExtensionManager manager;
    LoadAnswers load;
    manager.loadSystemExtensionWithIdentifier(kId, load.completion());
    // The identifier is stored before the request answers.
    EXPECT_EQ(manager.currentExtensionID(), kId);
    EXPECT_TRUE(load.answers.empty()) << "the request answers later";
    ASSERT_TRUE(waitUntil([&] { return !load.answers.empty(); }));
    EXPECT_FALSE(load.answers[0].success);
    EXPECT_EQ(load.answers[0].code, std::nullopt) << "approval needed is no error";
    // The request answered NO without an error, and the listing shows the extension not enabled.
    EXPECT_EQ(check(manager), false) << "waiting for the user";

    // The user allows it: the same request finishes, and only the listing tells.
    ASSERT_TRUE(platform::sysext::ExtensionManager::shared().approve(kId));
    drainMain();
    // The finish after approval answers nobody, because the completion was used up by the first
    // answer.
    EXPECT_EQ(load.answers.size(), 1u);
    EXPECT_EQ(check(manager), true);

    // Allowed already: the next request answers YES.
    LoadAnswers again;
    manager.loadSystemExtensionWithIdentifier(kId, again.completion());
    ASSERT_TRUE(waitUntil([&] { return !again.answers.empty(); }));
    EXPECT_TRUE(again.answers[0].success);
}

TEST(SystemExtensionActivation, TwoQuickRequestsLeaveTheFirstCallerUnanswered)
{
    Tools tools;
    tools.realTool();
    SystemExtensionManager manager;
    LoadAnswers first, second;
    manager.loadSystemExtensionWithIdentifier(kId, first.completion());
    // The second request replaces the stored completion. The first report answers the second
    // caller with NO, and the later finish answers no one.
    manager.loadSystemExtensionWithIdentifier(kId, second.completion());
    ASSERT_TRUE(waitUntil([&] { return !second.answers.empty(); }));
    drainMain();
    ASSERT_TRUE(platform::sysext::ExtensionManager::shared().approve(kId));
    drainMain();
    EXPECT_TRUE(first.answers.empty());
    ASSERT_EQ(second.answers.size(), 1u) << "the first report answers the second caller, no other does";
    EXPECT_FALSE(second.answers[0].success);
}

TEST(SystemExtensionActivation, EveryFinishAnswersYesAndEveryFailureNoWithItsError)
{
    Tools tools;
    tools.realTool();
    // The request is built directly, so each case feeds its report to the manager by hand.
    const auto request = platform::sysext::ActivationRequest::activationRequest(kId, nullptr);
    struct Case {
        const char* what;
        std::function<void(SystemExtensionManager&)> report;
        bool success;
        std::optional<int> code;
    };
    const std::vector<Case> cases{
        {"finished now", [&](SystemExtensionManager& m) { m.requestDidFinishWithResult(*request, 0); }, true, std::nullopt},
        {"finishes after a restart", [&](SystemExtensionManager& m) { m.requestDidFinishWithResult(*request, 1); }, true,
         std::nullopt},
        {"superseded", [&](SystemExtensionManager& m) { m.requestDidFailWithError(*request, {12, "superseded"}); }, false, 12},
        {"missing", [&](SystemExtensionManager& m) { m.requestDidFailWithError(*request, {4, "missing"}); }, false, 4},
    };
    for (const Case& c : cases) {
        SystemExtensionManager manager;
        LoadAnswers load;
        manager.loadSystemExtensionWithIdentifier(kId, load.completion());
        c.report(manager);
        drainMain();  // the layer's own report of the request finds no completion
        ASSERT_EQ(load.answers.size(), 1u) << c.what;
        EXPECT_EQ(load.answers[0].success, c.success) << c.what;
        EXPECT_EQ(load.answers[0].code, c.code) << c.what;
        // The stored completion is cleared once it answers.
        EXPECT_FALSE(manager.hasLoadCompletion()) << c.what;
    }

    // Any other build of the extension is replaced, and that alone answers nobody.
    SystemExtensionManager manager;
    LoadAnswers load;
    manager.loadSystemExtensionWithIdentifier(kId, load.completion());
    // Answering the replacement question returns Replace but leaves the completion stored and
    // uncalled.
    EXPECT_EQ(manager.actionForReplacingExtension(*request, {}, {}),
              platform::sysext::RequestDelegate::ReplacementAction::Replace);
    EXPECT_TRUE(load.answers.empty());
    EXPECT_TRUE(manager.hasLoadCompletion());
    drainMain();
}
