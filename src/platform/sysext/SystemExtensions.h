#pragma once
// System extensions: the app asks for its tunnel extension to be activated, and the user allows
// it once. The layer keeps its own registry (an owner-only file under the data root) of the
// extensions it activated: each entry names the executable and whether the user has allowed it.
//
//   activation request  registers the executable (netext::extensionPath()). A new entry waits for
//                        the user and the request reports that it needs approval; it stays
//                        pending until the user allows the entry, then finishes with result 0.
//                        An allowed entry finishes at once. A registered executable that has
//                        changed (another build) asks the delegate whether to replace it.
//   approval             ExtensionManager::approve, which the approval dialog calls.
//   listing              listing(): one line per entry, what the listing tool prints.
//
// Everything here runs on the main thread; request callbacks arrive there, later, never inline.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace platform::sysext {

// The codes a failed request carries (the numbers callers already know from the request kind).
enum ErrorCode : int {
    kErrorUnknown = 1,             // the registry cannot be read or written
    kErrorExtensionNotFound = 4,   // no executable at the extension's path
    kErrorRequestCanceled = 11,    // the delegate declined to replace the registered copy
    kErrorRequestSuperseded = 12,  // a newer request for the same extension took its place
    kErrorAuthorizationRequired = 13,  // not given by this layer: every user may allow
};

struct RequestError {
    int code = kErrorUnknown;
    QString localizedDescription;
};

enum class ExtensionState { WaitingForUser, Enabled };

struct ExtensionEntry {
    QString identifier;
    QString path;
    // What tells one build of the executable from another.
    qint64 size = 0;
    qint64 modifiedMs = 0;
    ExtensionState state = ExtensionState::WaitingForUser;

    bool sameBuild(const ExtensionEntry& other) const
    {
        return path == other.path && size == other.size && modifiedMs == other.modifiedMs;
    }
};

// The tunnel extension's executable as it is now, as the entry of identifier (waiting for the
// user); none when there is no executable at netext::extensionPath().
std::optional<ExtensionEntry> currentBuild(const QString& identifier);

// The registry file. Reads answer none when the file is damaged; a damaged file is never
// overwritten, so what it held is not lost.
namespace registry {
QString filePath();
std::optional<QList<ExtensionEntry>> entries(QString* error = nullptr);
bool save(const QList<ExtensionEntry>& entries, QString* error = nullptr);
// One line per entry: "<identifier>\t[activated enabled]" or "[activated waiting for user]".
std::optional<QString> listing(QString* error = nullptr);
}  // namespace registry

// The listing tool's state words.
inline constexpr char kStateEnabled[] = "activated enabled";
inline constexpr char kStateWaiting[] = "activated waiting for user";

class ActivationRequest;

class RequestDelegate : public QObject {
    Q_OBJECT
public:
    enum class ReplacementAction { Cancel = 0, Replace = 1 };
    using QObject::QObject;

    virtual ReplacementAction actionForReplacingExtension(const ActivationRequest& request,
                                                          const ExtensionEntry& existing,
                                                          const ExtensionEntry& replacement) = 0;
    virtual void requestNeedsUserApproval(const ActivationRequest& request) = 0;
    virtual void requestDidFinishWithResult(const ActivationRequest& request, int result) = 0;
    virtual void requestDidFailWithError(const ActivationRequest& request, const RequestError& error) = 0;
};

class ActivationRequest {
public:
    using Ptr = std::shared_ptr<ActivationRequest>;
    // The delegate is not called after its end.
    static Ptr activationRequest(const QString& identifier, RequestDelegate* delegate);

    QString identifier() const { return m_identifier; }
    RequestDelegate* delegate() const { return m_delegate; }

private:
    ActivationRequest(const QString& identifier, RequestDelegate* delegate);
    QString m_identifier;
    QPointer<RequestDelegate> m_delegate;
};

class ExtensionManager {
public:
    static ExtensionManager& shared();

    // Returns at once; the request reports to its delegate later.
    void submitRequest(const ActivationRequest::Ptr& request);

    // The user allows the extension: its entry is enabled and the requests waiting for it finish
    // with result 0. False when no such entry waits or the registry cannot be written.
    bool approve(const QString& identifier);

private:
    ExtensionManager() = default;
    void process(const ActivationRequest::Ptr& request);
    void supersede(const QString& identifier);

    std::vector<ActivationRequest::Ptr> m_pending;
};

}  // namespace platform::sysext
