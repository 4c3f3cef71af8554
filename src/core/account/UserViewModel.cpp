/*
 * Keeps the signed-in user and mirrors every change into the CacheManager through setUser, so the
 * cached copy follows each assignment, including a sign-out to null. Each sign-in path turns a
 * service reply into a User through userFromFields and acceptedUser, fills in the local
 * credentials, stores the user, and then runs the bound-account query, a refresh and the
 * after-login chain. A refresh keeps the locally held credentials and takes the other fields from
 * the service. When the group or user id differs from the cached last one, the refresh also resets
 * lines and authority info. Every path reports to its caller through finish.
 */
#include "core/account/UserViewModel.h"

#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/CompletionSupport.h"
#include "core/model/VipGroupInfo.h"
#include "core/store/CacheManager.h"
#include "core/util/UIUtils.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"

namespace {

// Both free group names are compared case-insensitively by isFreeGroupName, so any casing of
// either one counts as free.
const QString kFreeGroup = QStringLiteral("vandrel_common");
const QString kGuestGroup = QStringLiteral("vandrel_guest");
// The group id is 64-bit: it is kept in the long form, which reads older 32-bit texts alike.
// An accepted reply without an account record is treated as one that did not decode.
constexpr int kNoRecordStatus = -1000;
// Sent together with kNoRecordStatus when an accepted reply does not decode into a User.
const QString kNoRecordMsg = QStringLiteral("服务器异常");

using account_detail::finish;

bool isFreeGroupName(const QString& name)
{
    // An empty or absent group name matches neither name, so a user with no group name counts as
    // paying in inTheVipTime.
    return name.compare(kFreeGroup, Qt::CaseInsensitive) == 0 || name.compare(kGuestGroup, Qt::CaseInsensitive) == 0;
}

QVariant textOrNone(const QString& text)
{
    // A null text becomes an invalid QVariant while an empty, non-null text stays a string, so
    // isAutoCreateEmail and isBlankString can tell an absent value from an empty one.
    return text.isNull() ? QVariant() : QVariant(text);
}

}  // namespace

const QString UserViewModel::kRefershUserHeadNotification = QStringLiteral("RefershUserHead");

const QStringList& UserViewModel::serviceEmailDomains()
{
    // touristAccount uses only the first domain; isAutoCreateEmail checks against all of them.
    static const QStringList domains{QStringLiteral("guest.vandrel.cc"), QStringLiteral("auto.vandrel.cc"),
                                     QStringLiteral("bind.vandrel.cc"), QStringLiteral("sso.vandrel.cc")};
    return domains;
}

UserViewModel::UserViewModel()
{
    CacheManager& cache = CacheManager::sharedManager();
    // The cached user is loaded at construction, so isLogin can be true before any request has
    // been made; the two tourist-bind values fall back to null texts when nothing is stored.
    m_user = cache.getUser();
    m_touristBindEmail = cache.preference().getStringWithKey(CacheManager::kTouristBindEmailKey).value_or(QString());
    m_touristBindUserID = cache.preference().getStringWithKey(CacheManager::kTouristBindUserIdKey).value_or(QString());
}

void UserViewModel::setUser(std::shared_ptr<User> user)
{
    // Each assignment, null included, is written through to the cache, so cache and memory cannot
    // drift apart through this setter.
    m_user = std::move(user);
    CacheManager::sharedManager().setUser(m_user);
}

QString UserViewModel::touristAccount() const
{
    // The device UUID is tried first and the MAC address is the fallback; for example "abc"
    // becomes "abc@" followed by the first service domain.
    QString device = UIUtils::getUUID();
    if (device.isEmpty())
        device = UIUtils::getMac();
    return device + u'@' + serviceEmailDomains().first();
}

QString UserViewModel::touristPassword() const
{
    return platform::settings::text(platform::settings::Key::TouristPassword);
}

bool UserViewModel::isLogin() const
{
    // A non-zero id and a non-null token make a session; an empty but non-null token still counts
    // as signed in.
    return m_user && m_user->userId != 0 && !m_user->token.isNull();
}

bool UserViewModel::inTheVipTime() const
{
    // With no user this is false, while currentUserIsFree below treats a missing user as free.
    return m_user && !isFreeGroupName(m_user->groupName);
}

bool UserViewModel::currentUserIsFree(const std::shared_ptr<const User>& user) const
{
    return !user || isFreeGroupName(user->groupName);
}

bool UserViewModel::isAutoCreateEmail(const QVariant& account) const
{
    // A non-string value, such as textOrNone of a null text, is never counted as auto-created.
    if (account.typeId() != QMetaType::QString)
        return false;
    const QString text = account.toString();
    // This is a substring test, so any text containing a service domain counts as auto-created.
    for (const QString& domain : serviceEmailDomains())
        if (text.contains(domain))
            return true;
    // Any text that is not an email address counts as auto-created too, so "plainname" answers
    // true and a well-formed address on another domain answers false.
    return !UIUtils::isEmail(text);
}

QVariantMap UserViewModel::getUserLoginData() { return client().getUserLoginData(); }

std::shared_ptr<User> UserViewModel::userFromFields(const QVariant& fields)
{
    // The VIP memberships come from the same reply's "vipGroups" field and are kept as a variant
    // list for modelsOf to decode later.
    auto user = User::dictToInfoWithDict(fields);
    if (user)
        user->vipGroups =
            variantList(VipGroupInfo::dictArrayToInfoArrayWithDictArray(fields.toMap().value(QStringLiteral("vipGroups"))));
    return user;
}

std::shared_ptr<User> UserViewModel::acceptedUser(const Completion& completion, bool success, int status,
                                                 const QString& message, const QVariant& fields)
{
    // A failed status is reported here and null is returned; a caller must stop on null, since its
    // completion has already been called.
    if (status < 1) {
        finish(completion, success, status, message);
        return nullptr;
    }
    std::shared_ptr<User> user = userFromFields(fields);
    // A status that was accepted but does not decode is reported with kNoRecordStatus, so the
    // caller's completion still runs exactly once.
    if (!user)
        finish(completion, success, kNoRecordStatus, kNoRecordMsg);
    return user;
}

void UserViewModel::postUserHead() const
{
    // Views listening for kRefershUserHeadNotification redraw the user's picture; it is posted on
    // sign-in, refresh, sign-out and binding.
    platform::NotificationCenter::defaultCenter().postNotification(kRefershUserHeadNotification);
}

// ---- Guest guarantee and sign-in --------------------------------------------------------------

void UserViewModel::doTouristLogin(Completion completion)
{
    // When a session already exists, no new sign-in is made: the refresh runs in the background
    // without a completion and success is reported at once.
    if (isLogin()) {
        CoreHooks::shared().recordABTestInfo();
        refreshUser(nullptr);
        finish(completion, true, 1, QStringLiteral(""));
        return;
    }
    // The first attempt signs in with the device-derived tourist account and its stored password
    // as a tourist.
    userLoginWithAccountUnionIdExtraPasswordIsTouristLoginTypeNickNameCompletion(
        touristAccount(), QStringLiteral(""), QVariantMap(), touristPassword(), true, kLoginTypeAccount,
        QStringLiteral(""), [this, completion](bool, int status, const QString&) {
            if (status >= 1) {
                finish(completion, true, 1, QStringLiteral(""));
                return;
            }
            // Only when that sign-in fails is the separate tourist-session request made; its
            // failure status is passed on, and its success is reported as status 1.
            userTouristLoginWithCompletion([completion](bool success, int sessionStatus, const QString& msg) {
                if (sessionStatus < 1)
                    finish(completion, success, sessionStatus, msg);
                else
                    finish(completion, true, 1, QStringLiteral(""));
            });
        });
}

void UserViewModel::userLoginWithAccount(const QString& account, const QString& password, Completion completion)
{
    // Plain account sign-in, never marked as a tourist.
    userLoginWithAccountPasswordIsTouristCompletion(account, password, false, std::move(completion));
}

void UserViewModel::userLoginWithAccountPasswordIsTouristCompletion(const QString& account, const QString& password,
                                                                    bool isTourist, Completion completion)
{
    userLoginWithAccountUnionIdExtraPasswordIsTouristLoginTypeNickNameCompletion(
        account, QStringLiteral(""), QVariantMap(), password, isTourist, kLoginTypeAccount, QStringLiteral(""),
        std::move(completion));
}

void UserViewModel::userLoginWithAccountUnionIdExtraPasswordIsTouristLoginTypeNickNameCompletion(
    const QString& account, const QString& unionId, const QVariantMap& extra, const QString& password, bool isTourist,
    qint32 loginType, const QString& nickName, Completion completion)
{
    client().userLoginWithAccount(
        account, unionId, extra, password, loginType, nickName,
        [this, account, password, isTourist, loginType, completion](
            bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            const QString message = msg.value_or(QStringLiteral(""));
            // On a null user, acceptedUser has already finished the completion.
            const std::shared_ptr<User> user = acceptedUser(completion, success, status, message, fields);
            if (!user)
                return;
            // The typed password is kept in the field that matches the sign-in type; other types
            // store neither field.
            if (loginType == kLoginTypePhonePassword || loginType == kLoginTypePhoneCode)
                user->phonePwd = password;
            else if (loginType == kLoginTypeAccount)
                user->password = password;
            user->isTourist = isTourist ? 1 : 0;
            // The auto-email flag follows the account named in the reply, not the text the user
            // typed.
            user->isAutoEmail = isAutoCreateEmail(fields.toMap().value(QStringLiteral("account"))) ? 1 : 0;
            if (user->isAutoEmail) {
                // An auto-created account has no real email and signs in again with the tourist
                // password.
                user->emailAccount = QStringLiteral("");
                user->password = touristPassword();
            }
            if (loginType == kLoginTypeAccount && !user->isAutoEmail)
                user->emailAccount = account;
            user->loginType = loginType;
            // The user must be stored before the bound-account query, which reads its id and token
            // from m_user.
            setUser(user);

            if (status == kActivateAdStatus)
                CoreHooks::shared().showActivateAd();
            // The bound-account query only completes the record: its failure leaves the sign-in
            // as it is and is not reported in its place.
            queryBindListWithcompletion([this, success, status, message, completion](bool, int, const QString&) {
                // The completion comes last, after the picture notice, the background refresh and
                // the after-login chain, and carries the sign-in's own result, not the
                // bound-account query's.
                postUserHead();
                refreshUser(nullptr);
                actionAfterLogin();
                finish(completion, success, status, message);
            });
        });
}

void UserViewModel::userTouristLoginWithCompletion(Completion completion)
{
    client().userTouristLoginWithCompletion(
        [this, completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            const QString message = msg.value_or(QStringLiteral(""));
            const std::shared_ptr<User> user = acceptedUser(completion, success, status, message, fields);
            if (!user)
                return;
            // A tourist session is always marked tourist and auto-email, with no email account.
            user->isTourist = 1;
            user->isAutoEmail = 1;
            user->emailAccount = QStringLiteral("");
            setUser(user);
            // Unlike the account sign-in, the caller is told of success before the notice and the
            // after-login chain run.
            finish(completion, success, status, message);
            postUserHead();
            if (status == kActivateAdStatus) {
                CoreHooks::shared().showActivateAd();
                // A background refresh follows only when the activation-ad status came back.
                refreshUser(nullptr);
            }
            actionAfterLogin();
        });
}

void UserViewModel::queryBindListWithcompletion(Completion completion)
{
    const std::shared_ptr<User> user = m_user;
    const qint32 userId = user ? user->userId : 0;
    // The id and token are taken as they stand now; when signed out they are 0 and a null text,
    // and the request is still sent.
    const QString token = user ? user->token : QString();
    client().queryBoundListWithUserId(
        userId, token,
        [this, userId, token, completion](bool success, int status, const std::optional<QString>& msg,
                                          const QVariant& fields) {
            const QVariantMap reply = fields.toMap();
            const QVariant bound = reply.value(QStringLiteral("bound"));
            // The accounts bound to a former session belong to nobody now signed in.
            const bool sameSession =
                m_user ? m_user->userId == userId && m_user->token == token : userId == 0 && token.isNull();
            // Any failed status, any non-map or empty reply, or a missing or null "bound" field
            // leaves the stored bind list and user unchanged.
            if (sameSession && status == 1 && fields.typeId() == QMetaType::QVariantMap && !reply.isEmpty()
                && bound.isValid() && bound.typeId() != QMetaType::Nullptr) {
                const auto entries = BindAccountInfo::dictArrayToInfoArrayWithDictArray(bound);
                m_bindInfoArr = entries;
                QString email, phone;
                for (const auto& entry : entries) {
                    // Type 4 entries fill the email and type 3 entries fill the phone; when
                    // several share a type, the last one wins.
                    if (entry->accountType == 4)
                        email = entry->account;
                    else if (entry->accountType == 3)
                        phone = entry->account;
                }
                if (m_user) {
                    // A bound email replaces the account only when it is a well-formed address.
                    if (!email.isNull() && UIUtils::isEmail(email)) {
                        m_user->emailAccount = email;
                        m_user->account = email;
                    }
                    // Worked cases: no email with two or more bindings gives 0; no email with
                    // fewer gives 1; an auto-created email gives 1; a real email gives 0.
                    if (email.isNull() || isAutoCreateEmail(email))
                        m_user->isAutoEmail = email.isNull() && entries.size() >= 2 ? 0 : 1;
                    else
                        m_user->isAutoEmail = 0;
                    // A non-blank bound phone overrides the cases above and marks the account as
                    // not auto-created.
                    if (!UIUtils::isBlankString(textOrNone(phone))) {
                        m_user->phone = phone;
                        m_user->isAutoEmail = 0;
                    }
                    setUser(m_user);
                }
            }
            // The completion always gets the service's own result, even when the reply was ignored
            // because the session changed.
            finish(completion, success, status, msg.value_or(QStringLiteral("")));
        });
}

// ---- Refresh and the after-login chain --------------------------------------------------------

void UserViewModel::userRefreshCompletion(Completion completion)
{
    // A signed-out call makes no request and reports failure with status 0.
    if (!isLogin()) {
        finish(completion, false, 0, QStringLiteral(""));
        return;
    }
    const qint32 userId = m_user->userId;
    const QString token = m_user->token;
    client().userRefreshWithUserId(
        userId, token,
        [this, userId, token, completion](bool success, int status, const std::optional<QString>& msg,
                                          const QVariant& fields) {
            const QString message = msg.value_or(QStringLiteral(""));
            // Only status 1 is merged; any other status, higher ones included, is passed on
            // unchanged.
            if (status != 1) {
                finish(completion, success, status, message);
                return;
            }
            // A reply for an account that is no longer the current one must not be mixed with
            // the credentials of its successor.
            const std::shared_ptr<User> current = m_user;
            // The session is compared by both id and token, so signing in again to the same
            // account with a new token also drops the reply.
            if (!current || current->userId != userId || current->token != token) {
                finish(completion, success, status, message);
                return;
            }
            // Reply fields the service sends win, except the credentials copied below, which the
            // service does not send back.
            const std::shared_ptr<User> user = acceptedUser(completion, success, status, message, fields);
            if (!user)
                return;
            user->loginType = current->loginType;
            user->account = current->account;
            user->phone = current->phone;
            user->phonePwd = current->phonePwd;
            user->password = current->password;
            user->token = current->token;
            user->isTourist = current->isTourist;
            user->emailAccount = current->emailAccount;
            // The flag is worked out again from the kept account, and an auto-created account gets
            // the tourist password back.
            user->isAutoEmail = isAutoCreateEmail(textOrNone(user->account)) ? 1 : 0;
            if (user->isAutoEmail)
                user->password = touristPassword();
            setUser(user);
            finish(completion, success, 1, message);
        });
}

void UserViewModel::refreshUser(Completion completion)
{
    // The follow-up runs even when the refresh failed, using whatever user is current at that
    // moment.
    userRefreshCompletion([this, completion](bool success, int status, const QString& msg) {
        CoreHooks& hooks = CoreHooks::shared();
        if (const std::shared_ptr<User> user = m_user) {
            CacheManager& cache = CacheManager::sharedManager();
            const qint64 groupId = user->groupId;
            const qint32 userId = user->userId;
            // Example: if the last cached group is 7 and the user's is 9, lines and authority info
            // are reset and both last ids are stored; when both still match, nothing is reset.
            if (cache.getLastUserGroupId() != groupId || cache.getLastUserId() != userId) {
                hooks.clearLine();
                hooks.getServerLine(true);
                cache.setLastUserGroupId(groupId);
                hooks.removeAuthInfo();
                hooks.getAuthorityInfo(CoreHooks::StatusCompletion());
                cache.setLastUserId(userId);
            }
            // The ad audience tags are updated after every refresh that finds a user.
            ClientManagerViewModel::sharedBaseViewModel().updateAdTag();
        }
        // The notice is posted even when no user remains, so views can show the signed-out state.
        postUserHead();
        finish(completion, success, status, msg);
    });
}

void UserViewModel::actionAfterLogin()
{
    CoreHooks& hooks = CoreHooks::shared();
    // Server lines, authority info, subscription and both message lists are loaded again for the
    // new account, and the old account's cached system and personal messages are emptied.
    hooks.clearLine();
    hooks.getAuthorityInfo(CoreHooks::StatusCompletion());
    hooks.getServerLine(true);
    hooks.corvantisAnalyticsLoginUserVM();
    hooks.querySubscription(CoreHooks::StatusCompletion());
    hooks.recordABTestInfo();
    CacheManager& cache = CacheManager::sharedManager();
    cache.setMessageListArray({}, CacheManager::kSystemMsgKey);
    cache.setMessageListArray({}, CacheManager::kPersonMsgKey);
    hooks.clearMessageLists();
    ClientManagerViewModel::sharedBaseViewModel().updateAdTag();
}
