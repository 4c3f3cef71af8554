// The line list service against the stand-in service, through the slots core calls, with the
// device guest signed in for real: refusals keep the list, an accepted list is grouped and stored
// with its next-update date, the bundled list is the sealed copy of its source, and a fetch runs
// while the main thread keeps reading the choice and the lists.
#include "ConnectionEnvironment.h"

#include "core/crypto/WICEncryptHelper.h"
#include "core/crypto/WICKeySets.h"
#include "devservice/ApiClientRoutes.h"
#include "devservice/LineRoutes.h"
#include "platform/Dispatch.h"
#include "platform/Resources.h"

#include <QThread>
#include <atomic>
#include <thread>

using namespace connectiontest;

namespace {

const QString kGetLines = QStringLiteral("/v4/zodoz/getLines.do");
// The message each test expects with the refused status -7, in the completion, in the refresh and
// in the recorded event.
const QString kCheckFailed = QStringLiteral("登录信息校验错误，请检查后重试");

// Builds the map a recorded refresh is compared against, so a test can check the whole refresh
// list with one equality.
QVariantMap refresh(int status, const QString& msg, bool success)
{
    return {{"status", status}, {"msg", msg}, {"success", success}};
}

class LineFetchTest : public ::testing::Test {
protected:
    void SetUp() override { env.setUp(); }
    void TearDown() override { env.tearDown(); }

    // Every fetch test goes through this one shared instance, unlike the creation tests below,
    // which build their own view models.
    static LineViewModel& vm() { return LineViewModel::sharedBaseViewModel(); }
    // Starts a forced fetch with no requesting callback and waits for the completion. A timed-out
    // wait is recorded as a failure, but the outcome is still returned, so later checks run on
    // whatever was filled in.
    Outcome fetch(bool shouldRequest = true)
    {
        Outcome o;
        vm().getServerLineWithShouldRequest(shouldRequest, nullptr, o.completion());
        EXPECT_TRUE(o.wait());
        return o;
    }

    ConnectionEnvironment env;
};

}  // namespace

// Signed out, the completion must fire inside the call itself, so `calls` is checked with no wait.
// The later 50 ms spin gives any stray request, refresh or event time to appear before the checks
// that none did.
TEST_F(LineFetchTest, SignedOutAnswersAtOnceWithoutRequestNotificationOrEvent)
{
    int requesting = 0;
    Outcome o;
    vm().getServerLineWithShouldRequest(true, [&](bool) { ++requesting; }, o.completion());
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.msg, "");
    EXPECT_EQ(requesting, 0);
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(env.requestsTo(kGetLines), 0);
    EXPECT_TRUE(env.refreshes.isEmpty());
    EXPECT_TRUE(env.events("FailRequestLine").isEmpty());
}

TEST_F(LineFetchTest, RefusedListIsReportedAndRecordedAndTheOldListStays)
{
    env.signInGuest();
    const LineList before = vm().serverLines();
    ASSERT_FALSE(before.isEmpty());
    // App mode is set before the fetch, which is what makes the recorded event's `smart_mode` read
    // 1.
    status().setIsSmart(StatusViewModel::kModeApp);
    env.writeData("lines-statuses", "-7\n");

    const Outcome o = fetch();
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.status, -7);
    EXPECT_EQ(o.msg, kCheckFailed);
    EXPECT_EQ(env.refreshes, QList<QVariantMap>{refresh(-7, kCheckFailed, true)});
    const QList<QJsonObject> events = env.events("FailRequestLine");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].value("status").toInt(), -7);
    EXPECT_EQ(events[0].value("msg").toString(), kCheckFailed);
    EXPECT_EQ(events[0].value("smart_mode").toInt(), 1);
    EXPECT_EQ(vm().serverLines(), before);
}

TEST_F(LineFetchTest, AcceptedListWithoutLinesKeepsTheOldListAndReportsSuccess)
{
    env.signInGuest();
    const LineList before = vm().serverLines();
    const GroupList freeBefore = vm().freeGroup();
    // An accepted answer with empty lines and groups. It reports status 1 with success, yet the
    // view model keeps its old lines and free groups.
    env.writeData("lines.json", R"({"lines": [], "groups": []})");

    const Outcome o = fetch();
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(env.refreshes, QList<QVariantMap>{refresh(1, "", true)});
    EXPECT_EQ(vm().serverLines(), before);
    EXPECT_EQ(vm().freeGroup(), freeBefore);
    // The stored list must still exist with the old count, so the empty answer wrote nothing over
    // it.
    const auto stored =
        cache().preference().getInfoArrayWithkey(CacheManager::kAllLineKey, WISDServerLineInfo::staticClass());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), before.size());
    EXPECT_TRUE(env.events("FailRequestLine").isEmpty());
}

TEST_F(LineFetchTest, AcceptedListStoresTheNextUpdateOneDayAfterStoringAndAnUnforcedFetchThenAnswersFromMemory)
{
    env.signInGuest();
    // The clock is pinned 30 seconds before midnight, so adding one day has to roll the date while
    // keeping the time to the second.
    const QDateTime storing(QDate(2031, 5, 6), QTime(23, 59, 30));
    platform::clock::setSource([storing] { return storing; });

    const Outcome o = fetch();
    ASSERT_EQ(o.status, 1);
    EXPECT_EQ(cache().getLastUpdateServerLineInfoDate(), QStringLiteral("2031-05-07 23:59:30"));

    // Requests are counted after the forced fetch, so the unforced fetch can be shown to add none.
    const int requests = env.requestsTo(kGetLines);
    env.refreshes.clear();
    // An optional, so a requesting callback that never ran (`nullopt`) is told apart from one
    // called with false.
    std::optional<bool> requesting;
    Outcome fromMemory;
    // The clock stays pinned, so the stored next update is still a day ahead. Without forcing, the
    // answer comes synchronously from memory: `requesting` is false, status is 1, and a refresh is
    // still posted.
    vm().getServerLineWithShouldRequest(false, [&](bool r) { requesting = r; }, fromMemory.completion());
    EXPECT_EQ(fromMemory.calls, 1);
    EXPECT_EQ(requesting, false);
    EXPECT_TRUE(fromMemory.success);
    EXPECT_EQ(fromMemory.status, 1);
    EXPECT_EQ(env.refreshes, QList<QVariantMap>{refresh(1, "", true)});
    EXPECT_EQ(env.requestsTo(kGetLines), requests);
}

TEST_F(LineFetchTest, GuestSignInEndsWithTheListGroupedTheAuthorityStoredAndBothRuleFilesKept)
{
    env.signInGuest();
    LineViewModel& lines = vm();

    ASSERT_EQ(lines.vipGameGroup().size(), 1);
    EXPECT_EQ(lines.vipGameGroup()[0]->groupName, "游戏加速");
    EXPECT_EQ(lines.freeGroup().size(), 3);
    EXPECT_EQ(lines.vipGroup().size(), 2);
    EXPECT_EQ(lines.superVipGroup().size(), 3);
    // The service lists one line for another platform; it never reaches the list.
    const QVariantList served = devservice::serverLinesFields(env.service.baseUrl()).value("lines").toList();
    EXPECT_EQ(lines.serverLines().size(), served.size() - 1);
    EXPECT_EQ(lines.cnServerList().size(), served.size() - 1);
    // The guest is a free user: the free pool's auto-select line is the choice.
    ASSERT_TRUE(lines.currentLine());
    // Both the view model and the shared data must hold a line matching the free pool's auto line.
    EXPECT_TRUE(lines.currentLine()->isSameToLineInfo(lines.cnNotVipAutoLine()));
    ASSERT_TRUE(shareData().currentLine());
    EXPECT_TRUE(shareData().currentLine()->isSameToLineInfo(lines.cnNotVipAutoLine()));

    // The authority keys are compared as a set, which catches missing and extra entries alike. The
    // stored token must equal the signed-in user's.
    const QVariantMap authority = cache().getAuthorityInfo();
    EXPECT_EQ(QSet<QString>(authority.keyBegin(), authority.keyEnd()),
              (QSet<QString>{"token", "authKey", "cpOrderNo", "flowLimit", "flowCurrent", "packageName"}));
    EXPECT_EQ(authority.value("token"), users().user()->token);

    // Each rule file name maps to itself. The shared data must hold each file's text exactly as
    // the service serves it.
    EXPECT_EQ(cache().preference().getDictWithKey(CacheManager::kNameMapKey),
              (QVariantMap{{"app.conf", "app.conf"}, {"global.conf", "global.conf"}}));
    for (const QString name : {"app.conf", "global.conf"})
        EXPECT_EQ(shareData().ruleFileStrWithRuleUrlStr(name), QString::fromUtf8(devservice::ruleFileText(name)));
}

// Meaningful under ThreadSanitizer: the fetched list is mapped, grouped and stored off the main
// thread while the main thread keeps reading the choice and the lists and another thread reads
// the grouped lines.
TEST_F(LineFetchTest, FetchesRunWhileTheChoiceAndTheListsAreRead)
{
    env.signInGuest();
    LineViewModel& lines = vm();
    std::atomic<bool> stop{false};
    // Sums the sizes the reader sees, which gives the loop an effect and proves the reader ran.
    std::atomic<qsizetype> seen{0};
    std::thread reader([&] {
        while (!stop.load())
            seen.fetch_add(lines.cnServerList().size());
    });
    for (int round = 0; round < 3; ++round) {
        Outcome o;
        // Each round starts a forced fetch without blocking. `waitUntil` then polls the reads
        // below on the main thread until the completion fires, so those reads overlap the work
        // done off the main thread.
        lines.getServerLineWithShouldRequest(true, nullptr, o.completion());
        qsizetype reads = 0;
        // The values read are summed into `reads`, so the reads have an effect and the test can
        // check something was actually read.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            if (const LinePtr current = lines.currentLine())
                reads += current->autoSelect + current->mode;
            if (const GroupPtr group = lines.currentGroup())
                reads += group->groupId;
            for (const GroupList* list : {&lines.freeGroup(), &lines.vipGroup(), &lines.superVipGroup()})
                for (const GroupPtr& g : *list)
                    reads += g->lines.size();
            reads += lines.serverLines().size() + lines.allFreeLineList().size() + lines.cnServerList().size();
            return o.calls > 0;
        }));
        EXPECT_EQ(o.status, 1);
        EXPECT_GT(reads, 0);
    }
    // The reader is stopped and joined before the final checks, so `seen` is settled and no thread
    // keeps reading the view model.
    stop = true;
    reader.join();
    EXPECT_GT(seen.load(), 0);
    // One refresh per round. After three fetches, the choice is still the free auto line and there
    // is still one game group.
    EXPECT_EQ(env.refreshes.size(), 3);
    EXPECT_TRUE(lines.currentLine()->isSameToLineInfo(lines.cnNotVipAutoLine()));
    EXPECT_EQ(lines.vipGameGroup().size(), 1);
}

// ---- The bundled list -------------------------------------------------------------------------

TEST(BundledLineList, IsTheSealedCopyOfItsReadableSource)
{
    // The readable source is read from the source tree, not from the bundle.
    QFile sourceFile(testsupport::sourceDir() + "/resources/line.source.json");
    ASSERT_TRUE(sourceFile.open(QIODevice::ReadOnly));
    const QByteArray source = sourceFile.readAll();
    const QVariant expected = json::parse(source);
    ASSERT_EQ(expected.typeId(), QMetaType::QVariantMap);

    // A null path means the bundle lacks `line.txt`. That case takes the same path as text that
    // fails to decrypt.
    const QString path = platform::resources::pathForResource("line.txt");
    const WICEncryptHelper sealer(WICKeySets::normal());
    const std::optional<QString> plain =
        path.isNull() ? std::nullopt : sealer.aes128DecryptString(QString::fromUtf8(platform::resources::read(path)));
    // Source and bundle are compared as parsed JSON, so key order and whitespace in the sealed
    // text do not matter.
    if (!plain || json::parse(plain->toUtf8()) != expected) {
        // The sealed text of the source, ready to replace resources/line.txt.
        const QString sealed =
            sealer.aes128EncryptString(QString::fromUtf8(json::write(expected, false))).value_or(QString());
        QFile out(QDir::current().filePath("line.txt.sealed"));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(sealed.toUtf8());
        ADD_FAILURE() << "resources/line.txt does not hold line.source.json; the sealed source is in "
                      << QFileInfo(out).absoluteFilePath().toStdString();
    }
    EXPECT_TRUE(platform::resources::pathForResource("line.source.json").isNull())
        << "the readable source stays out of the bundle";

    // Checks on the source itself: the top-level groups (`parentId` 0) are exactly ids 1, 2 and 3,
    // and exactly two lines have a name containing the given marker.
    const QVariantMap fields = expected.toMap().value("fields").toMap();
    QSet<int> tops;
    for (const QVariant& g : fields.value("groups").toList())
        if (g.toMap().value("parentId").toInt() == 0)
            tops.insert(g.toMap().value("groupId").toInt());
    EXPECT_EQ(tops, (QSet<int>{1, 2, 3}));
    int direct = 0;
    for (const LinePtr& line : WISDServerLineInfo::dictToInfoArrayWithFields(fields, "lines"))
        direct += line->cnName.contains(QStringLiteral("直连"));
    EXPECT_EQ(direct, 2);
}

// Fixture whose tests build their own view models from the cache and the shared data, so each test
// decides what is stored before construction.
class LineViewModelCreationTest : public ::testing::Test {
protected:
    void SetUp() override { env.setUp(); }
    void TearDown() override { env.tearDown(); }

    static std::unique_ptr<LineViewModel> make()
    {
        auto vm = std::make_unique<LineViewModel>(cache(), shareData());
        return vm;
    }
    ConnectionEnvironment env;
};

TEST_F(LineViewModelCreationTest, WithoutAStoredListTheBundledOneIsGroupedUnmeasuredWithEarlierMeasurementsCopied)
{
    // A measurement of an earlier run for the bundled list's first line.
    const std::unique_ptr<LineViewModel> first = make();
    ASSERT_FALSE(first->serverLines().isEmpty());
    // A separate copy of the bundled first line, carrying the measurements of an earlier run.
    auto measured = std::make_shared<WISDServerLineInfo>(*first->serverLines().first());
    measured->pingDelay = 42;
    measured->newDelay = 40;
    measured->speed = QStringLiteral("512");
    // These prior results and the last single-test stamp are set before the second view model is
    // built, which then reads them.
    shareData().setPingLineResultArr({measured});
    cache().setLastSingeTest(QStringLiteral("2030-01-01 00:00:00"));

    // Built with nothing stored, the second view model copies the measurements only to the
    // matching first line. The other lines keep the unmeasured defaults, and the ping results are
    // replaced with one entry per line.
    const std::unique_ptr<LineViewModel> vm = make();
    const LineList& lines = vm->serverLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0]->pingDelay, 42);
    EXPECT_EQ(lines[0]->newDelay, 40);
    EXPECT_EQ(lines[0]->speed, "512");
    EXPECT_EQ(lines[1]->pingDelay, WISDServerLineInfo::kUnmeasuredPing);
    EXPECT_EQ(lines[1]->newDelay, 0);
    EXPECT_EQ(lines[1]->speed, "0");
    // With `value_or("x")`, the check passes only when a stamp is stored and empty, not when none
    // is stored.
    EXPECT_EQ(cache().getLastSingeTestDate().value_or("x"), "");
    EXPECT_EQ(shareData().pingLineResultArr()->size(), lines.size());
    EXPECT_FALSE(vm->freeGroup().isEmpty());
    EXPECT_FALSE(vm->vipGroup().isEmpty());
    EXPECT_FALSE(vm->superVipGroup().isEmpty());
    ASSERT_TRUE(vm->currentLine());
    EXPECT_TRUE(vm->currentLine()->isSameToLineInfo(vm->cnNotVipAutoLine()));
    // Nothing of the bundle is stored as the list.
    EXPECT_FALSE(cache().preference().getInfoArrayWithkey(CacheManager::kAllLineKey, WISDServerLineInfo::staticClass()));
}

TEST_F(LineViewModelCreationTest, AStoredListWithItsGroupsIsTakenAndTheStoredChoiceReLinked)
{
    const QVariantMap fields = devservice::serverLinesFields(QStringLiteral("http://127.0.0.1:1"));
    const LineList lines = WISDServerLineInfo::dictToInfoArrayWithFields(fields, "lines");
    // The list and its groups are stored straight into the cache before the view model exists, so
    // creation has to load them from there.
    cache().setInfoArray(variantList(lines), CacheManager::kAllLineKey, WISDServerLineInfo::staticClass());
    cache().setInfoArray(variantList(WISDLineGroup::dictToInfoArrayWithFields(fields, "groups")),
                         CacheManager::kLineGroupsKey, WISDLineGroup::staticClass());
    // The stored choice is a separate object from the lines the view model will load. The checks
    // below require the view model to swap in its own line with the same host.
    shareData().setCurrentLine(lines[5]);
    cache().preference().setDict(QVariantMap{{"102", true}}, CacheManager::kOpenedGroupKey);

    const std::unique_ptr<LineViewModel> vm = make();
    EXPECT_EQ(vm->serverLines().size(), lines.size());
    ASSERT_TRUE(vm->currentLine());
    EXPECT_EQ(vm->currentLine()->host, lines[5]->host);
    EXPECT_TRUE(vm->serverLines().contains(vm->currentLine())) << "re-linked to the list's own object";
    // The opened-group map is kept as stored, and among the free groups only 102 ends up marked
    // selected.
    EXPECT_EQ(vm->openedGroupDict(), (QVariantMap{{"102", true}}));
    for (const GroupPtr& g : vm->freeGroup())
        EXPECT_EQ(bool(g->isSelected), g->groupId == 102) << g->groupId;
}

TEST_F(LineViewModelCreationTest, ExpandedGroupsAndClearingTheChosenPoolLine)
{
    const std::unique_ptr<LineViewModel> vm = make();
    // Opening 201 adds it. Closing 101, which was never open, changes nothing. Opening -2 leaves
    // only -2, so opening a group drops whichever group was open before.
    vm->setGroupOpened(true, 201);
    EXPECT_EQ(vm->openedGroupDict(), (QVariantMap{{"201", true}}));
    vm->setGroupOpened(false, 101);
    EXPECT_EQ(vm->openedGroupDict(), (QVariantMap{{"201", true}}));
    vm->setGroupOpened(true, -2);
    EXPECT_EQ(vm->openedGroupDict(), (QVariantMap{{"-2", true}}));

    // A chosen group: clearing the pool's choice clears the current line.
    ASSERT_FALSE(vm->vipGroup().isEmpty());
    // Choosing the first vip group gives a current line. `removeAutoSelectInfo` then clears the
    // current line in both the view model and the shared data.
    vm->setCurrentGroup(vm->vipGroup().first());
    ASSERT_TRUE(vm->currentLine());
    vm->removeAutoSelectInfo();
    EXPECT_FALSE(vm->currentLine());
    EXPECT_FALSE(shareData().currentLine());
}
