/*
 * Tests WICEncryptHelper, which holds one key set (key, IV, salt) taken from WICKeySets and offers
 * AES encryption and decryption for text, UTF-8 bytes and raw data. The known answers come from
 * the text_encrypt cases of envelope.json, which DataCategoryTest also checks against
 * WICStringCategory, so both layers must give the same output for each case. Every failure here is
 * an empty optional, whereas the string extension turns undecodable or undecryptable input into
 * the empty text.
 */
#include "core/crypto/WICEncryptHelper.h"
#include "core/crypto/WICKeySets.h"
#include "core/ext/WICDataCategory.h"
#include "core/ext/WICStringCategory.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
// Any name other than "compress" falls back to the normal key set, so a misspelt key_set in the
// vectors would quietly be tested with the normal one.
WICKeySet keySetNamed(const QString& name) { return name == "compress" ? WICKeySets::compress() : WICKeySets::normal(); }
}  // namespace

TEST(EncryptHelper, BuiltInKeySetsGiveTheKnownAnswers)
{
    QFile f(testsupport::vectorsDir() + "/envelope.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonArray cases = QJsonDocument::fromJson(f.readAll()).object()["text_encrypt"].toArray();
    ASSERT_FALSE(cases.isEmpty());
    for (const auto& v : cases) {
        const QJsonObject c = v.toObject();
        const WICEncryptHelper helper(keySetNamed(c["key_set"].toString()));
        // Each vector is checked three ways: encrypt text, decrypt to text, and decrypt raw UTF-8
        // bytes of the Base64 to UTF-8 bytes of the plain text.
        EXPECT_EQ(helper.aes128EncryptString(c["plain_text"].toString()), c["base64"].toString());
        EXPECT_EQ(helper.aes128DecryptString(c["base64"].toString()), c["plain_text"].toString());
        EXPECT_EQ(helper.aes128DecryptUtf8(c["base64"].toString().toUtf8()), c["plain_text"].toString().toUtf8());
    }
}

TEST(EncryptHelper, DeploymentCanReplaceAKeySet)
{
    const WICEncryptHelper builtIn(WICKeySets::normal());
    // The override must be set before normal() is called for the second helper; the helper keeps
    // its key after the override is cleared, which the checks below rely on.
    platform::settings::setOverride("keys/normal/key", "AnotherKey123456");
    const WICEncryptHelper replaced(WICKeySets::normal());
    platform::settings::setOverride("keys/normal/key", QVariant());
    EXPECT_EQ(replaced.key(), "AnotherKey123456");
    // Only the key was overridden, so the IV still comes from the built-in set, and the changed
    // key alone makes the cipher text differ.
    EXPECT_EQ(replaced.iv(), builtIn.iv());
    EXPECT_NE(replaced.aes128EncryptString("x"), builtIn.aes128EncryptString("x"));
    // Clearing the override restores the built-in key, so the override cannot leak into later
    // tests.
    EXPECT_EQ(WICKeySets::normal().key, "Rq7vTn2xLp9wKd4s");
}

TEST(EncryptHelper, EveryFailureIsNone)
{
    const auto ks = WICKeySets::normal();
    const auto helper = WICEncryptHelper::initWithKey(ks.key, ks.iv, ks.salt);
    // Sixteen bytes of plain text encrypt to 32 bytes, because padding adds a whole block, so
    // left(20) and left(15) below are not whole blocks.
    const QByteArray good = *helper.aes128EncryptData("sixteen bytes!!!");
    // Cipher text from the compress set decrypts under the normal key to bytes whose padding check
    // fails; the last case does decrypt, but to bytes that are not valid UTF-8.
    const struct {
        const char* name;
        QString in;
    } cases[] = {
        {"empty", ""},
        {"plain JSON", "{\"a\":1}"},
        {"missing padding", "QUI"},
        {"foreign character", WICDataCategory::base64Encoding(good).replace(0, 1, "*")},
        {"not a multiple of 16", WICDataCategory::base64Encoding(good.left(20))},
        {"wrong key set's padding", WICDataCategory::base64Encoding(*WICEncryptHelper(WICKeySets::compress())
                                                                          .aes128EncryptData("sixteen bytes!!!"))},
        {"not UTF-8", WICDataCategory::base64Encoding(*helper.aes128EncryptData("\xc3\x28"))},
    };
    for (const auto& c : cases) {
        // The text and byte entry points must both give none for each case.
        EXPECT_EQ(helper.aes128DecryptString(c.in), std::nullopt) << c.name;
        EXPECT_EQ(helper.aes128DecryptUtf8(c.in.toUtf8()), std::nullopt) << c.name << " (bytes)";
    }
    // The same inputs through the string extension answer the empty text instead (its callers
    // rely on that), except bytes that are not UTF-8.
    EXPECT_EQ(WICStringCategory::aes128DecryptString("QUI", ks.key, ks.iv, ks.salt), QString());

    // Empty input is refused on the encrypt side too, both as text and as data.
    EXPECT_FALSE(helper.aes128EncryptString(""));
    EXPECT_FALSE(helper.aes128EncryptData({}));
    // Fifteen bytes is less than one AES block, so decryption refuses it before any padding check.
    EXPECT_FALSE(helper.aes128DecryptData(good.left(15)));
    EXPECT_EQ(helper.aes128DecryptData(good), QByteArray("sixteen bytes!!!"));
    // A newline and a space are put inside the Base64, so decryption only works if the decoder
    // skips white space.
    const QString spaced = helper.aes128EncryptString("white space")->insert(4, "\n ");
    EXPECT_EQ(helper.aes128DecryptString(spaced), "white space");
    EXPECT_EQ(helper.aes128DecryptUtf8(spaced.toUtf8()), "white space");
    // A leading byte order mark stays in the text both ways.
    const QString marked = *helper.aes128EncryptString(QStringLiteral("\uFEFFx"));
    EXPECT_EQ(helper.aes128DecryptString(marked), QStringLiteral("\uFEFFx"));
    // The byte form keeps the mark as its three UTF-8 bytes rather than dropping it.
    EXPECT_EQ(helper.aes128DecryptUtf8(marked.toUtf8()), QByteArray("\xEF\xBB\xBFx"));
}
