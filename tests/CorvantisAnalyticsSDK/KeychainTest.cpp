/*
 * Exercises the keychain functions in platform::keychain and the ZAKeyChainItemWrapper helpers
 * built on them. Items are keyed by service and account, and they carry an optional access group
 * that must match when a query gives one. The tests check the kc::Result codes, the wrapper's
 * null, empty or false returns on failure, and the permission bits of the item file and its
 * folder. Google Test builds a fresh fixture for every test, and several tests begin by expecting
 * that nothing is stored yet. The last test breaks writes by putting a folder where the
 * replacement file would go, so reads still work while every write fails.
 */
#include "CorvantisAnalyticsSDK/ZAKeyChainItemWrapper.h"
#include "platform/Keychain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kc = platform::keychain;

namespace {
// Returns only the permission bits of the path, or -1 if stat fails. For example, a regular file
// whose st_mode is 0100600 gives 0600, which the tests compare with octal literals.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class Keychain : public ::testing::Test {
protected:
    // A member of the fixture, so it is built anew for each test and destroyed after it.
    testsupport::ScopedHome home;

    // A folder where the item file's replacement is written makes every later write fail,
    // even for root, while reads still work.
    void breakWrites() { ASSERT_TRUE(QDir().mkpath(kc::filePath() + ".tmp")); }
};
}  // namespace

// Adding a second item with the same service and account gives Duplicate and does not overwrite
// the first. Updating or removing an item that does not exist gives NotFound.
TEST_F(Keychain, ItemsAreKeptPrivatelyOnePerServiceAndAccount)
{
    EXPECT_EQ(kc::find({QStringLiteral("s"), QStringLiteral("a"), {}}), kc::Result::NotFound);
    EXPECT_EQ(kc::add({QStringLiteral("s"), QStringLiteral("a"), {}, "one", {}, {}}), kc::Result::Success);
    EXPECT_EQ(kc::add({QStringLiteral("s"), QStringLiteral("a"), {}, "two", {}, {}}), kc::Result::Duplicate);
    EXPECT_EQ(kc::add({QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("g"), "bee", {}, {}}), kc::Result::Success);

    kc::Item item;
    ASSERT_EQ(kc::find({QStringLiteral("s"), QStringLiteral("b"), {}}, &item), kc::Result::Success);
    EXPECT_EQ(item.data, QByteArray("bee"));
    EXPECT_EQ(item.accessGroup, QStringLiteral("g"));
    // An item stored with group "g" is not found when the query names another group, but it is
    // found when the query leaves the group empty.
    EXPECT_EQ(kc::find({QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("other")}), kc::Result::NotFound);
    EXPECT_EQ(kc::update({QStringLiteral("s"), QStringLiteral("a"), {}}, "uno"), kc::Result::Success);
    EXPECT_EQ(kc::update({QStringLiteral("x"), QStringLiteral("a"), {}}, "uno"), kc::Result::NotFound);
    ASSERT_EQ(kc::find({QStringLiteral("s"), QStringLiteral("a"), {}}, &item), kc::Result::Success);
    EXPECT_EQ(item.data, QByteArray("uno"));

    // The item file must be readable by its owner only (0600), and its folder must be owner-only
    // as well (0700).
    EXPECT_EQ(modeOf(kc::filePath()), 0600);
    EXPECT_EQ(modeOf(QFileInfo(kc::filePath()).absolutePath()), 0700);

    EXPECT_EQ(kc::remove({QStringLiteral("s"), QStringLiteral("a"), {}}), kc::Result::Success);
    EXPECT_EQ(kc::remove({QStringLiteral("s"), QStringLiteral("a"), {}}), kc::Result::NotFound);
    // After "a" is removed, a query with an empty account still matches, and it finds the only
    // item left in service "s", whose account is "b".
    EXPECT_EQ(kc::find({QStringLiteral("s"), {}, {}}, &item), kc::Result::Success);
    EXPECT_EQ(item.account, QStringLiteral("b"));
}

// Overwriting the item file with text that is not JSON must make both lookups and adds report
// Failed. Treating the file as an empty store would let an add silently replace every item.
TEST_F(Keychain, UnreadableItemFileIsAFailureNotAnEmptyStore)
{
    ASSERT_EQ(kc::add({QStringLiteral("s"), QStringLiteral("a"), {}, "one", {}, {}}), kc::Result::Success);
    QFile f(kc::filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not json");
    f.close();
    EXPECT_EQ(kc::find({QStringLiteral("s"), {}, {}}), kc::Result::Failed);
    EXPECT_EQ(kc::add({QStringLiteral("t"), QStringLiteral("a"), {}, "x", {}, {}}), kc::Result::Failed);
    // The wrapper turns that failure into an empty QString instead of echoing back the value it
    // was given.
    EXPECT_EQ(ZAKeyChainItemWrapper::saveUdid(QStringLiteral("U")), QString());
}

TEST_F(Keychain, DeviceIdentifierAndInstallationFlags)
{
    // Before anything is saved, storedUdid returns a null QString, not merely an empty one.
    EXPECT_TRUE(ZAKeyChainItemWrapper::storedUdid().isNull());
    EXPECT_EQ(ZAKeyChainItemWrapper::saveUdid(QStringLiteral("first")), QStringLiteral("first"));
    EXPECT_EQ(ZAKeyChainItemWrapper::saveUdid(QStringLiteral("second")), QStringLiteral("second"));
    EXPECT_EQ(ZAKeyChainItemWrapper::storedUdid(), QStringLiteral("second"));

    const QString service = ZAKeyChainItemWrapper::udidService();
    EXPECT_TRUE(service.endsWith(QStringLiteral(".analytics.udid")));
    int items = 0;
    // Removes until removal stops succeeding, which counts how many items exist for the UDID
    // service and account. Saving twice must have updated one item, so the count must be exactly
    // 1.
    while (kc::remove({service, ZAKeyChainItemWrapper::udidAccount(), {}}) == kc::Result::Success)
        ++items;
    EXPECT_EQ(items, 1) << "saving twice keeps one item";
    // Saves again so that the clearing loop below has a UDID item to delete.
    ZAKeyChainItemWrapper::saveUdid(QStringLiteral("again"));

    EXPECT_FALSE(ZAKeyChainItemWrapper::hasTrackInstallation());
    EXPECT_TRUE(ZAKeyChainItemWrapper::markHasTrackInstallation());
    EXPECT_TRUE(ZAKeyChainItemWrapper::hasTrackInstallation());
    EXPECT_FALSE(ZAKeyChainItemWrapper::hasTrackInstallationWithDisableCallback());
    EXPECT_TRUE(ZAKeyChainItemWrapper::markHasTrackInstallationWithDisableCallback());
    EXPECT_TRUE(ZAKeyChainItemWrapper::hasTrackInstallationWithDisableCallback());

    // What the SDK's keychain clearing does: all three items go.
    for (const QString& account : {ZAKeyChainItemWrapper::udidAccount(), ZAKeyChainItemWrapper::installAccount(),
                                   ZAKeyChainItemWrapper::installDisableCallbackAccount()})
        EXPECT_TRUE(ZAKeyChainItemWrapper::deletePasswordWithAccount(account, service));
    EXPECT_TRUE(ZAKeyChainItemWrapper::storedUdid().isNull());
    EXPECT_FALSE(ZAKeyChainItemWrapper::hasTrackInstallation());
    // Deleting an item that is already gone returns false.
    EXPECT_FALSE(ZAKeyChainItemWrapper::deletePasswordWithAccount(ZAKeyChainItemWrapper::installAccount(), service));
}

TEST_F(Keychain, FlagTextsReadAsBooleans)
{
    // Each case overwrites the same installation item and then reads it back as a boolean. For
    // example, "1", "YES", " 007" and "true" must read as set, while "0", "no" and the empty text
    // must read as unset.
    const std::pair<const char*, bool> cases[] = {{"1", true}, {"0", false}, {"", false}, {"YES", true},
                                                  {"no", false}, {" 007", true}, {"true", true}};
    for (const auto& [text, expected] : cases) {
        ASSERT_TRUE(ZAKeyChainItemWrapper::saveOrUpdatePassword(QString::fromLatin1(text),
                                                                ZAKeyChainItemWrapper::installAccount(),
                                                                ZAKeyChainItemWrapper::udidService()));
        EXPECT_EQ(ZAKeyChainItemWrapper::hasTrackInstallation(), expected) << text;
    }
}

TEST_F(Keychain, FetchGivesTextAndEmptyAccountMatchesFirstOfService)
{
    // Fetching an item that is missing gives an empty map. A found item comes back as a map
    // holding at least "data" and "account".
    EXPECT_TRUE(ZAKeyChainItemWrapper::fetchPasswordWithAccount(QStringLiteral("a"), QStringLiteral("svc")).isEmpty());
    ASSERT_TRUE(ZAKeyChainItemWrapper::saveOrUpdatePassword(QString::fromUtf8("密码"), QStringLiteral("a"), QStringLiteral("svc")));
    ASSERT_TRUE(ZAKeyChainItemWrapper::saveOrUpdatePasswordAccountServiceAccessGroup(
        QStringLiteral("b-text"), QStringLiteral("b"), QStringLiteral("svc"), QStringLiteral("grp")));

    const QVariantMap a = ZAKeyChainItemWrapper::fetchPasswordWithAccount(QStringLiteral("a"), QStringLiteral("svc"));
    EXPECT_EQ(a.value("data").toString(), QString::fromUtf8("密码"));
    EXPECT_EQ(a.value("account").toString(), QStringLiteral("a"));
    // An empty account matches the first item of the service. Here that is "a", because it was
    // saved before "b".
    EXPECT_EQ(ZAKeyChainItemWrapper::fetchPasswordWithAccount(QString(), QStringLiteral("svc")).value("account"),
              QStringLiteral("a"));

    // Saving with an empty account changes the first item of the service, not a new one.
    ASSERT_TRUE(ZAKeyChainItemWrapper::saveOrUpdatePassword(QStringLiteral("changed"), QString(), QStringLiteral("svc")));
    EXPECT_EQ(ZAKeyChainItemWrapper::fetchPasswordWithAccount(QStringLiteral("a"), QStringLiteral("svc")).value("data"),
              QStringLiteral("changed"));
    EXPECT_EQ(ZAKeyChainItemWrapper::fetchPasswordWithAccount(QStringLiteral("b"), QStringLiteral("svc")).value("data"),
              QStringLiteral("b-text"));
    // A group that does not match the stored "grp" finds nothing, even though the service and
    // account match.
    EXPECT_TRUE(ZAKeyChainItemWrapper::fetchPasswordWithAccountServiceAccessGroup(
                    QStringLiteral("b"), QStringLiteral("svc"), QStringLiteral("nope"))
                    .isEmpty());
    EXPECT_TRUE(ZAKeyChainItemWrapper::deletePasswordWithAccountServiceAccessGroup(QStringLiteral("b"), QStringLiteral("svc"),
                                                                                 QStringLiteral("grp")));
}

TEST_F(Keychain, FailedWritesReportFailure)
{
    // Saves a first value while writes still work, so that the later calls go through the update
    // path and the last check has a value to read back.
    ASSERT_EQ(ZAKeyChainItemWrapper::saveUdid(QStringLiteral("old")), QStringLiteral("old"));
    breakWrites();
    // The item exists, so this is the update path.
    EXPECT_EQ(ZAKeyChainItemWrapper::saveUdid(QStringLiteral("new")), QString());
    EXPECT_FALSE(ZAKeyChainItemWrapper::saveOrUpdatePassword(QStringLiteral("new"), ZAKeyChainItemWrapper::udidAccount(),
                                                             ZAKeyChainItemWrapper::udidService()));
    // And the add path.
    EXPECT_FALSE(ZAKeyChainItemWrapper::markHasTrackInstallation());
    EXPECT_FALSE(ZAKeyChainItemWrapper::deletePasswordWithAccount(ZAKeyChainItemWrapper::udidAccount(),
                                                                  ZAKeyChainItemWrapper::udidService()));
    // The failed writes left the stored value unchanged, and reads still work.
    EXPECT_EQ(ZAKeyChainItemWrapper::storedUdid(), QStringLiteral("old"));
}
