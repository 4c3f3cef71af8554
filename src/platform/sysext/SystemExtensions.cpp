/*
 * Keeps a JSON registry of system extensions in the application support folder and runs activation
 * requests against it. A submitted request is handled on the main thread: the extension executable
 * on disk is described as an entry, matched by identifier against the registry, and the registry
 * is saved before the delegate hears anything. A request whose entry is not yet enabled waits in
 * the pending list until approve enables that identifier, which finishes every pending request of
 * it. A newer request for the same identifier fails the older pending ones as superseded. Delegate
 * calls are always posted, never made inline.
 */
#include "platform/sysext/SystemExtensions.h"

#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/netext/Tunnel.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <algorithm>

namespace platform::sysext {

namespace {

Q_LOGGING_CATEGORY(lcSysExt, "velmo.sysext")

const QString kEnabledWord = QStringLiteral("enabled");
const QString kWaitingWord = QStringLiteral("waiting");

QJsonObject toJson(const ExtensionEntry& e)
{
    // The state is written as one of two words, the same two that fromJson accepts when reading.
    return QJsonObject{{"identifier", e.identifier},
                       {"path", e.path},
                       {"size", e.size},
                       {"modified", e.modifiedMs},
                       {"state", e.state == ExtensionState::Enabled ? kEnabledWord : kWaitingWord}};
}

// Entries without an identifier or with an unknown state are dropped, not guessed at.
std::optional<ExtensionEntry> fromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    ExtensionEntry e;
    e.identifier = o.value("identifier").toString();
    e.path = o.value("path").toString();
    // toInteger gives 0 when the field is missing or not an integer, so such an entry is kept with
    // size or time 0.
    e.size = o.value("size").toInteger();
    e.modifiedMs = o.value("modified").toInteger();
    const QString state = o.value("state").toString();
    // An entry with, for example, state "disabled" is dropped here, and because process and
    // approve save the parsed list, it is gone from the file after their next save.
    if (e.identifier.isEmpty() || (state != kEnabledWord && state != kWaitingWord))
        return std::nullopt;
    e.state = state == kEnabledWord ? ExtensionState::Enabled : ExtensionState::WaitingForUser;
    return e;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Runs fn on the delegate's thread later, unless the delegate is gone by then.
template <class Fn>
void tell(const ActivationRequest::Ptr& request, Fn fn)
{
    // The delegate is checked twice: here to avoid posting when there is none, and again when the
    // call runs, since it may be gone by then. The captured request pointer keeps the request
    // alive until that call.
    RequestDelegate* delegate = request->delegate();
    if (!delegate)
        return;
    platform::postTo(delegate, [request, fn] {
        if (RequestDelegate* d = request->delegate())
            fn(*d);
    });
}

}  // namespace

std::optional<ExtensionEntry> currentBuild(const QString& identifier)
{
    const QFileInfo info(netext::extensionPath());
    // A missing or non-executable file gives no entry, which process reports as
    // kErrorExtensionNotFound.
    if (!info.isFile() || !info.isExecutable())
        return std::nullopt;
    ExtensionEntry e;
    e.identifier = identifier;
    e.path = info.absoluteFilePath();
    e.size = info.size();
    e.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    return e;
}

// --- registry ---

QString registry::filePath() { return paths::applicationSupport() + QStringLiteral("/system-extensions.json"); }

std::optional<QList<ExtensionEntry>> registry::entries(QString* error)
{
    QList<ExtensionEntry> result;
    QFile file(filePath());
    // A missing file is an empty registry. An unreadable or damaged one returns no list, so
    // callers stop before saving and the damaged file is not overwritten.
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("The extension registry cannot be read: %1").arg(file.errorString()));
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject() || !doc.object().value("extensions").isArray()) {
        setError(error, QStringLiteral("The extension registry is damaged"));
        return std::nullopt;
    }
    // Entries that fromJson rejects are skipped silently; the rest keep their order.
    for (const QJsonValue& v : doc.object().value("extensions").toArray())
        if (const std::optional<ExtensionEntry> e = fromJson(v))
            result.append(*e);
    return result;
}

bool registry::save(const QList<ExtensionEntry>& entries, QString* error)
{
    QJsonArray list;
    for (const ExtensionEntry& e : entries)
        list.append(toJson(e));
    // QSaveFile writes to a temporary file and replaces the registry only on commit, so a failed
    // write leaves the previous registry in place.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("The extension registry cannot be written: %1").arg(file.errorString()));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{"extensions", list}}).toJson());
    if (!file.commit()) {
        setError(error, QStringLiteral("The extension registry cannot be written: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

std::optional<QString> registry::listing(QString* error)
{
    const std::optional<QList<ExtensionEntry>> all = entries(error);
    if (!all)
        return std::nullopt;
    QString out;
    for (const ExtensionEntry& e : *all)
        out += QStringLiteral("%1\t[%2]\n")
                   .arg(e.identifier, QLatin1String(e.state == ExtensionState::Enabled ? kStateEnabled : kStateWaiting));
    return out;
}

// --- requests ---

ActivationRequest::ActivationRequest(const QString& identifier, RequestDelegate* delegate)
    : m_identifier(identifier), m_delegate(delegate)
{
}

ActivationRequest::Ptr ActivationRequest::activationRequest(const QString& identifier, RequestDelegate* delegate)
{
    return Ptr(new ActivationRequest(identifier, delegate));
}

ExtensionManager& ExtensionManager::shared()
{
    static ExtensionManager* manager = new ExtensionManager;  // lives as long as the process
    return *manager;
}

void ExtensionManager::submitRequest(const ActivationRequest::Ptr& request)
{
    if (!request)
        return;
    // The request is handled later on the main thread, where m_pending is changed.
    platform::dispatchMain([this, request] { process(request); });
}

void ExtensionManager::supersede(const QString& identifier)
{
    std::vector<ActivationRequest::Ptr> older;
    // Every pending request of the identifier is removed first and told afterwards, so none stays
    // in m_pending once its failure is posted.
    std::erase_if(m_pending, [&](const ActivationRequest::Ptr& r) {
        if (r->identifier() != identifier)
            return false;
        older.push_back(r);
        return true;
    });
    for (const ActivationRequest::Ptr& r : older)
        tell(r, [r](RequestDelegate& d) {
            d.requestDidFailWithError(*r, {kErrorRequestSuperseded, QStringLiteral("A newer request took the place of this one")});
        });
}

void ExtensionManager::process(const ActivationRequest::Ptr& request)
{
    // fail returns void, so "return fail(...)" both logs, posts the failure and ends process.
    auto fail = [&](int code, const QString& text) {
        qCWarning(lcSysExt, "activation of %s failed: %s", qPrintable(request->identifier()), qPrintable(text));
        tell(request, [request, code, text](RequestDelegate& d) { d.requestDidFailWithError(*request, {code, text}); });
    };
    const QString identifier = request->identifier();
    const std::optional<ExtensionEntry> build = currentBuild(identifier);
    if (!build)
        return fail(kErrorExtensionNotFound,
                    QStringLiteral("No extension executable at %1").arg(netext::extensionPath()));
    QString error;
    std::optional<QList<ExtensionEntry>> all = registry::entries(&error);
    if (!all)
        return fail(kErrorUnknown, error);

    auto it = std::find_if(all->begin(), all->end(), [&](const ExtensionEntry& e) { return e.identifier == identifier; });
    if (it == all->end()) {
        // A new identifier is appended with the state currentBuild gave it. After a successful
        // save, the request either finishes or waits for approval, depending on that state.
        all->append(*build);
        it = all->end() - 1;
    } else if (!it->sameBuild(*build)) {
        RequestDelegate* delegate = request->delegate();
        const auto action = delegate ? delegate->actionForReplacingExtension(*request, *it, *build)
                                     : RequestDelegate::ReplacementAction::Cancel;
        if (action != RequestDelegate::ReplacementAction::Replace)
            return fail(kErrorRequestCanceled, QStringLiteral("The registered extension was kept"));
        // The user's decision belongs to the extension, not to one build of it.
        const ExtensionState state = it->state;
        *it = *build;
        it->state = state;
    } else if (it->state == ExtensionState::Enabled) {
        supersede(identifier);
        tell(request, [request](RequestDelegate& d) { d.requestDidFinishWithResult(*request, 0); });
        return;
    }
    // Read before the save so the answer matches what is written.
    const bool enabled = it->state == ExtensionState::Enabled;
    if (!registry::save(*all, &error))
        return fail(kErrorUnknown, error);
    // Supersede runs after the save and before this request is added to m_pending, so it never
    // fails itself.
    supersede(identifier);
    if (enabled) {
        tell(request, [request](RequestDelegate& d) { d.requestDidFinishWithResult(*request, 0); });
        return;
    }
    m_pending.push_back(request);
    tell(request, [request](RequestDelegate& d) { d.requestNeedsUserApproval(*request); });
}

bool ExtensionManager::approve(const QString& identifier)
{
    QString error;
    std::optional<QList<ExtensionEntry>> all = registry::entries(&error);
    if (!all) {
        qCWarning(lcSysExt, "%s", qPrintable(error));
        return false;
    }
    auto it = std::find_if(all->begin(), all->end(), [&](const ExtensionEntry& e) { return e.identifier == identifier; });
    // An unknown or already enabled identifier returns false and leaves pending requests
    // untouched.
    if (it == all->end() || it->state == ExtensionState::Enabled)
        return false;
    it->state = ExtensionState::Enabled;
    // The registry is saved before any pending request hears of success; a failed save finishes
    // none of them.
    if (!registry::save(*all, &error)) {
        qCWarning(lcSysExt, "%s", qPrintable(error));
        return false;
    }
    std::vector<ActivationRequest::Ptr> finished;
    // Each pending request of the identifier is removed and finishes with result 0.
    std::erase_if(m_pending, [&](const ActivationRequest::Ptr& r) {
        if (r->identifier() != identifier)
            return false;
        finished.push_back(r);
        return true;
    });
    for (const ActivationRequest::Ptr& r : finished)
        tell(r, [r](RequestDelegate& d) { d.requestDidFinishWithResult(*r, 0); });
    return true;
}

}  // namespace platform::sysext
