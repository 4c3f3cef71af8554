#pragma once
// The one object through which the client asks for its tunnel extension to be activated and
// whether it is activated and enabled. It shows nothing: each operation answers YES or NO through
// its completion, on the main thread, and the caller decides whether to open the guide window.
#include "platform/sysext/SystemExtensions.h"

#include <QString>
#include <functional>
#include <optional>

class SystemExtensionManager : public platform::sysext::RequestDelegate {
    Q_OBJECT
public:
    using RequestError = platform::sysext::RequestError;
    using LoadCompletion = std::function<void(bool success, const std::optional<RequestError>& error)>;
    using StatusCompletion = std::function<void(bool enabled)>;

    // The tunnel extension every caller names.
    static const QString kTunnelExtensionIdentifier;  // "cc.holvane.major.tunnel2"
    static constexpr char kEnabledText[] = "activated enabled";

    static SystemExtensionManager& sharedManager();
    // A manager of its own (tests); the app uses sharedManager().
    SystemExtensionManager() = default;

    // Submits an activation request and returns at once. The completion runs later, at most
    // once, from the request's first report; a later request takes the place of one whose caller
    // has not been answered yet, so that caller never is.
    void loadSystemExtensionWithIdentifier(const QString& identifier, LoadCompletion completion);

    // Runs the listing tool (settings: sysext/listTool) with the one argument "list" and answers
    // whether its whole output names the identifier and also reads "activated enabled" (two
    // separate tests: the entry that reads it may be another's). Output that is not UTF-8, or a
    // tool that cannot start, answers NO. Returns at once.
    void checkExtensionStatus(const QString& identifier, StatusCompletion completion);

    QString currentExtensionID() const { return m_currentExtensionID; }
    bool hasLoadCompletion() const { return static_cast<bool>(m_loadCompletion); }
    // Where the listing tool is looked for.
    static QString listToolPath();
    // The answer for one listing.
    static bool listsEnabled(const QByteArray& output, const QString& identifier);

    // Request reports.
    ReplacementAction actionForReplacingExtension(const platform::sysext::ActivationRequest& request,
                                                  const platform::sysext::ExtensionEntry& existing,
                                                  const platform::sysext::ExtensionEntry& replacement) override;
    void requestNeedsUserApproval(const platform::sysext::ActivationRequest& request) override;
    void requestDidFinishWithResult(const platform::sysext::ActivationRequest& request, int result) override;
    void requestDidFailWithError(const platform::sysext::ActivationRequest& request, const RequestError& error) override;

private:
    void answerLoad(bool success, const std::optional<RequestError>& error);

    LoadCompletion m_loadCompletion;
    StatusCompletion m_statusCompletion;
    QString m_currentExtensionID;
};
