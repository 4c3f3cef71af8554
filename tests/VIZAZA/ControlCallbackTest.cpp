/*
 * Checks where INEControlCallback keeps its texts. With no group id set in INEPreference, they go
 * to the standard user defaults. Once a group id is set, they go to the app-group defaults named
 * by that id. In either case a key that was never written reads back as a valid empty string.
 */
#include "VIZAZA/INEControlCallback.h"
#include "VIZAZA/INEPreference.h"
#include "platform/UserDefaults.h"
#include "platform/netext/AppGroupDefaults.h"
#include "support/TestSupport.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

class ControlCallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        INEKeyValueDao().createTable();
        // The reload here and in TearDown makes sure a value one test wrote to the standard
        // defaults is not seen by the next test.
        platform::UserDefaults::standard().reload();
    }
    void TearDown() override { platform::UserDefaults::standard().reload(); }

    testsupport::ScopedHome home;
    INEControlCallback control;
};

}  // namespace

TEST_F(ControlCallbackTest, WithoutGroupIdTheStandardDefaultsStandIn)
{
    // The group id must be unset for this case, so the standard defaults are the only store in
    // play.
    ASSERT_EQ(INEPreference::sharedINEPreference().getGroupId(), std::nullopt);
    control.setKey("isShowStop", "noShowStop");
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("isShowStop"), QStringLiteral("noShowStop"));
    EXPECT_EQ(control.getValueForKey("isShowStop"), QVariant("noShowStop"));
}

TEST_F(ControlCallbackTest, WithGroupIdTheAppGroupDefaultsHoldTheTexts)
{
    const QString group = QStringLiteral("group.cc.holvane.major.targetvpn");
    ASSERT_TRUE(INEPreference::sharedINEPreference().setGroupId(group));
    for (const auto& [key, value] : {std::pair{"disconnectType", "open"}, std::pair{"showStarting", "showStarting"},
                                     std::pair{"isShowStop", "showStop"}}) {
        control.setKey(key, value);
        EXPECT_EQ(control.getValueForKey(key), QVariant(value)) << key;
        // The same key read through a fresh AppGroupDefaults for the group shows the text is in
        // the shared store and not held in the callback.
        EXPECT_EQ(platform::AppGroupDefaults(group).stringForKey(key), QLatin1String(value)) << "shared with the extension";
    }
    // With a group id set, the write goes only to the app group, so the standard defaults never
    // receive the key.
    EXPECT_FALSE(platform::UserDefaults::standard().objectForKey("disconnectType").isValid());
}

TEST_F(ControlCallbackTest, NeverWrittenKeyReadsTheEmptyText)
{
    const QVariant value = control.getValueForKey("never");
    // An invalid QVariant fails here: the read must give a present but empty string, and must
    // still do so after a group id is set.
    EXPECT_TRUE(value.isValid());
    EXPECT_EQ(value, QVariant(QString()));
    ASSERT_TRUE(INEPreference::sharedINEPreference().setGroupId("group.test"));
    EXPECT_EQ(control.getValueForKey("never"), QVariant(QString()));
}
