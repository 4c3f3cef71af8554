/*
 * Activates the tunnel extension and checks whether it is enabled, answering each caller through a
 * completion. An activation stores its completion and hands the platform's extension manager a
 * request whose delegate is this object. The request's reports reach the overrides, and the three
 * that end a request pass through answerLoad, which takes the stored completion out before calling
 * it. A status check is separate: it runs the listing tool as a child process and answers from
 * what the tool printed.
 */
#include "connection/SystemExtensionManager.h"

#include "platform/Dispatch.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QProcess>
#include <QStringDecoder>
#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcExtension, "velmo.extension")
}

using platform::sysext::ActivationRequest;
using platform::sysext::ExtensionEntry;

const QString SystemExtensionManager::kTunnelExtensionIdentifier = QStringLiteral("cc.holvane.major.tunnel2");

SystemExtensionManager& SystemExtensionManager::sharedManager()
{
    static SystemExtensionManager* manager = new SystemExtensionManager;  // lives as long as the process
    return *manager;
}

QString SystemExtensionManager::listToolPath()
{
    // absoluteFilePath resolves a relative value from the settings against the executable's
    // directory and returns an absolute one unchanged.
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(platform::settings::text(platform::settings::Key::ExtensionListTool));
}

bool SystemExtensionManager::listsEnabled(const QByteArray& output, const QString& identifier)
{
    // Decoding is strict: any byte sequence that is not valid UTF-8 sets the decoder's error, and
    // the answer is NO without searching the text.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(output);
    if (decoder.hasError())
        return false;
    // Example: output that names the identifier on one line and reads "activated enabled" on
    // another answers YES, because each contains test scans the whole text.
    return text.contains(identifier) && text.contains(QLatin1String(kEnabledText));
}

void SystemExtensionManager::loadSystemExtensionWithIdentifier(const QString& identifier, LoadCompletion completion)
{
    m_loadCompletion = std::move(completion);
    m_currentExtensionID = identifier;
    const ActivationRequest::Ptr request = ActivationRequest::activationRequest(identifier, this);
    qCInfo(lcExtension, "[SystemExtension] 提交加载请求: %s", qPrintable(identifier));
    platform::sysext::ExtensionManager::shared().submitRequest(request);
}

void SystemExtensionManager::checkExtensionStatus(const QString& identifier, StatusCompletion completion)
{
    m_statusCompletion = completion;
    auto* process = new QProcess(this);
    process->setProgram(listToolPath());
    process->setArguments({QStringLiteral("list")});
    // Input comes from this process's own standard input and errors go to its own standard error,
    // so only standard output is captured for reading when the tool finishes.
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Whichever comes first of the end of the output and a start that failed answers.
    auto answered = std::make_shared<bool>(false);
    auto answer = [process, answered, completion](bool enabled) {
        if (*answered)
            return;
        *answered = true;
        // deleteLater, because this runs while the process is still emitting one of its own
        // signals.
        process->deleteLater();
        platform::dispatchMain([completion, enabled] {
            if (completion)
                completion(enabled);
        });
    };
    connect(process, &QProcess::finished, this,
            [process, identifier, answer] { answer(listsEnabled(process->readAllStandardOutput(), identifier)); });
    connect(process, &QProcess::errorOccurred, this, [process, answer](QProcess::ProcessError error) {
        // Other errors, such as a crash, are left to finished, which Qt still emits for them, so
        // the answer comes from whatever output arrived.
        if (error != QProcess::FailedToStart)
            return;
        qCWarning(lcExtension, "the extension listing cannot run: %s", qPrintable(process->errorString()));
        answer(false);
    });
    process->start();
}

// Every replacement is accepted, whatever the two entries hold.
SystemExtensionManager::ReplacementAction SystemExtensionManager::actionForReplacingExtension(
    const ActivationRequest&, const ExtensionEntry&, const ExtensionEntry&)
{
    qCInfo(lcExtension, "[SystemExtension] 发现已存在旧版本扩展，执行替换");
    return ReplacementAction::Replace;
}

void SystemExtensionManager::requestNeedsUserApproval(const ActivationRequest&)
{
    qCInfo(lcExtension, "[SystemExtension] 需要用户手动批准");
    qCInfo(lcExtension, "[SystemExtension] 提示用户前往: 系统设置 -> 通用 -> 登录项与扩展 -> 网络扩展");
    // A pending approval counts as a failed load with no error attached.
    answerLoad(false, std::nullopt);
}

void SystemExtensionManager::requestDidFinishWithResult(const ActivationRequest&, int result)
{
    qCInfo(lcExtension, "[SystemExtension] 加载成功，结果: %d", result);
    // Finished now (0) and finishing after a restart (1) alike.
    answerLoad(true, std::nullopt);
}

void SystemExtensionManager::requestDidFailWithError(const ActivationRequest&, const RequestError& error)
{
    qCWarning(lcExtension, "[SystemExtension] 加载失败: %d %s", error.code, qPrintable(error.localizedDescription));
    // The branches only log; every code, named or not, ends the same way below, with the error
    // passed on.
    switch (error.code) {
    case platform::sysext::kErrorRequestCanceled:
        qCWarning(lcExtension, "用户取消了请求");
        break;
    case platform::sysext::kErrorRequestSuperseded:
        qCWarning(lcExtension, "请求被其他操作覆盖");
        break;
    case platform::sysext::kErrorAuthorizationRequired:
        qCWarning(lcExtension, "需要授权");
        break;
    default:
        qCWarning(lcExtension, "错误码: %d, %s", error.code, qPrintable(error.localizedDescription));
        break;
    }
    answerLoad(false, error);
}

void SystemExtensionManager::answerLoad(bool success, const std::optional<RequestError>& error)
{
    // Cleared before the call, so that a request the completion itself makes keeps its own.
    LoadCompletion completion = std::move(m_loadCompletion);
    // A moved-from std::function is valid but unspecified, so it is emptied explicitly;
    // hasLoadCompletion then reads false, and a later report of the same request finds nothing to
    // call.
    m_loadCompletion = nullptr;
    if (completion)
        completion(success, error);
}
