#pragma once
// The one client of the service API. Every request operation ends in exactly one completion on
// the main thread: (success, status, msg, fields). success means that a reply arrived; status 1
// means that the service accepted the call; no reply even after the one retry is (NO, 0, "无网络").
#include "core/net/ApiPathTable.h"
#include "core/net/WICNetworkRequest.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

// A transport failure as the analytics hook sees it.
struct WIRequestFailure {
    WICRequestError error;
    QString failingUrl;
};

// Where the one retry of a request goes: the host's cached address in place of its name, with the
// scheme, port and path of the original URL. The original name travels in the Host header, and an
// https retry verifies the server's certificate against it.
struct WIRetryTarget {
    QUrl url;
    QByteArray hostHeader;
    QString peerVerifyName;  // empty for plain http
};

class WINetworkClient {
public:
    // msg: none when the reply had no text message. fields: an object or an array, else invalid.
    using Completion =
        std::function<void(bool success, int status, const std::optional<QString>& msg, const QVariant& fields)>;
    using FileCompletion = std::function<void(bool ok, const std::optional<QString>& text, int code)>;

    static constexpr double kTimeoutInterval = 15;

    static WINetworkClient& sharedWINetworkClient();
    WINetworkClient(const WINetworkClient&) = delete;
    WINetworkClient& operator=(const WINetworkClient&) = delete;

    // Local "yyyyMMddHHmmssSSS" of now.
    QString currentTimeStr() const;
    QString currentLanguage() const { return QStringLiteral("zh-cn"); }
    // Eight random decimal digits.
    QString getNonce() const;

    // The POST entry of every operation: url is a path on the API host or an absolute URL.
    void requestUrl(const QString& url, const QVariantMap& parameter, Completion completion);
    void sendPostRequestWithUrl(const QString& url, const QVariantMap& parameter, Completion completion);
    // The GET entry: a path on the API host, sent without parameters or body.
    void requesGettUrl(const QString& url, Completion completion);
    // One routing-rule file, encrypted or plain.
    void getFileUrlStr(const QString& url, double timeoutInterval, int tag, FileCompletion completion);

    // Reply handling shared by every path; response is none for a first-attempt GET.
    void parmSuccessUrl(const QString& url, const std::optional<WICURLResponse>& response, double totalTime,
                        const std::optional<QVariantMap>& responseDict, const Completion& completion);
    // Records the timing of sign-in and registration requests; others are ignored.
    void apiRequestParser(const std::optional<WICURLResponse>& response, int tmpStatus, const QVariant& tmpMsg,
                          double totalTime, const std::optional<WIRequestFailure>& error, const QVariant& fieldDict);
    // Sends the web-measurement hit.
    void recordToGA();

    // The API host that the client configuration learned from the service ("wsHost"); the empty
    // text while there is none. The client configuration fills the source in its installHooks().
    static void setWsHostSource(std::function<QString()> source);
    // The host text that paths are appended to: wsHost when it is usable, else table entry 1.
    static QString hostText();
    // wsHost is taken only when it names a host with the scheme of the configured API host.
    static bool acceptsWsHost(const QString& wsHost);
    // The text between the first "//" and the next "/" of the URL; none when either is missing.
    static std::optional<QString> hostKey(const QString& url);
    // The retry of url at the address ip; none unless ip is an IP address and url an http(s) URL.
    static std::optional<WIRetryTarget> retryTargetFor(const QString& url, const QString& ip);

    // ---- Account endpoints (WINetworkClient+Account.cpp) ----------------------------------------
    // Operations marked (E) send an absent (null) text as the empty text; the others send their
    // parameters in the listed order up to the first absent one.
    // Insert position of the verify code of the sign-in requests; the service checks it.
    static constexpr qint32 kVerifyCodeRandomPos = 9;
    // (E) Sign-in; unionId is not sent, an empty extra goes as an empty object.
    void userLoginWithAccount(const QString& account, const QString& unionId, const QVariantMap& extra,
                              const QString& password, qint32 loginType, const QString& nickName, Completion completion);
    // (E) The device guest's session.
    void userTouristLoginWithCompletion(Completion completion);
    void userRegistWithAccount(const QString& account, const QString& password, const QString& smsCode, qint32 loginType,
                               Completion completion);
    void userRefreshWithUserId(qint32 userId, const QString& token, Completion completion);  // (E)
    void userLogoutWithUserId(qint32 userId, const QString& token, Completion completion);   // (E)
    void queryBoundListWithUserId(qint32 userId, const QString& token, Completion completion);
    void changePasswordWithUserId(qint32 userId, const QString& token, const QString& sourcePwd, const QString& newPwd,
                                  Completion completion);
    void forgetPasswordWithAccount(const QString& account, qint32 accountType, bool latest, const QString& captchaId,
                                   const QString& validate, Completion completion);
    void forgetPwdChangePwdWithAccount(const QString& account, qint32 accountType, const QString& verificationCode,
                                       const QString& newPassword, Completion completion);
    void bindEmailWithUserId(qint32 userId, const QString& token, const QString& password, const QString& anewPassword,
                             const QString& account, const QString& newAccount, Completion completion);
    // An account or nick name that is absent, empty or the text "null" is sent as the empty text.
    void userBindWithUserId(qint32 userId, const QString& token, const QString& account, const QVariantMap& extra,
                            qint32 accountType, const QString& nickName, Completion completion);
    void getVerifyCodeWithAccount(const QString& account, qint32 accountType, const QString& operation, bool latest,
                                  const QString& captchaId, const QString& validate, Completion completion);
    void getImageCodeCompletion(Completion completion);
    void getVerifyImageCodeWithKey(const QString& key, const QString& code, Completion completion);
    void getNationPrefixCompletion(Completion completion);
    void queryIpWithUserId(qint32 userId, const QString& token, Completion completion);
    void userCancelAccountWithUserId(qint32 userId, const QString& token, const QString& account, qint32 accountType,
                                     const QString& verifyCode, Completion completion);
    // (E) Poll of the QR-code sign-in with the cached tag.
    void queryLoginResultsCompletion(Completion completion);
    void generateQrcodeWithSource(const QString& source, const QString& data, Completion completion);
    // The device and signature dictionary that the QR code carries; nothing is sent.
    QVariantMap getUserLoginData();
    // Base64 of the lower-case MD5 hex digits of the bundle identifier.
    static QString bundleFingerprint();

    // ---- Line and configuration endpoints (WINetworkClient+Lines.cpp) -------------------------
    void getServerLinesWithUserId(qint32 userId, const QString& token, Completion completion);
    void getAuthorityInfoWithUserId(qint32 userId, const QString& token, Completion completion);  // (E)
    // mac and openUdid come from the device (the empty text when unknown); token must be present.
    void getFreeAuthorityInfoWithUserId(qint32 userId, const QString& token, Completion completion);
    // To the configuration URL itself, never to wsHost.
    void clientConfigCompletion(Completion completion);
    void getClientInfoWithCompletion(Completion completion);
    void versionCheckCompletion(Completion completion);
    // Name pre-resolution of one host; never retried.
    void getIpInfo(const QString& domain, Completion completion);
    // The probe-task list, by GET without a body.
    void getProbeCompletion(Completion completion);

    // ---- Store, coupon, message and ad endpoints (WINetworkClient+Store.cpp) -------------------
    // Parameters go in the listed order up to the first absent (null) one. Arrays the caller
    // passes are sent unchanged; none is absent.
    static const QString kStoreOs;        // "MAC"
    static const QString kStoreEdition;   // "MINOR"
    static const QString kStoreCurrency;  // "CNY"

    void getGdsCategoryWithPage(qint32 page, qint32 pageSize, qint32 parentCategoryId, Completion completion);
    void getGdsListWithPage(qint32 page, qint32 pageSize, qint64 categoryId, Completion completion);
    // token, remark and goods are always sent (none as the empty text or array); the address id
    // and freight type only when above 0.
    void buyGoodsWithUserId(qint64 userId, const QString& token, bool salesPromotion, qint64 couponId,
                            qint32 addressId, qint32 freightType, const QString& remark,
                            const std::optional<QVariantList>& goods, Completion completion);
    // To "/v4/pay/payOrder.do", the payment type as "payPlatform".
    void pyOrderWithUserId(qint64 userId, const QString& token, qint64 orderId, const QString& orderCode,
                           const QString& pyType, const QString& subject, const QString& extra, Completion completion);
    void pyVerifyWithUserId(qint64 userId, const QString& token, qint64 orderId, const QString& orderCode,
                            const QString& payPlatform, const QVariant& verifyData, Completion completion);
    void getCurrencyWithpayPlatforms(const QVariant& payPlatforms, Completion completion);
    void getMallOrderListWithUserId(qint64 userId, const QString& token, qint32 page, qint32 pageSize,
                                    Completion completion);
    void getMallOrderDetailWithUserId(qint64 userId, const QString& token, qint64 orderId, Completion completion);
    void cancelMallOrderWithUserId(qint64 userId, const QString& token, qint64 orderId, const QString& reason,
                                   const QString& note, Completion completion);
    void getUserOrderSubscriptionWithUserId(qint64 userId, const QString& token, Completion completion);
    void getMyCardListWithUserId(qint64 userId, const QString& token, qint32 couponStatus, qint32 couponType,
                                 qint32 page, qint32 pageSize, Completion completion);
    void giveCardWithUserId(qint64 userId, const QString& token, qint32 cardId, const QString& giveAccount,
                            qint32 accountType, Completion completion);
    void useCardWithUserId(qint64 userId, const QString& token, qint32 cardId, Completion completion);
    void selectOrderCashCardWithUserId(qint64 userId, const QString& token, const std::optional<QVariantList>& goods,
                                       Completion completion);
    void queryRewardWithUserId(qint64 userId, const QString& token, qint32 rewardType, Completion completion);
    // Without a user id above 0 and a token only the paging, type and os are sent.
    void queryMessageUserId(qint64 userId, const QString& token, qint32 page, qint32 pageSize, qint32 type,
                            Completion completion);
    void notifyReadUserId(qint64 userId, const QString& token, const std::optional<QVariantList>& messageIds,
                          Completion completion);
    // userId goes as decimal text; an absent token as the empty text.
    void getRecommendAppRequestWithUserId(qint64 userId, const QString& token, const std::optional<QVariantList>& positions,
                                          const std::optional<QVariantList>& tag, Completion completion);

private:
    WINetworkClient() = default;

    QString resolvePostUrl(const QString& url) const;
    std::optional<WIRetryTarget> retryFor(const QString& resolvedUrl) const;
};
