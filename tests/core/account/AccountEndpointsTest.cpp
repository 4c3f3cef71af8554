// What the account endpoints send: device identity fields with their fixed values, the verify
// code over the very time sent, the bundle fingerprint, and both ways of building parameters.
#include "AccountFixture.h"

#include "core/ext/WICStringCategory.h"
#include "core/net/ApiPathTable.h"
#include "core/util/UIUtils.h"
#include "platform/AppInfo.h"

#include <QCryptographicHash>

namespace {

using Params = QVariantMap;

class AccountEndpointsTest : public AccountFixture {
protected:
    // Answers the path with status 1 and keeps what arrived.
    Params capture(const QString& path, const std::function<void(WINetworkClient::Completion)>& call)
    {
        // The route replaces any earlier one for the path and copies the received parameters into
        // got. The wait is on the client's completion, and arrived then confirms that the request
        // reached the service.
        Params got;
        bool arrived = false;
        service->route(path, [&](const devservice::Request& r) {
            got = r.params;
            arrived = true;
            return devservice::Reply::ok();
        });
        int done = 0;
        call([&](bool, int, const std::optional<QString>&, const QVariant&) { ++done; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done > 0; })) << qPrintable(path);
        EXPECT_TRUE(arrived) << qPrintable(path);
        return got;
    }

    static WINetworkClient& client() { return WINetworkClient::sharedWINetworkClient(); }
    // Sorted so the result compares equal to the expected lists, which are sorted the same way.
    static QStringList sortedKeys(const Params& p)
    {
        QStringList keys = p.keys();
        keys.sort();
        return keys;
    }
};

// Keys that every request with device identity carries; each endpoint adds its own keys on top.
const QStringList kCommonDeviceKeys{"deviceId", "mac",  "imei",         "udid",          "openUdid",
                                    "uuid",     "idfa", "os",           "osVersion",     "manufacture",
                                    "deviceType", "clientVersion", "promoPlatformCode", "signature",
                                    "certification", "packagename", "time"};

void expectDeviceValues(const Params& p)
{
    // All five id-like fields carry the device UUID, while imei is sent empty.
    const QString uuid = UIUtils::getUUID();
    EXPECT_EQ(p.value("deviceId").toString(), uuid);
    for (const char* key : {"udid", "openUdid", "uuid", "idfa"})
        EXPECT_EQ(p.value(key).toString(), uuid) << key;
    EXPECT_EQ(p.value("mac").toString(), UIUtils::getMac());
    EXPECT_EQ(p.value("imei"), QString(""));
    EXPECT_EQ(p.value("os"), QString("MAC"));
    EXPECT_EQ(p.value("manufacture"), QString("Apple Inc"));
    EXPECT_EQ(p.value("deviceType"), QString("mac"));
    EXPECT_EQ(p.value("promoPlatformCode"), QString("AppStore"));
    EXPECT_EQ(p.value("clientVersion").toString(), platform::app::shortVersion());
    EXPECT_EQ(p.value("osVersion").toString(), UIUtils::getSystemVersion());
    // Base64 of the 32 lower-case hex digits of the bundle identifier's MD5.
    const QString fingerprint = QString::fromLatin1(
        QCryptographicHash::hash(platform::app::bundleIdentifier().toUtf8(), QCryptographicHash::Md5)
            .toHex()
            .toBase64());
    // signature and certification carry the same fingerprint.
    EXPECT_EQ(p.value("signature").toString(), fingerprint);
    EXPECT_EQ(p.value("certification").toString(), fingerprint);
    // Only the length of time is checked: 17 characters.
    EXPECT_EQ(p.value("time").toString().size(), 17);
}

TEST_F(AccountEndpointsTest, SignInSendsTheDeviceFieldsAndAVerifyCodeOverItsOwnTime)
{
    // A plain sign-in with account, password, no extra fields, email type 4 and no nickname.
    const Params p = capture(ApiPathTable::kUserLogin, [](auto done) {
        client().userLoginWithAccount("a@b.cn", "union", {}, "secret", 4, QString(), done);
    });
    QStringList expected = kCommonDeviceKeys + QStringList{"edition", "verify", "account", "password", "loginType",
                                                           "nickName", "userId", "extra", "lang", "nonce"};
    expected.sort();
    EXPECT_EQ(sortedKeys(p), expected);
    expectDeviceValues(p);
    EXPECT_EQ(p.value("edition"), QString("MINOR"));
    EXPECT_EQ(p.value("packagename"), QString("cc.holvane.major"));
    EXPECT_EQ(p.value("lang"), QString("zh-cn"));
    EXPECT_EQ(p.value("account"), QString("a@b.cn"));
    EXPECT_EQ(p.value("loginType").toInt(), 4);
    EXPECT_EQ(p.value("nickName"), QString(""));
    EXPECT_EQ(p.value("userId"), QString(""));
    EXPECT_EQ(p.value("extra").typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(p.value("extra").toMap().isEmpty());
    // The verify code must match the mac together with the very time that was sent.
    EXPECT_TRUE(devservice::verifyCodeMatches(p.value("verify").toString(), p.value("mac").toString(),
                                              p.value("time").toString()));
    // A code made over another time does not pass.
    EXPECT_FALSE(devservice::verifyCodeMatches(p.value("verify").toString(), p.value("mac").toString(),
                                               "20000101000000000"));

    // Empty account and password are sent as empty strings, and extra goes through as a map.
    const Params withExtra = capture(ApiPathTable::kUserLogin, [](auto done) {
        client().userLoginWithAccount(QString(), QString(), {{"openId", "x"}}, QString(), 10, "nick", done);
    });
    EXPECT_EQ(withExtra.value("account"), QString(""));
    EXPECT_EQ(withExtra.value("password"), QString(""));
    EXPECT_EQ(withExtra.value("extra").toMap(), (QVariantMap{{"openId", "x"}}));
    EXPECT_EQ(withExtra.value("nickName"), QString("nick"));
}

TEST_F(AccountEndpointsTest, GuestSessionAndSignInDataCarryTheirOwnFieldSets)
{
    // The guest session adds its own keys; the three Android-style ids are always sent empty.
    const Params guest =
        capture(ApiPathTable::kGuestSession, [](auto done) { client().userTouristLoginWithCompletion(done); });
    QStringList expected = kCommonDeviceKeys + QStringList{"edition", "androidId", "gaId", "oaId", "lang", "nonce"};
    expected.sort();
    EXPECT_EQ(sortedKeys(guest), expected);
    expectDeviceValues(guest);
    for (const char* key : {"androidId", "gaId", "oaId"})
        EXPECT_EQ(guest.value(key), QString("")) << key;
    EXPECT_EQ(guest.value("packagename"), QString("cc.holvane.major"));

    // The sign-in data is built locally, not sent. Its lang and packagename differ from those the
    // requests carry, and its nonce has 8 characters.
    const QVariantMap data = vm().getUserLoginData();
    expected = kCommonDeviceKeys + QStringList{"verify", "nonce", "lang"};
    expected.sort();
    EXPECT_EQ(sortedKeys(data), expected);
    expectDeviceValues(data);
    EXPECT_EQ(data.value("lang"), QString("zh_CN"));
    EXPECT_EQ(data.value("packagename"), QString("cc.vandrel.vandrel-client-mac"));
    EXPECT_EQ(data.value("nonce").toString().size(), 8);
    EXPECT_TRUE(devservice::verifyCodeMatches(data.value("verify").toString(), data.value("mac").toString(),
                                              data.value("time").toString()));
}

TEST_F(AccountEndpointsTest, ParametersStopAtTheFirstAbsentOneUnlessEmptyTextsAreSent)
{
    using Call = std::function<void(WINetworkClient::Completion)>;
    // The regist row shows the rule: its empty SMS code ends the parameter list, so accountType 3
    // after it is not sent. The refresh row sends its empty token as "".
    const struct {
        const char* what;
        QString path;
        Call call;
        Params expected;  // without the common lang, nonce and time
    } cases[] = {
        {"regist without SMS code", ApiPathTable::kUserRegist,
         [](auto d) { client().userRegistWithAccount("a", "p", QString(), 3, d); },
         {{"account", "a"}, {"password", "p"}}},
        {"bound list without token", ApiPathTable::kBoundList,
         [](auto d) { client().queryBoundListWithUserId(7, QString(), d); }, {{"userId", 7}}},
        {"refresh without token (E)", ApiPathTable::kUserRefresh,
         [](auto d) { client().userRefreshWithUserId(7, QString(), d); }, {{"userId", 7}, {"token", ""}}},
        {"logout (E)", ApiPathTable::kUserLogout, [](auto d) { client().userLogoutWithUserId(7, "t", d); },
         {{"userId", 7}, {"token", "t"}}},
        {"bind with the text null", ApiPathTable::kUserBind,
         [](auto d) { client().userBindWithUserId(7, "t", "null", {}, 3, QString(), d); },
         {{"userId", 7}, {"token", "t"}, {"account", ""}, {"accountType", 3}, {"nickname", ""}, {"extra", QVariantMap()}}},
        {"forget password", ApiPathTable::kForgetPassword,
         [](auto d) { client().forgetPasswordWithAccount("a", 4, true, "c", QString(), d); },
         {{"account", "a"}, {"accountType", 4}, {"latest", true}, {"captchaId", "c"}}},
        {"QR code without data", ApiPathTable::kQrcode,
         [](auto d) { client().generateQrcodeWithSource("src", QString(), d); }, {{"source", "src"}}},
        {"cancel", ApiPathTable::kUserCancel,
         [](auto d) { client().userCancelAccountWithUserId(7, "t", "a", 4, "123456", d); },
         {{"userId", 7}, {"token", "t"}, {"account", "a"}, {"accountType", 4}, {"verifyCode", "123456"}}},
        {"QR result without a tag (E)", ApiPathTable::kLoginResult,
         [](auto d) { client().queryLoginResultsCompletion(d); }, {{"tag", ""}}},
    };
    // With no Tag stored, the QR-result row sends an empty tag.
    cache().preference().removeValueWithKey("Tag");
    for (const auto& c : cases) {
        // lang, nonce and time are checked and taken out, so the remaining keys can be compared
        // with expected.
        Params p = capture(c.path, c.call);
        EXPECT_EQ(p.take("lang"), QString("zh-cn")) << c.what;
        EXPECT_EQ(p.take("nonce").toString().size(), 8) << c.what;
        const QVariant time = p.take("time");
        EXPECT_EQ(time.toString().size(), 17) << c.what;
        EXPECT_EQ(sortedKeys(p), sortedKeys(c.expected)) << c.what;
        // Values are compared as strings, so 7 and "7", or true and "true", count as equal.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(p.value(it.key()).toString(), it.value().toString()) << c.what << " " << qPrintable(it.key());
    }
    // With a tag stored the poll sends it. The tag is removed again afterwards.
    cache().setTag("qr-7");
    EXPECT_EQ(capture(ApiPathTable::kLoginResult, [](auto d) { client().queryLoginResultsCompletion(d); }).value("tag"),
              QString("qr-7"));
    cache().preference().removeValueWithKey("Tag");
}

}  // namespace
