// Account endpoints: sign-in, device guest, registration, session, passwords, binding,
// verification codes, calling codes, QR-code sign-in, address check and account deletion.
#include "core/ext/WICStringCategory.h"
#include "core/net/WINetworkClient.h"
#include "core/net/WIRequestParameters.h"
#include "core/store/CacheManager.h"
#include "core/util/UIUtils.h"
#include "platform/AppInfo.h"

namespace {

using net_detail::OrderedParameters;
using net_detail::orEmpty;

// The package name sent in the login and guest-session device fields.
const QString kPackageName = QStringLiteral("cc.holvane.major");
// The package name used only by getUserLoginData's device fields.
const QString kLoginDataPackageName = QStringLiteral("cc.vandrel.vandrel-client-mac");

// Selects which variant of the device fields deviceFields builds; the three sets share the common
// keys and differ only in edition, verify, the three blank Android-style ids and the package name.
enum class DeviceFieldSet { Login, GuestSession, LoginData };

// The device identity fields of one dictionary, computed once: one time text serves both `time`
// and the verify code.
QVariantMap deviceFields(DeviceFieldSet set, const QString& time)
{
    // The UUID is read once and fills five keys (deviceId, udid, openUdid, uuid, idfa), so all
    // five always carry the same value.
    const QString uuid = orEmpty(UIUtils::getUUID());
    // The MAC is read once and serves both the mac field and the verify code.
    const QString mac = orEmpty(UIUtils::getMac());
    // The same fingerprint fills both signature and certification.
    const QString fingerprint = WINetworkClient::bundleFingerprint();
    // A QVariantMap iterates in key order, so these entries come out sorted by key, not in the
    // order written here.
    QVariantMap fields{
        {QStringLiteral("deviceId"), uuid},
        {QStringLiteral("mac"), mac},
        {QStringLiteral("imei"), QStringLiteral("")},
        {QStringLiteral("udid"), uuid},
        {QStringLiteral("openUdid"), uuid},
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("idfa"), uuid},
        {QStringLiteral("os"), QStringLiteral("MAC")},
        {QStringLiteral("osVersion"), orEmpty(UIUtils::getSystemVersion())},
        {QStringLiteral("manufacture"), QStringLiteral("Apple Inc")},
        {QStringLiteral("deviceType"), QStringLiteral("mac")},
        {QStringLiteral("clientVersion"), orEmpty(platform::app::shortVersion())},
        {QStringLiteral("promoPlatformCode"), QStringLiteral("AppStore")},
        {QStringLiteral("signature"), fingerprint},
        {QStringLiteral("certification"), fingerprint},
        {QStringLiteral("time"), time},
    };
    // Worked case: Login and GuestSession get edition MINOR, while LoginData gets none.
    if (set != DeviceFieldSet::LoginData)
        fields.insert(QStringLiteral("edition"), QStringLiteral("MINOR"));
    // The verify code is made from the same mac and time text placed in the map above, so the two
    // always match; GuestSession is the only set without it.
    if (set != DeviceFieldSet::GuestSession)
        fields.insert(QStringLiteral("verify"), UIUtils::makeVerifyCode(mac, time, WINetworkClient::kVerifyCodeRandomPos));
    // Only the guest session sends the androidId, gaId and oaId keys, and always as empty text.
    if (set == DeviceFieldSet::GuestSession) {
        fields.insert(QStringLiteral("androidId"), QStringLiteral(""));
        fields.insert(QStringLiteral("gaId"), QStringLiteral(""));
        fields.insert(QStringLiteral("oaId"), QStringLiteral(""));
    }
    // Login and GuestSession send kPackageName; only LoginData sends kLoginDataPackageName.
    fields.insert(QStringLiteral("packagename"), set == DeviceFieldSet::LoginData ? kLoginDataPackageName : kPackageName);
    return fields;
}

// An account or nick name the binding sends: absent, empty and "null" all become the empty text.
QString bindText(const QString& text)
{
    // The comparison is case-sensitive, so "NULL" or "Null" is sent unchanged.
    return text.isEmpty() || text == u"null" ? QStringLiteral("") : text;
}

}  // namespace

// Depends only on the bundle identifier, so every call gives the same text: md5Hash of the
// identifier, then base64String of that hash.
QString WINetworkClient::bundleFingerprint()
{
    return WICStringCategory::base64String(WICStringCategory::md5Hash(platform::app::bundleIdentifier()));
}

// Builds on the Login device fields and adds the account fields; none of the added keys is a
// device key, so nothing built by deviceFields is overwritten.
void WINetworkClient::userLoginWithAccount(const QString& account, const QString& unionId, const QVariantMap& extra,
                                           const QString& password, qint32 loginType, const QString& nickName,
                                           Completion completion)
{
    // unionId is accepted but never sent.
    Q_UNUSED(unionId);
    QVariantMap params = deviceFields(DeviceFieldSet::Login, currentTimeStr());
    params.insert(QStringLiteral("account"), orEmpty(account));
    params.insert(QStringLiteral("password"), orEmpty(password));
    // loginType goes in as a number, unlike the text fields around it.
    params.insert(QStringLiteral("loginType"), loginType);
    params.insert(QStringLiteral("nickName"), orEmpty(nickName));
    // userId is always sent, as empty text, since no user exists before sign-in.
    params.insert(QStringLiteral("userId"), QStringLiteral(""));
    // extra is nested as a map, not flattened into the parameters.
    params.insert(QStringLiteral("extra"), extra);
    requestUrl(ApiPathTable::kUserLogin, params, std::move(completion));
}

// Sends only the GuestSession device fields: no account, no verify code.
void WINetworkClient::userTouristLoginWithCompletion(Completion completion)
{
    // The time text is taken once here and passed in, so the time field and any code derived from
    // it agree.
    requestUrl(ApiPathTable::kGuestSession, deviceFields(DeviceFieldSet::GuestSession, currentTimeStr()),
               std::move(completion));
}

// Registration sends no device fields, only the time, the credentials, the SMS code and loginType.
void WINetworkClient::userRegistWithAccount(const QString& account, const QString& password, const QString& smsCode,
                                            qint32 loginType, Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("time"), currentTimeStr())
        .text(QStringLiteral("account"), account)
        .text(QStringLiteral("password"), password)
        .text(QStringLiteral("smsCode"), smsCode)
        .number(QStringLiteral("loginType"), loginType);
    requestUrl(ApiPathTable::kUserRegist, p.params(), std::move(completion));
}

// Refresh and logout build the same parameters with sessionParams and differ only in the path.
void WINetworkClient::userRefreshWithUserId(qint32 userId, const QString& token, Completion completion)
{
    requestUrl(ApiPathTable::kUserRefresh, net_detail::sessionParams(userId, token), std::move(completion));
}

void WINetworkClient::userLogoutWithUserId(qint32 userId, const QString& token, Completion completion)
{
    requestUrl(ApiPathTable::kUserLogout, net_detail::sessionParams(userId, token), std::move(completion));
}

// Sends only the user id and token.
void WINetworkClient::queryBoundListWithUserId(qint32 userId, const QString& token, Completion completion)
{
    OrderedParameters p;
    p.user(userId, token);
    requestUrl(ApiPathTable::kBoundList, p.params(), std::move(completion));
}

// The current password goes under the key "password" and the new one under "newPassword".
void WINetworkClient::changePasswordWithUserId(qint32 userId, const QString& token, const QString& sourcePwd,
                                               const QString& newPwd, Completion completion)
{
    OrderedParameters p;
    p.user(userId, token)
        .text(QStringLiteral("password"), sourcePwd)
        .text(QStringLiteral("newPassword"), newPwd);
    requestUrl(ApiPathTable::kUpdatePassword, p.params(), std::move(completion));
}

// latest is added with flag, not number; captchaId and validate carry the captcha check that
// precedes the reset.
void WINetworkClient::forgetPasswordWithAccount(const QString& account, qint32 accountType, bool latest,
                                                const QString& captchaId, const QString& validate, Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("account"), account)
        .number(QStringLiteral("accountType"), accountType)
        .flag(QStringLiteral("latest"), latest)
        .text(QStringLiteral("captchaId"), captchaId)
        .text(QStringLiteral("validate"), validate);
    requestUrl(ApiPathTable::kForgetPassword, p.params(), std::move(completion));
}

// The code arrives as verificationCode but is sent under the key "verifyCode".
void WINetworkClient::forgetPwdChangePwdWithAccount(const QString& account, qint32 accountType,
                                                    const QString& verificationCode, const QString& newPassword,
                                                    Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("account"), account)
        .number(QStringLiteral("accountType"), accountType)
        .text(QStringLiteral("verifyCode"), verificationCode)
        .text(QStringLiteral("newPassword"), newPassword);
    requestUrl(ApiPathTable::kForgetUpdatePassword, p.params(), std::move(completion));
}

// anewPassword is sent under the key "newPassword"; the old and new accounts go under "account"
// and "newAccount".
void WINetworkClient::bindEmailWithUserId(qint32 userId, const QString& token, const QString& password,
                                          const QString& anewPassword, const QString& account, const QString& newAccount,
                                          Completion completion)
{
    OrderedParameters p;
    p.user(userId, token)
        .text(QStringLiteral("password"), password)
        .text(QStringLiteral("newPassword"), anewPassword)
        .text(QStringLiteral("account"), account)
        .text(QStringLiteral("newAccount"), newAccount);
    requestUrl(ApiPathTable::kBindEmail, p.params(), std::move(completion));
}

// Only account and nickname pass through bindText; extra is added with value, as a nested map.
void WINetworkClient::userBindWithUserId(qint32 userId, const QString& token, const QString& account,
                                         const QVariantMap& extra, qint32 accountType, const QString& nickName,
                                         Completion completion)
{
    OrderedParameters p;
    // The nick name key here is "nickname", all lower case, while sign-in sends "nickName".
    p.user(userId, token)
        .text(QStringLiteral("account"), bindText(account))
        .number(QStringLiteral("accountType"), accountType)
        .text(QStringLiteral("nickname"), bindText(nickName))
        .value(QStringLiteral("extra"), extra);
    requestUrl(ApiPathTable::kUserBind, p.params(), std::move(completion));
}

// operation names the purpose of the code being requested and is sent as given.
void WINetworkClient::getVerifyCodeWithAccount(const QString& account, qint32 accountType, const QString& operation,
                                               bool latest, const QString& captchaId, const QString& validate,
                                               Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("account"), account)
        .number(QStringLiteral("accountType"), accountType)
        .text(QStringLiteral("operation"), operation)
        .flag(QStringLiteral("latest"), latest)
        .text(QStringLiteral("captchaId"), captchaId)
        .text(QStringLiteral("validate"), validate);
    requestUrl(ApiPathTable::kVerifyCode, p.params(), std::move(completion));
}

// Sends an empty parameter map.
void WINetworkClient::getImageCodeCompletion(Completion completion)
{
    requestUrl(ApiPathTable::kImageCode, {}, std::move(completion));
}

// key and code are sent as text in that order.
void WINetworkClient::getVerifyImageCodeWithKey(const QString& key, const QString& code, Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("key"), key).text(QStringLiteral("code"), code);
    requestUrl(ApiPathTable::kVerifyImageCode, p.params(), std::move(completion));
}

// Takes no parameters, like getImageCodeCompletion.
void WINetworkClient::getNationPrefixCompletion(Completion completion)
{
    requestUrl(ApiPathTable::kNationPrefix, {}, std::move(completion));
}

// Sends only the user id and token.
void WINetworkClient::queryIpWithUserId(qint32 userId, const QString& token, Completion completion)
{
    OrderedParameters p;
    p.user(userId, token);
    requestUrl(ApiPathTable::kIpQuery, p.params(), std::move(completion));
}

// Account deletion needs the account, its type and a verification code next to the session.
void WINetworkClient::userCancelAccountWithUserId(qint32 userId, const QString& token, const QString& account,
                                                  qint32 accountType, const QString& verifyCode, Completion completion)
{
    OrderedParameters p;
    p.user(userId, token)
        .text(QStringLiteral("account"), account)
        .number(QStringLiteral("accountType"), accountType)
        .text(QStringLiteral("verifyCode"), verifyCode);
    requestUrl(ApiPathTable::kUserCancel, p.params(), std::move(completion));
}

void WINetworkClient::queryLoginResultsCompletion(Completion completion)
{
    // A missing cached tag becomes an empty QString, which then goes through orEmpty as well.
    const QString tag = CacheManager::sharedManager().getTag().value_or(QString());
    // The map is written inline because it holds a single key.
    requestUrl(ApiPathTable::kLoginResult, {{QStringLiteral("tag"), orEmpty(tag)}}, std::move(completion));
}

// source and data are sent as text exactly as given.
void WINetworkClient::generateQrcodeWithSource(const QString& source, const QString& data, Completion completion)
{
    OrderedParameters p;
    p.text(QStringLiteral("source"), source).text(QStringLiteral("data"), data);
    requestUrl(ApiPathTable::kQrcode, p.params(), std::move(completion));
}

// Returns the map without sending it; it uses the LoginData set, so it has no edition, does have
// verify and carries the other package name.
QVariantMap WINetworkClient::getUserLoginData()
{
    QVariantMap data = deviceFields(DeviceFieldSet::LoginData, currentTimeStr());
    // nonce and lang are added after the device fields and overwrite none of them.
    data.insert(QStringLiteral("nonce"), getNonce());
    data.insert(QStringLiteral("lang"), QStringLiteral("zh_CN"));
    return data;
}
