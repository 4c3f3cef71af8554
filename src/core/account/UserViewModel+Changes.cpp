// Logout, QR sign-in, registration, passwords, binding and account deletion.
#include "core/CoreHooks.h"
#include "core/account/CompletionSupport.h"
#include "core/account/UserViewModel.h"
#include "core/model/VipGroupInfo.h"
#include "core/store/CacheManager.h"

namespace {

using account_detail::finish;
using account_detail::passThrough;

// A reply names a user only when it carries both an id and a session token; anything less must
// not replace the signed-in account.
bool namesUser(const QVariant& fields)
{
    // Any reply that is not a map, including an invalid QVariant, is rejected before any field is
    // read.
    if (fields.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = fields.toMap();
    bool ok = false;
    // A missing or non-numeric userId leaves ok false; numeric text such as "42" still converts
    // and is accepted.
    const qlonglong userId = map.value(QStringLiteral("userId")).toLongLong(&ok);
    const QVariant token = map.value(QStringLiteral("token"));
    // Example: {"userId": "42", "token": "t"} names a user, while a token sent as a number, or an
    // empty token, does not.
    return ok && userId != 0 && token.typeId() == QMetaType::QString && !token.toString().isEmpty();
}

QString orEmpty(const QString& text)
{
    // A null text becomes an empty one, so the event fields never carry a null string.
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

// ---- Logout -----------------------------------------------------------------------------------

void UserViewModel::userLogoutCompletion(Completion completion)
{
    // When nobody is signed in, the completion is not called at all.
    if (!isLogin())
        return;
    // The id and token are read here, before setUser(nullptr) clears m_user; reversing the two
    // steps would dereference a null user.
    client().userLogoutWithUserId(m_user->userId, m_user->token, passThrough(std::move(completion)));
    // The session ends here, whatever the service answers later.
    setUser(nullptr);
    // The bind list is left as an empty list rather than none, so later readers see no bound
    // accounts.
    m_bindInfoArr = QList<std::shared_ptr<BindAccountInfo>>();
    CacheManager::sharedManager().setAuthorityInfo(std::nullopt);
    // Posted after the user is cleared, so listeners redraw the signed-out state.
    postUserHead();
}

// Because setUser writes through, this also removes the cached user.
void UserViewModel::setUserToNil() { setUser(nullptr); }

// ---- QR sign-in -------------------------------------------------------------------------------

void UserViewModel::queryLoginResultsCompletion(Completion completion)
{
    // Polls for the result of a QR sign-in that another device confirms.
    client().queryLoginResultsCompletion(
        [this, completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            const QString message = msg.value_or(QStringLiteral(""));
            // A failed status, an expired code, or a reply without both an id and a token is
            // passed on as received, and the current user stays.
            if (status < 1 || status == kQrcodeExpiredStatus || !namesUser(fields)) {
                finish(completion, success, status, message);
                return;
            }
            const std::shared_ptr<User> user = userFromFields(fields);
            if (!user) {
                finish(completion, success, status, message);
                return;
            }
            // The user must be stored first, because the bind-list query and the refresh both read
            // the session from m_user.
            setUser(user);
            // The bind-list result is not reported; only the refresh decides what the caller
            // hears.
            queryBindListWithcompletion([this, completion](bool, int, const QString&) {
                refreshUser([this, completion](bool refreshed, int refreshStatus, const QString& refreshMsg) {
                    // Only a refresh status of 2 or more runs the after-login chain and is passed
                    // on; any lower status, failure included, still reports success 1, since the
                    // user is already stored.
                    if (refreshStatus >= 2) {
                        actionAfterLogin();
                        finish(completion, refreshed, refreshStatus, refreshMsg);
                    } else {
                        finish(completion, true, 1, QStringLiteral(""));
                    }
                });
            });
        });
}

// ---- Lines the user may not use ---------------------------------------------------------------

void UserViewModel::trackUserGroupInfo(qint64 groupId, const QString& groupName, const QString& ip)
{
    if (!m_user)
        return;
    // Before the first membership that carries values, the event reports 0 and an empty name.
    qint64 userGroupId = 0;
    QString userGroupName = QStringLiteral("");
    // One event is recorded per membership, so a user without memberships records none.
    for (const auto& membership : modelsOf<VipGroupInfo>(m_user->vipGroups)) {
        // A membership without an id or a name reports the one before it.
        if (membership->groupId != 0)
            userGroupId = membership->groupId;
        // Example: memberships (5, "A") and then (0, "") give two events, both with 5 and "A".
        if (!membership->groupName.isEmpty())
            userGroupName = membership->groupName;
        CoreHooks::shared().recordEventWithEventId(QStringLiteral("LineNoAuth"),
                                                   QVariantMap{{QStringLiteral("user_group_id"), userGroupId},
                                                               {QStringLiteral("user_group_name"), userGroupName},
                                                               {QStringLiteral("line_group_id"), groupId},
                                                               {QStringLiteral("line_group_name"), orEmpty(groupName)},
                                                               {QStringLiteral("ip"), orEmpty(ip)}});
    }
}

// ---- Registration and passwords ---------------------------------------------------------------

void UserViewModel::userRegistWithAccount(const QString& account, const QString& password,
                                          RegistCompletion completion)
{
    client().userRegistWithAccount(
        account, password, QStringLiteral(""), kLoginTypeAccount,
        [account, password, completion](bool success, int status, const std::optional<QString>& msg,
                                         const QVariant&) {
            std::shared_ptr<User> user;
            // Only status 1 or kRegistAcceptedStatus yields a user, and it holds just the account
            // and password; with no id or token, isLogin stays false for it.
            if (status == 1 || status == kRegistAcceptedStatus) {
                user = std::make_shared<User>();
                user->account = account;
                user->password = password;
            }
            // On any other status the user passed on is null.
            finish(completion, success, status, msg.value_or(QStringLiteral("")), user);
        });
}

void UserViewModel::changePasswordWithOriginalPwd(const QString& originalPwd, const QString& newPwd,
                                                  Completion completion)
{
    // The user is snapshotted so the reply can be checked against the same id; when signed out the
    // request still goes out with id 0 and a null token.
    const std::shared_ptr<User> user = m_user;
    const qint32 userId = user ? user->userId : 0;
    client().changePasswordWithUserId(
        userId, user ? user->token : QString(), originalPwd, newPwd,
        [this, userId, newPwd, completion](bool success, int status, const std::optional<QString>& msg,
                                           const QVariant&) {
            // Only the account the change was made for takes the new password.
            if (success && status == 1 && m_user && m_user->userId == userId) {
                // Only the password changes; setUser with the same user writes it through to the
                // cache.
                m_user->password = newPwd;
                setUser(m_user);
            }
            finish(completion, success, status, msg.value_or(QStringLiteral("")));
        });
}

void UserViewModel::forgetPasswordWithAccount(const QString& account, qint32 accountType, bool latest,
                                              const QString& captchaId, const QString& validate,
                                              Completion completion)
{
    // The reply is handed to the caller unchanged; no local state changes.
    client().forgetPasswordWithAccount(account, accountType, latest, captchaId, validate,
                                       passThrough(std::move(completion)));
}

void UserViewModel::forgetPwdChangePwdWithAccount(const QString& account, qint32 accountType,
                                                  const QString& verificationCode, const QString& newPassword,
                                                  Completion completion)
{
    // The reply is handed to the caller unchanged, and the stored user keeps its old password.
    client().forgetPwdChangePwdWithAccount(account, accountType, verificationCode, newPassword,
                                           passThrough(std::move(completion)));
}

// ---- Binding and deletion ---------------------------------------------------------------------

void UserViewModel::bindEmailWithOldAccount(const QString& oldAccount, const QString& oldPassword,
                                            const QString& newAccount, const QString& newPassword,
                                            qint32 accountType, Completion completion)
{
    const std::shared_ptr<User> user = m_user;
    const qint32 userId = user ? user->userId : 0;
    client().bindEmailWithUserId(
        userId, user ? user->token : QString(), oldPassword, newPassword, orEmpty(oldAccount), newAccount,
        [this, userId, newAccount, newPassword, accountType, completion](
            bool success, int status, const std::optional<QString>& msg, const QVariant&) {
            // Any positive status is taken as success here, not only 1.
            if (status > 0 && m_user && m_user->userId == userId) {
                m_user->account = newAccount;
                m_user->emailAccount = newAccount;
                m_user->password = newPassword;
                // The flag follows the new account, so binding an auto-created address still
                // leaves the account marked auto-created.
                m_user->isAutoEmail = isAutoCreateEmail(newAccount) ? 1 : 0;
                CacheManager& cache = CacheManager::sharedManager();
                // The bound user id is stored as text in the preference store, so the constructor
                // can read it back on the next launch.
                m_touristBindUserID = QString::number(m_user->userId);
                cache.preference().setString(m_touristBindUserID, CacheManager::kTouristBindUserIdKey);
                // The bind email is remembered only for a real address.
                if (!m_user->isAutoEmail) {
                    m_touristBindEmail = newAccount;
                    cache.preference().setString(m_touristBindEmail, CacheManager::kTouristBindEmailKey);
                }
                m_user->isTourist = 0;
                m_user->loginType = accountType;
                // The account stops being a tourist and takes the new login type, and the change
                // is saved and announced.
                setUser(m_user);
                postUserHead();
            }
            finish(completion, success, status, msg.value_or(QStringLiteral("")));
        });
}

void UserViewModel::userBindWithAccountType(qint32 accountType, const QString& account, const QVariantMap& extra,
                                            Completion completion)
{
    const std::shared_ptr<User> user = m_user;
    // Only the request is made; the local user and the bind list are not updated by this call.
    client().userBindWithUserId(user ? user->userId : 0, user ? user->token : QString(), account, extra, accountType,
                                QStringLiteral(""), passThrough(std::move(completion)));
}

void UserViewModel::userCancelAccount(const QString& account, qint32 accountType, const QString& verifyCode,
                                      Completion completion)
{
    const std::shared_ptr<User> user = m_user;
    const qint32 userId = user ? user->userId : 0;
    client().userCancelAccountWithUserId(
        userId, user ? user->token : QString(), account, accountType, verifyCode,
        [this, userId, completion](bool success, int status, const std::optional<QString>& msg, const QVariant&) {
            // The deleted account is gone; a different account signed in meanwhile stays.
            if (status > 0 && m_user && m_user->userId == userId)
                setUser(nullptr);
            // The completion is called whether or not the local user was cleared.
            finish(completion, success, status, msg.value_or(QStringLiteral("")));
        });
}
