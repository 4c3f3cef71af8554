/*
 * Checks CacheManager against a scratch store file. Each test writes through the cache's typed
 * setters, then reads the value back through the matching getter and also as the raw stored text,
 * so both the round trip and the text form of each value are pinned down. A second CacheManager
 * built over the same file plays the part of the next launch. The last test checks that the
 * process-wide shared manager is one instance whose file sits under Application Support with
 * owner-only permissions.
 */
#include "StoreTestSupport.h"
#include "support/TestSupport.h"

#include "core/store/CacheManager.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// gtest builds a new fixture for every test, so each test gets its own StoreFile and a cache over
// it.
class CacheManagerTest : public ::testing::Test {
protected:
    // This must stay declared before cache, because members are built in declaration order and the
    // cache's initializer calls open() on this file. Swapping the two would hand the cache a store
    // taken from a member not yet built.
    StoreFile file;
    CacheManager cache{file.open()};
};

TEST_F(CacheManagerTest, FreshFileAnswersTheFirstLaunchValues)
{
    // A file with no FirstOpenApp row answers true here, while the flag getters below answer
    // false, so each getter carries its own default for a missing key.
    EXPECT_TRUE(cache.isNotFirstOpenApp());
    EXPECT_FALSE(cache.getAgree());
    EXPECT_EQ(cache.getIsSmartMode(), 0);
    // In each case shown, an absent key answers nullptr, std::nullopt, 0 or an empty list,
    // depending on the getter's return type, and never an error.
    EXPECT_EQ(cache.model(CacheManager::kUserKey, StoreTestModel::staticClass()), nullptr);
    EXPECT_EQ(cache.getLastUserId(), 0);
    EXPECT_EQ(cache.getLastUserGroupId(), 0);
    EXPECT_FALSE(cache.isFirstOpenVpn());
    EXPECT_FALSE(cache.getIsOpenedVPN());
    EXPECT_FALSE(cache.getVPNStatus());
    EXPECT_FALSE(cache.getSelectLaunguage());
    EXPECT_EQ(cache.getCurrentLanguage(), std::nullopt);
    EXPECT_EQ(cache.getTag(), std::nullopt);
    EXPECT_EQ(cache.getNationPrefixCode(), std::nullopt);
    EXPECT_EQ(cache.getRemeberLoginDic(), std::nullopt);
    EXPECT_EQ(cache.getBindFailAutoEmailDict(), std::nullopt);
    EXPECT_EQ(cache.getLastPeopleProfile(), std::nullopt);
    EXPECT_EQ(cache.getCodeTimeWithKey(CacheManager::kPhoneCodeTimeKey), 0);
    EXPECT_EQ(cache.getLineSelectIndexForVCkey("VLMianViewController"), 0);
    // The date key is built per language from a format string, and a date never stored answers
    // nullopt.
    EXPECT_EQ(cache.getLastUpdateNationPrefixInfoDateWithKey(CacheManager::kNationPrefixDateKeyFormat.arg("en")),
              std::nullopt);
    EXPECT_TRUE(cache.modelList(CacheManager::kNationPrefixArrKeyFormat.arg("en"), StoreTestModel::staticClass()).isEmpty());
}

TEST_F(CacheManagerTest, FlagsAndIntsAreStoredAsTheirTexts)
{
    // Writing false stores the text "0" and the getter then answers false, so the getter reads the
    // stored row rather than a fixed value.
    ASSERT_TRUE(cache.setNotFirstOpenApp(false));
    EXPECT_EQ(file.open().getStringWithKey("FirstOpenApp"), QString("0"));
    EXPECT_FALSE(cache.isNotFirstOpenApp());
    ASSERT_TRUE(cache.setAgree(true));
    EXPECT_EQ(file.open().getStringWithKey("Agreed"), QString("1"));
    EXPECT_TRUE(cache.getAgree());
    // Smart mode is an int, not a flag: 2 is kept as the text "2" and is not collapsed to "1".
    ASSERT_TRUE(cache.setIsSmartMode(2));
    EXPECT_EQ(file.open().getStringWithKey("isSmartMode"), QString("2"));
    EXPECT_EQ(cache.getIsSmartMode(), 2);

    // Member-function pointers let one loop run the same set, raw-text and get check over every
    // flag key. Each entry pairs the stored key name with its setter and getter.
    struct FlagKey {
        const char* key;
        bool (CacheManager::*set)(bool);
        bool (CacheManager::*get)();
    };
    const FlagKey flags[] = {
        {"FirstOpenVpn", &CacheManager::setFirstOpenVpn, &CacheManager::isFirstOpenVpn},
        {"IsNotFirstOpenVPN", &CacheManager::setIsOpenedVPN, &CacheManager::getIsOpenedVPN},
        {"VpnStatus", &CacheManager::setVPNStatus, &CacheManager::getVPNStatus},
        {"SelectLanguage", &CacheManager::setSelectLaunguage, &CacheManager::getSelectLaunguage},
    };
    for (const auto& f : flags) {
        ASSERT_TRUE((cache.*f.set)(true));
        EXPECT_EQ(file.open().getStringWithKey(f.key), QString("1")) << f.key;
        EXPECT_TRUE((cache.*f.get)()) << f.key;
        // Setting a flag back to false must also take effect, so a getter that only tested whether
        // the key exists would fail here.
        ASSERT_TRUE((cache.*f.set)(false));
        EXPECT_FALSE((cache.*f.get)()) << f.key;
    }
}

TEST_F(CacheManagerTest, TabIndexReadsBackAsTheIntegerWritten)
{
    // -1 is included so that a negative qint8 must be stored as "-1" through QString::number and
    // read back signed.
    for (qint8 index : {qint8(0), qint8(1), qint8(2), qint8(5), qint8(-1)}) {
        ASSERT_TRUE(cache.setLineSelectIndex(index, "VLMianViewController"));
        // The row key is the passed name itself, with no prefix added.
        EXPECT_EQ(file.open().getStringWithKey("VLMianViewController"), QString::number(index));
        EXPECT_EQ(cache.getLineSelectIndexForVCkey("VLMianViewController"), index);
    }
}

TEST_F(CacheManagerTest, TextForms)
{
    // Truth values and leading numbers as the model mapping reads texts.
    const std::pair<const char*, bool> truths[] = {
        {"1", true}, {"0", false}, {"", false}, {"yes", true}, {"true", true}, {" +007", true}, {"-0", false}, {"no", false},
    };
    // Each text is stored raw and read with the opposite of its expected truth as fallback, so a
    // leaked fallback shows as a wrong answer. "yes" and "true" read true, " +007" reads true from
    // its leading 7 after the space and sign, "-0" is zero and so false, and "" reads false rather
    // than taking the fallback.
    for (const auto& [text, truth] : truths) {
        ASSERT_TRUE(cache.setText("flag", text));
        EXPECT_EQ(cache.flag("flag", !truth), truth) << text;
    }
    // Integer texts use their leading number and stop at junk. " -7x" gives -7, "abc" and "" give
    // 0, and "99999999999", which is beyond qint32, clamps to 2147483647 instead of wrapping.
    const std::pair<const char*, qint32> ints[] = {
        {"42", 42}, {" -7x", -7}, {"abc", 0}, {"", 0}, {"99999999999", 2147483647},
    };
    for (const auto& [text, value] : ints) {
        ASSERT_TRUE(cache.setText("int", text));
        EXPECT_EQ(cache.intValue("int"), value) << text;
    }
    // A missing key answers 0, the same as an unparsable text.
    EXPECT_EQ(cache.intValue("absent"), 0);
    // -2147483647 - 1 spells the qint32 minimum without an overflowing literal, and it must come
    // back unchanged.
    ASSERT_TRUE(cache.setInt("int", -2147483647 - 1));
    EXPECT_EQ(cache.intValue("int"), -2147483647 - 1);

    // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold exactly. This round
    // trip therefore fails if the value passes through a double on its way to or from text.
    ASSERT_TRUE(cache.setLong("long", 9007199254740993LL));
    EXPECT_EQ(file.open().getStringWithKey("long"), QString("9007199254740993"));
    EXPECT_EQ(cache.longValue("long"), 9007199254740993LL);
    // Text made only of whitespace has no leading number and reads as 0, the same as an absent
    // key.
    ASSERT_TRUE(cache.setText("long", " \n "));
    EXPECT_EQ(cache.longValue("long"), 0);
    EXPECT_EQ(cache.longValue("absent"), 0);
}

TEST_F(CacheManagerTest, StructuredForms)
{
    // The map mixes strings and an int, and both kinds must survive the stored text form.
    const QVariantMap form{{"email", "a@b.test"}, {"pwd", "secret"}, {"selectPot", 1}};
    ASSERT_TRUE(cache.setRemeberLoginDic(form));
    const auto back = cache.getRemeberLoginDic();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value("email").toString(), "a@b.test");
    EXPECT_EQ(back->value("selectPot").toInt(), 1);
    // Passing nullopt does not delete the row. It writes empty text, which then reads back as
    // nullopt.
    ASSERT_TRUE(cache.setRemeberLoginDic(std::nullopt));
    EXPECT_EQ(file.open().getStringWithKey("RemeberLoginDic"), QString(""));
    EXPECT_EQ(cache.getRemeberLoginDic(), std::nullopt);
    ASSERT_TRUE(cache.setBindFailAutoEmailDict(QVariantMap{{"a", "b"}}));
    EXPECT_EQ(cache.getBindFailAutoEmailDict()->value("a").toString(), "b");
    ASSERT_TRUE(cache.setLastPeopleProfile(QVariantMap{{"age", 3}}));
    EXPECT_EQ(cache.getLastPeopleProfile()->value("age").toInt(), 3);

    // Arrays may nest maps. The read answers a QVariant, which the caller converts with toList().
    ASSERT_TRUE(cache.setArray("arr", QVariantList{1, "two", QVariantMap{{"x", 3}}}));
    const QVariantList arr = cache.array("arr").toList();
    ASSERT_EQ(arr.size(), 3);
    EXPECT_EQ(arr[1].toString(), "two");
    // An invalid QVariant clears the row to empty text, and a key never written answers an invalid
    // QVariant.
    ASSERT_TRUE(cache.setArray("arr", QVariant()));
    EXPECT_EQ(file.open().getStringWithKey("arr"), QString(""));
    EXPECT_FALSE(cache.array("absent").isValid());

    // Model: none stores "" and the key stays present.
    ASSERT_TRUE(cache.setModel(CacheManager::kUserKey, makeModel("u", 5).get(), StoreTestModel::staticClass()));
    // model() answers a base-class pointer, and the dynamic cast checks that the object built is
    // of the class passed in.
    auto user = std::dynamic_pointer_cast<StoreTestModel>(cache.model(CacheManager::kUserKey, StoreTestModel::staticClass()));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, "u");
    ASSERT_TRUE(cache.setModel(CacheManager::kUserKey, nullptr, StoreTestModel::staticClass()));
    EXPECT_EQ(file.open().getStringWithKey("user"), QString(""));
    EXPECT_EQ(cache.model(CacheManager::kUserKey, StoreTestModel::staticClass()), nullptr);

    // Model list: in order; elements that map to none are skipped; a fresh list each read.
    const QString listKey = CacheManager::kNationPrefixArrKeyFormat.arg("zh-Hans");
    // The generic setter takes the models as a variant list, so they are wrapped with variantList
    // first.
    ASSERT_TRUE(cache.setModelList(listKey, variantList(QList<std::shared_ptr<StoreTestModel>>{makeModel("a", 1), makeModel("b", 2)}),
                                   StoreTestModel::staticClass()));
    auto list = modelsOf<StoreTestModel>(cache.modelList(listKey, StoreTestModel::staticClass()));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0]->name, "a");
    EXPECT_EQ(list[1]->count, 2);
    // This hand-written JSON holds one object, one number and one string. Only the object maps to
    // a model, the other two are dropped, and the read still succeeds with one element.
    ASSERT_TRUE(file.open().setString("[{\"name\":\"c\"}, 5, \"x\"]", listKey));
    list = modelsOf<StoreTestModel>(cache.modelList(listKey, StoreTestModel::staticClass()));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->name, "c");
}

TEST_F(CacheManagerTest, DateAndTimeFormsAndExpiry)
{
    const QDateTime at(QDate(2024, 3, 9), QTime(10, 0, 0));
    // dateText uses the yyyy-MM-dd HH:mm:ss form. timeText packs the same fields plus milliseconds
    // into 17 digits, so 7 ms ends the text in "007".
    EXPECT_EQ(CacheManager::dateText(at), "2024-03-09 10:00:00");
    EXPECT_EQ(CacheManager::timeText(at.addMSecs(7)), "20240309100000007");
    // The expected text is fifteen days after at, so the expiry equals at plus
    // kNationPrefixExpirySeconds, rendered by dateText.
    const QString expiry = CacheManager::expiryText(CacheManager::kNationPrefixExpirySeconds, at);
    EXPECT_EQ(expiry, "2024-03-24 10:00:00");
    const QString key = CacheManager::kNationPrefixDateKeyFormat.arg("en");
    ASSERT_TRUE(cache.setLastUpdateNationPrefixInfoDate(expiry, key));
    EXPECT_EQ(cache.getLastUpdateNationPrefixInfoDateWithKey(key), expiry);
    // The limit second still counts as valid: a time exactly at the expiry is not expired, while
    // one second later is.
    EXPECT_FALSE(CacheManager::isExpired(expiry, at.addSecs(CacheManager::kNationPrefixExpirySeconds)));
    EXPECT_TRUE(CacheManager::isExpired(expiry, at.addSecs(CacheManager::kNationPrefixExpirySeconds + 1)));
}

TEST_F(CacheManagerTest, AccountKeys)
{
    ASSERT_TRUE(cache.setLastUserId(123));
    ASSERT_TRUE(cache.setLastUserGroupId(9));
    ASSERT_TRUE(cache.setTag("qr-tag"));
    ASSERT_TRUE(cache.saveNationPrefixCode("86"));
    ASSERT_TRUE(cache.saveCodeTime(59, CacheManager::kEmailCodeTimeKey));
    ASSERT_TRUE(cache.setCurrentLanguage("zh-Hans"));
    ASSERT_TRUE(file.open().setString("a@b.test", CacheManager::kTouristBindEmailKey));

    // A second cache over the same file (the next run) reads the same values.
    CacheManager next(file.open());
    // Every value written by the first cache is read back by a fresh one, so none of them lives
    // only in memory.
    EXPECT_EQ(next.getLastUserId(), 123);
    EXPECT_EQ(next.getLastUserGroupId(), 9);
    EXPECT_EQ(next.getTag(), QString("qr-tag"));
    EXPECT_EQ(next.getNationPrefixCode(), QString("86"));
    // The literal "emailCodeTime" pins the stored key name behind kEmailCodeTimeKey.
    EXPECT_EQ(next.getCodeTimeWithKey("emailCodeTime"), 59);
    EXPECT_EQ(next.getCurrentLanguage(), QString("zh-Hans"));
    // TouristBindEmail was written straight to the store, and preference() exposes that same
    // store. Keys that have no typed getter can therefore still be read.
    EXPECT_EQ(next.preference().getStringWithKey("TouristBindEmail"), QString("a@b.test"));
}

TEST(CacheManager, SharedManagerKeepsItsFileOwnerOnlyInApplicationSupport)
{
    testsupport::ScopedHome home;
    CacheManager& shared = CacheManager::sharedManager();
    // sharedManager() answers one instance: a second call gives the same address.
    EXPECT_EQ(&CacheManager::sharedManager(), &shared);
    const QString path = shared.preference().dbPath();
    EXPECT_TRUE(path.endsWith("/Application Support/vandrel/zoDOZ.data")) << path.toStdString();
    // A write comes first so that the file exists before stat looks at it.
    ASSERT_TRUE(shared.setTag("t"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the permission bits are compared. The file must be 0600 and its directory 0700, which
    // means owner access only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
