/*
 * Tests the shared INEPreference against a fresh key-value store: keys that are absent, the
 * first-run defaults, and how numbers and flags are kept as text. Fixture members are built before
 * SetUp runs, so home is already in place when createTable is called. Tests write through pref and
 * read back through the same object or straight from its keyValueDao.
 */
#include "VIZAZA/INEPreference.h"
#include "support/TestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Each test starts from a fresh store file: the shared preference reaches the file of the
// current data root.
class PreferenceTest : public ::testing::Test {
protected:
    // The shared instance made its table when it was first made, possibly under this root.
    void SetUp() override { INEKeyValueDao().createTable(); }

    testsupport::ScopedHome home;
    // This is a reference, so every test and every call below reaches the one shared object rather
    // than a copy.
    INEPreference& pref = INEPreference::sharedINEPreference();
};

}  // namespace

TEST_F(PreferenceTest, SharedInstanceIsOneObject)
{
    EXPECT_EQ(&INEPreference::sharedINEPreference(), &pref);
    EXPECT_NE(pref.keyValueDao(), nullptr);
}

TEST_F(PreferenceTest, FreshStoreReadsTheAbsentValues)
{
    EXPECT_FALSE(pref.isShowedSDKMask());
    EXPECT_EQ(pref.getConnectPartnerStatus(), 0);
    EXPECT_EQ(pref.isOpenIneWsLock(), 0);
    EXPECT_EQ(pref.isOpenIneRuleReject(), 0);
    EXPECT_EQ(pref.isOpenIneRuleDirect(), 0);
    EXPECT_EQ(pref.isOpenIneRuleProxy(), 0);
    EXPECT_EQ(pref.isOpenIneRequestDetail(), 0);
    // String preferences read back as an empty optional when their key is absent, unlike the
    // numeric ones, which read as 0.
    EXPECT_EQ(pref.getGroupId(), std::nullopt);
    EXPECT_EQ(pref.getProxyUser(), std::nullopt);
}

TEST_F(PreferenceTest, FirstStartWritesTheSixDefaultsAndLaterStartsKeepChanges)
{
    pref.applyFirstRunDefaults();
    EXPECT_TRUE(pref.isShowedSDKMask());
    EXPECT_EQ(pref.isOpenIneWsLock(), 1);
    EXPECT_EQ(pref.isOpenIneRuleReject(), 1);
    EXPECT_EQ(pref.isOpenIneRuleDirect(), 1);
    EXPECT_EQ(pref.isOpenIneRuleProxy(), 1);
    EXPECT_EQ(pref.isOpenIneRequestDetail(), 1);
    EXPECT_EQ(pref.getConnectPartnerStatus(), 0) << "not a first-start value";

    // The stored texts themselves.
    const auto dao = pref.keyValueDao();
    EXPECT_EQ(dao->get("INEKShowedSDKMasdk"), QStringLiteral("1"));
    for (const char* key : {"INEKWsLock", "INERuleReject", "INERuleDirect", "INERuleProxy", "INERequestDetail"})
        EXPECT_EQ(dao->get(QLatin1String(key)), QStringLiteral("1")) << key;

    ASSERT_TRUE(pref.setOpenIneRuleReject(0));
    // Having stored 0, a second call must leave it alone: first-run defaults do not overwrite a
    // value already in the store.
    pref.applyFirstRunDefaults();  // a second launch
    EXPECT_EQ(pref.isOpenIneRuleReject(), 0);
    EXPECT_EQ(dao->get("INERuleReject"), QStringLiteral("0"));
}

TEST_F(PreferenceTest, ValuesAreStoredAsTextsAndReadBackAsNumbers)
{
    // Numbers are written as decimal text and parsed on read; 7 and -3 show that any integer goes
    // through, not just 0 and 1.
    ASSERT_TRUE(pref.setOpenIneWsLock(7));
    EXPECT_EQ(pref.keyValueDao()->get("INEKWsLock"), QStringLiteral("7"));
    EXPECT_EQ(pref.isOpenIneWsLock(), 7);
    ASSERT_TRUE(pref.setConnectPartnerStatus(-3));
    EXPECT_EQ(pref.getConnectPartnerStatus(), -3);
    ASSERT_TRUE(pref.setShowedSDKMask(false));
    EXPECT_EQ(pref.keyValueDao()->get("INEKShowedSDKMasdk"), QStringLiteral("0"));
    EXPECT_FALSE(pref.isShowedSDKMask());

    // Text written straight through the dao that does not parse as a number reads back as 0.
    ASSERT_TRUE(pref.keyValueDao()->set("INERuleProxy", "not a number"));
    EXPECT_EQ(pref.isOpenIneRuleProxy(), 0);

    ASSERT_TRUE(pref.setGroupId("group.cc.holvane.major.targetvpn"));
    EXPECT_EQ(pref.getGroupId(), QStringLiteral("group.cc.holvane.major.targetvpn"));
    ASSERT_TRUE(pref.setProxyUser("user-1"));
    EXPECT_EQ(pref.getProxyUser(), QStringLiteral("user-1"));
}
