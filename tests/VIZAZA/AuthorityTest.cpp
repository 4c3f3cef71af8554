/*
 * Checks how INEAuthParamMapper reads a proxy line and its encrypted authority record, and how
 * INEProxyCredential turns them into a credential and per-line entries. Each test sets the
 * provider first, then calls getAuthParam, which returns the parsed line and also keeps it as the
 * mapper's current authority. getAuthKeyParam and the INEProxyCredential calls then work on that
 * kept object, so the order of calls matters. Known answers come from four vectors loaded in
 * SetUp, which also creates the key-value table and applies first-run preference defaults before
 * each test.
 */
#include "VIZAZA/INEAuthParamMapper.h"
#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEPreference.h"
#include "VIZAZA/INEProxyCredential.h"
#include "VIZAZA/INEStringUtil.h"
#include "VectorFile.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Builds an authKey the way the tests need one: the JSON record encrypted with the library's
// compress key, IV and salt, or an empty string if encryption yields nothing.
QString encryptRecord(const QString& json)
{
    return INEStringUtil::aes128EncryptString(INELibrarySettings::compressKey(), INELibrarySettings::compressIv(),
                                              INELibrarySettings::compressSalt(), json)
        .value_or(QString());
}

// A TOBREL line carrying all six keys that getAuthParam requires; tests remove or replace single
// keys from it.
QVariantMap tobrelLine(const QString& ip, const QString& authKey)
{
    return {{"ip", ip},           {"token", "tok"},          {"port", 443},
            {"authKey", authKey}, {"packageName", "cc.pkg"}, {"cpOrderNo", "CP-1"}};
}

class AuthorityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        INEKeyValueDao().createTable();
        INEPreference::sharedINEPreference().applyFirstRunDefaults();
        // Vectors 0 and 1 are good lines with known answers; vectors 2 and 3 hold authKeys that
        // must be refused.
        vectors = authorityVectors().value("cases").toArray();
        ASSERT_EQ(vectors.size(), 4);
    }

    QJsonObject vector(int i) const { return vectors.at(i).toObject(); }

    testsupport::ScopedHome home;
    QJsonArray vectors;
    INEAuthParamMapper mapper;
};

}  // namespace

TEST_F(AuthorityTest, TobrelCredentialAndEntryMatchKnownAnswers)
{
    mapper.setProvide("TOBREL");
    for (int i = 0; i < 2; ++i) {
        const QJsonObject v = vector(i);
        SCOPED_TRACE(v.value("name").toString().toStdString());
        const QVariantMap line = v.value("line").toObject().toVariantMap();

        auto authInfo = mapper.getAuthParam(line);
        ASSERT_NE(authInfo, nullptr);
        ASSERT_FALSE(authInfo->isNull);
        // On success, tobrelConnect replaces authInfo->authKey with the decrypted record text and
        // sets the type, as the next checks show.
        const INECredentialResult result = INEProxyCredential::tobrelConnect(mapper, authInfo, authInfo->authKey);
        EXPECT_EQ(result.credential, v.value("credential").toString());
        EXPECT_EQ(result.directFlowInHistory, false);
        EXPECT_EQ(result.startErrorCode, 0);
        ASSERT_NE(result.user, nullptr);
        EXPECT_EQ(result.user->token, line.value("token").toString());
        EXPECT_EQ(authInfo->authKey, v.value("record").toString()) << "the decrypted text replaces the key";
        EXPECT_EQ(authInfo->type, QStringLiteral("tobrel-ss"));
        EXPECT_EQ(INEPreference::sharedINEPreference().getConnectPartnerStatus(), v.value("partnerStatus").toInt());

        std::shared_ptr<INEAuthInfo> last;
        // setGroupLine keys its entries by each line's index in the list, so one good line gives
        // only key 0.
        const QVariantMap entries = INEProxyCredential::setGroupLine(mapper, last, {line});
        EXPECT_EQ(entries, (QVariantMap{{"0", v.value("entry").toString()}}));
    }
}

TEST_F(AuthorityTest, UnusableAuthorityKeysEndIn3044)
{
    mapper.setProvide("TOBREL");
    struct Case {
        const char* name;
        QString authKey;
    };
    // Each case breaks the authKey at a different stage: decryption, Base64, the record's shape,
    // or a field of the wrong JSON type.
    const QList<Case> cases = {
        {"not an object", vector(2).value("line").toObject().value("authKey").toString()},
        {"cipher not a text", vector(3).value("line").toObject().value("authKey").toString()},
        {"not Base64", QStringLiteral("%%%")},
        {"wrong key set", QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==")},
        {"empty object", encryptRecord("{}")},
        {"order id not a text", encryptRecord(R"({"orderId":12})")},
        {"key not a text", encryptRecord(R"({"encryptKey":null,"partnerKey":["x"]})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto authInfo = mapper.getAuthParam(tobrelLine("127.0.0.2", c.authKey));
        ASSERT_NE(authInfo, nullptr);
        const INECredentialResult result = INEProxyCredential::tobrelConnect(mapper, authInfo, c.authKey);
        EXPECT_TRUE(result.credential.isEmpty());
        EXPECT_EQ(result.startErrorCode, 3044);
        EXPECT_EQ(result.startErrorMessage, QStringLiteral("authKey错误"));
        EXPECT_EQ(result.directFlowInHistory, false);
        EXPECT_EQ(result.user, nullptr);
        // A refused key must leave encryptKey null rather than filling some fields from a partial
        // record.
        EXPECT_TRUE(authInfo->encryptKey.isNull()) << "no half-filled authority";

        std::shared_ptr<INEAuthInfo> last;
        EXPECT_TRUE(INEProxyCredential::setGroupLine(mapper, last, {tobrelLine("127.0.0.2", c.authKey)}).isEmpty());
    }
}

TEST_F(AuthorityTest, RequiredKeysOfALine)
{
    mapper.setProvide("TOBREL");
    const QVariantMap full = tobrelLine("127.0.0.2", "k");
    // A full line is read first, so authInfo holds a good authority to compare against after each
    // failed read.
    ASSERT_FALSE(mapper.getAuthParam(full)->isNull);
    const auto kept = mapper.authInfo();

    for (const char* key : {"ip", "token", "port", "authKey", "packageName", "cpOrderNo"}) {
        SCOPED_TRACE(key);
        QVariantMap removed = full;
        removed.remove(key);
        EXPECT_TRUE(mapper.getAuthParam(removed)->isNull);
        QVariantMap nulled = full;
        // A key that is present with a null value fails the same way as a missing key.
        nulled.insert(key, QVariant::fromValue(nullptr));
        EXPECT_TRUE(mapper.getAuthParam(nulled)->isNull);
        EXPECT_EQ(mapper.authInfo(), kept) << "a failed read leaves the last good one";
    }
    QVariantMap emptyKey = full;
    emptyKey.insert("authKey", "");
    EXPECT_TRUE(mapper.getAuthParam(emptyKey)->isNull);
    QVariantMap numberToken = full;
    numberToken.insert("token", 12345);
    EXPECT_TRUE(mapper.getAuthParam(numberToken)->isNull) << "a number is not a token text";

    QVariantMap textPort = full;
    textPort.insert("port", "");
    // port is converted rather than type-checked: an empty text gives 0, and "8080" gives 8080.
    auto info = mapper.getAuthParam(textPort);
    EXPECT_FALSE(info->isNull) << "an empty port text is present";
    EXPECT_EQ(info->port, 0);
    textPort.insert("port", "8080");
    EXPECT_EQ(mapper.getAuthParam(textPort)->port, 8080);

    // An empty map returns no object at all rather than a null-flagged one, and it also drops the
    // kept authority.
    EXPECT_EQ(mapper.getAuthParam({}), nullptr);
    EXPECT_EQ(mapper.authInfo(), nullptr) << "an empty line clears the last authority";

    mapper.setProvide("DX_21CN");
    // DX_21CN needs ip, token, port, appId and orderkey, and dropping orderkey fails the read.
    const QVariantMap dx{{"ip", "127.0.0.3"}, {"token", "t"}, {"port", 1}, {"appId", "a"}, {"orderkey", "o"}};
    EXPECT_FALSE(mapper.getAuthParam(dx)->isNull) << "no authKey, packageName or cpOrderNo needed";
    QVariantMap dxMissing = dx;
    dxMissing.remove("orderkey");
    EXPECT_TRUE(mapper.getAuthParam(dxMissing)->isNull);
}

TEST_F(AuthorityTest, RecordDefaultsAndLowerCaseCipher)
{
    mapper.setProvide("TOBREL");
    // getAuthKeyParam fills the authority kept by this getAuthParam call, so that call must come
    // first.
    mapper.getAuthParam(tobrelLine("127.0.0.2", "k"));
    // userId arrives as the text "77" and is read as the number 77; the missing partnerKey and
    // orderId stay null strings.
    const auto user = mapper.getAuthKeyParam({{"encryptType", "AES-128-CFB"}, {"encryptKey", ""}, {"userId", "77"}});
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->userId, 77);
    EXPECT_EQ(user->sdkPartnerKey, QString());
    EXPECT_EQ(user->orderId, QString());
    // The cipher name is stored in lower case.
    EXPECT_EQ(mapper.authInfo()->encryptType, QStringLiteral("aes-128-cfb"));
    EXPECT_TRUE(mapper.authInfo()->encryptKey.isEmpty()) << "an empty key counts as present";
    EXPECT_EQ(INEPreference::sharedINEPreference().getConnectPartnerStatus(), 1);
    EXPECT_EQ(mapper.getAuthKeyParam({}), nullptr);
}

TEST_F(AuthorityTest, GroupLineSkipsUnusableLinesAndKeepsIndexes)
{
    mapper.setProvide("TOBREL");
    const QString key = encryptRecord(R"({"encryptKey":"pw","encryptType":"rc4-md5"})");
    QVariantMap noToken = tobrelLine("127.0.0.3", key);
    noToken.remove("token");
    std::shared_ptr<INEAuthInfo> last;
    const QVariantMap entries = INEProxyCredential::setGroupLine(
        mapper, last, {tobrelLine("127.0.0.2", key), noToken, tobrelLine("127.0.0.4", key), QVariant(5)});
    EXPECT_EQ(entries, (QVariantMap{{"0", "ine,127.0.0.2,443,pw,rc4-md5"}, {"2", "ine,127.0.0.4,443,pw,rc4-md5"}}));
    EXPECT_TRUE(INEProxyCredential::setGroupLine(mapper, last, {}).isEmpty());

    // Lines of other providers hold no encrypted record and give no entry.
    mapper.setProvide("DX_21CN");
    const QVariantMap dx{{"ip", "127.0.0.3"}, {"token", "t"}, {"port", 1}, {"appId", "a"}, {"orderkey", "o"}};
    // No entries come back, yet last is still set to the authority of the final line read.
    EXPECT_TRUE(INEProxyCredential::setGroupLine(mapper, last, {dx}).isEmpty());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ip, QStringLiteral("127.0.0.3")) << "left holding the last line";
}

TEST_F(AuthorityTest, ValuesHoldingPlaceHoldersAreCopiedLiterally)
{
    mapper.setProvide("TOBREL");
    // Record and line values hold %-sequences, which must come through unchanged in both the
    // credential and the entry; with no encryptType in the record, the entry shows aes-256-cfb.
    const QString key = encryptRecord(R"({"orderId":"%1%2","userId":5,"encryptKey":"%3"})");
    QVariantMap line = tobrelLine("%2", key);
    line.insert("token", "%4");
    auto authInfo = mapper.getAuthParam(line);
    // The credential joins token, package name, orderId, userId and fixed trailing fields with
    // bars.
    EXPECT_EQ(INEProxyCredential::tobrelConnect(mapper, authInfo, key).credential,
              QStringLiteral("|%4|cc.pkg|%1%2|5|MAC|1.0.46"));
    std::shared_ptr<INEAuthInfo> last;
    EXPECT_EQ(INEProxyCredential::setGroupLine(mapper, last, {line}).value("0"),
              QStringLiteral("ine,%2,443,%3,aes-256-cfb"));
}

TEST_F(AuthorityTest, OtherProvidersNeedTheWsLockAtOne)
{
    const QVariantMap dx{{"ip", "127.0.0.3"}, {"token", "t"}, {"port", 1}, {"appId", "app"}, {"orderkey", "ok"}};
    mapper.setProvide("DX_21CN");
    auto info = mapper.getAuthParam(dx);
    // For DX_21CN, the credential is token, appId and orderkey joined by bars, direct flow is
    // switched on, and a fixed key, type and cipher are filled in.
    INECredentialResult result = INEProxyCredential::otherProvideConnect(mapper, info);
    EXPECT_EQ(result.credential, QStringLiteral("|t|app|ok"));
    EXPECT_EQ(result.directFlowInHistory, true);
    EXPECT_EQ(info->encryptKey, QStringLiteral("quorvx5827"));
    EXPECT_EQ(info->type, QStringLiteral("telecomsocks5"));
    EXPECT_EQ(info->encryptType, QStringLiteral("aes-256-cfb"));

    mapper.setProvide("chinanet");
    // For chinanet, the line's key is used without decryption, and the type is the provider name.
    info = mapper.getAuthParam(tobrelLine("127.0.0.2", "plain-key"));
    result = INEProxyCredential::otherProvideConnect(mapper, info);
    EXPECT_EQ(result.credential, QStringLiteral("|tok|cc.pkg|CP-1"));
    EXPECT_EQ(result.directFlowInHistory, false);
    EXPECT_EQ(info->encryptKey, QStringLiteral("plain-key")) << "the key is used as it is";
    EXPECT_EQ(info->type, QStringLiteral("chinanet"));

    // With the ws lock at 0 or 7, otherProvideConnect gives no credential, leaves
    // directFlowInHistory unset and reports no error.
    for (const qint32 lock : {0, 7}) {
        ASSERT_TRUE(INEPreference::sharedINEPreference().setOpenIneWsLock(lock));
        result = INEProxyCredential::otherProvideConnect(mapper, info);
        EXPECT_TRUE(result.credential.isEmpty()) << lock;
        EXPECT_FALSE(result.directFlowInHistory.has_value()) << "the switch is left alone";
        EXPECT_EQ(result.startErrorCode, 0) << "no report";
    }
}

TEST_F(AuthorityTest, DefaultProxyPasswordComesFromTheSettingsPlace)
{
    platform::settings::setOverride("tunnel/defaultProxyPassword", QStringLiteral("deployment-pw"));
    mapper.setProvide("TOBREL");
    mapper.getAuthParam(tobrelLine("127.0.0.2", "k"));
    // A record without encryptKey takes the password from the tunnel/defaultProxyPassword setting.
    mapper.getAuthKeyParam({{"userId", 1}});
    EXPECT_EQ(mapper.authInfo()->encryptKey, QStringLiteral("deployment-pw"));
    // The override is removed so later tests see the normal setting again.
    platform::settings::setOverride("tunnel/defaultProxyPassword", QVariant());
}
