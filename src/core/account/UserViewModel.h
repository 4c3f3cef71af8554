#pragma once
// The account service: owns the current user and every operation that opens or renews the
// session. When nobody has signed in it signs the device guest in, so a connect always has an
// account.
#include "core/account/BaseViewModel.h"
#include "core/model/BindAccountInfo.h"
#include "core/model/FFImageCodeInfo.h"
#include "core/model/NationPrefixInfo.h"
#include "core/model/User.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class UserViewModel : public ViewModel<UserViewModel> {
public:
    using Completion = std::function<void(bool success, int status, const QString& msg)>;

    static constexpr qint32 kLoginTypePhonePassword = 3;
    static constexpr qint32 kLoginTypeAccount = 4;
    static constexpr qint32 kLoginTypePhoneCode = 10;
    static constexpr int kActivateAdStatus = 119;

    // The service's e-mail domains of generated accounts; the first is the device guest's.
    static const QStringList& serviceEmailDomains();
    // Posted after every change of the current user.
    static const QString kRefershUserHeadNotification;  // "RefershUserHead"

    std::shared_ptr<User> user() const { return m_user; }
    // Keeps the record and stores it at once; none stores the empty text.
    void setUser(std::shared_ptr<User> user);

    // The device guest: platform UUID (else the MAC) at the guest domain; the password comes from
    // the settings place.
    QString touristAccount() const;
    QString touristPassword() const;

    // None until the first bound-list reply.
    const std::optional<QList<std::shared_ptr<BindAccountInfo>>>& bindInfoArr() const { return m_bindInfoArr; }
    QString touristBindEmail() const { return m_touristBindEmail; }
    void setTouristBindEmail(const QString& email) { m_touristBindEmail = email; }
    QString touristBindUserID() const { return m_touristBindUserID; }
    void setTouristBindUserID(const QString& userId) { m_touristBindUserID = userId; }
    QList<std::shared_ptr<NationPrefixInfo>> nationPrefixArr() const { return m_nationPrefixArr; }
    void setNationPrefixArr(const QList<std::shared_ptr<NationPrefixInfo>>& list) { m_nationPrefixArr = list; }
    std::shared_ptr<FFImageCodeInfo> imageCodeInfo() const { return m_imageCodeInfo; }
    void setImageCodeInfo(std::shared_ptr<FFImageCodeInfo> info) { m_imageCodeInfo = std::move(info); }

    bool isLogin() const;
    bool inTheVipTime() const;
    // YES for the free and guest groups (any letter case) and for no user.
    bool currentUserIsFree(const std::shared_ptr<const User>& user) const;
    // YES for a text holding a service e-mail domain or that is no e-mail address; NO for anything
    // that is not text.
    bool isAutoCreateEmail(const QVariant& account) const;
    QVariantMap getUserLoginData();

    // Guarantees a signed-in state: refreshes a signed-in user, else signs the device guest in,
    // falling back to the guest session.
    void doTouristLogin(Completion completion);
    // Sign-in with loginType 4 and isTourist NO.
    void userLoginWithAccount(const QString& account, const QString& password, Completion completion);
    // Sign-in with loginType 4.
    void userLoginWithAccountPasswordIsTouristCompletion(const QString& account, const QString& password, bool isTourist,
                                                         Completion completion);
    // The full sign-in. Its completion reports the sign-in reply's own outcome; the bound-account
    // query that follows a successful sign-in does not change it.
    void userLoginWithAccountUnionIdExtraPasswordIsTouristLoginTypeNickNameCompletion(
        const QString& account, const QString& unionId, const QVariantMap& extra, const QString& password,
        bool isTourist, qint32 loginType, const QString& nickName, Completion completion);
    void userTouristLoginWithCompletion(Completion completion);
    void queryBindListWithcompletion(Completion completion);
    // Refreshes the user and reloads lines and authority when the account or its group changed.
    void refreshUser(Completion completion);
    void userRefreshCompletion(Completion completion);
    // Line lists, authority, analytics identity, subscription, message lists and ad tag.
    void actionAfterLogin();

    // ---- Logout, QR sign-in and account changes (UserViewModel+Changes.cpp) --------------------
    // The fourth argument of registration: a user holding only account and password, or none.
    using RegistCompletion =
        std::function<void(bool success, int status, const QString& msg, std::shared_ptr<User> user)>;
    static constexpr int kQrcodeExpiredStatus = 120;
    static constexpr int kRegistAcceptedStatus = -117;  // treated like 1

    // Clears the session at once, without waiting for the reply; does nothing when not signed in.
    void userLogoutCompletion(Completion completion);
    void setUserToNil();
    // One poll of the QR sign-in. A new user is taken only from a reply that names one.
    void queryLoginResultsCompletion(Completion completion);
    // One "LineNoAuth" event per VIP membership of the user.
    void trackUserGroupInfo(qint64 groupId, const QString& groupName, const QString& ip);
    void userRegistWithAccount(const QString& account, const QString& password, RegistCompletion completion);
    void changePasswordWithOriginalPwd(const QString& originalPwd, const QString& newPwd, Completion completion);
    void forgetPasswordWithAccount(const QString& account, qint32 accountType, bool latest, const QString& captchaId,
                                   const QString& validate, Completion completion);
    void forgetPwdChangePwdWithAccount(const QString& account, qint32 accountType, const QString& verificationCode,
                                       const QString& newPassword, Completion completion);
    // Turns the current user (normally the device guest) into the e-mail account.
    void bindEmailWithOldAccount(const QString& oldAccount, const QString& oldPassword, const QString& newAccount,
                                 const QString& newPassword, qint32 accountType, Completion completion);
    void userBindWithAccountType(qint32 accountType, const QString& account, const QVariantMap& extra,
                                 Completion completion);
    // Deletes the account; an accepted reply clears the user.
    void userCancelAccount(const QString& account, qint32 accountType, const QString& verifyCode,
                           Completion completion);

    // ---- Calling codes, verification codes and region (UserViewModel+Codes.cpp) ---------------
    using IpCompletion = std::function<void(bool success, int status, const QString& nation, const QString& ip,
                                            const QString& province)>;
    // Accounts from this id on may be asked to bind a phone.
    static constexpr qint32 kBindPhoneFirstUserId = 9392525;
    // The captcha service's account id that verification requests carry.
    static QString captchaId();

    // From the per-language cache while it is fresh, else from the service.
    void getNationPrefixCompletion(Completion completion);
    // Records "GetVerificationCode" for every reply before the completion.
    void getVerifyCodeWithAccount(const QString& account, qint32 accountType, const QString& operation, bool latest,
                                  const QString& captchaId, const QString& validate, Completion completion);
    void getImageCodeCompletion(Completion completion);
    void getVerfyImageCodeWithKey(const QString& key, const QString& code, Completion completion);
    void queryIpCompletion(IpCompletion completion);
    // isLogin NO: whether the client is in mainland China. isLogin YES: whether the current user
    // must bind a phone. A failed query answers NO to both.
    void querySafetyIsLogin(bool isLogin, std::function<void(bool)> completion);
    // The same, also telling whether the service answered the query at all.
    void querySafetyIsLogin(bool isLogin, std::function<void(bool result, bool answered)> completion);

private:
    friend class ViewModel<UserViewModel>;
    UserViewModel();

    // A user record from reply fields, with the memberships mapped; none without a record.
    static std::shared_ptr<User> userFromFields(const QVariant& fields);
    // The record of an accepted reply; a refused reply, or one without a record, is finished with
    // its outcome and gives none.
    static std::shared_ptr<User> acceptedUser(const Completion& completion, bool success, int status,
                                              const QString& message, const QVariant& fields);
    void postUserHead() const;

    std::shared_ptr<User> m_user;
    std::optional<QList<std::shared_ptr<BindAccountInfo>>> m_bindInfoArr;
    QString m_touristBindEmail;
    QString m_touristBindUserID;
    QList<std::shared_ptr<NationPrefixInfo>> m_nationPrefixArr;
    std::shared_ptr<FFImageCodeInfo> m_imageCodeInfo;
};
