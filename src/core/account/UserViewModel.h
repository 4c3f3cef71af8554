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

private:
    friend class ViewModel<UserViewModel>;
    UserViewModel();

    // A user record from reply fields, with the memberships mapped; none without a record.
    static std::shared_ptr<User> userFromFields(const QVariant& fields);
    void postUserHead() const;

    std::shared_ptr<User> m_user;
    std::optional<QList<std::shared_ptr<BindAccountInfo>>> m_bindInfoArr;
    QString m_touristBindEmail;
    QString m_touristBindUserID;
    QList<std::shared_ptr<NationPrefixInfo>> m_nationPrefixArr;
    std::shared_ptr<FFImageCodeInfo> m_imageCodeInfo;
};
