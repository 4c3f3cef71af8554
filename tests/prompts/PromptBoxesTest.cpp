// The update reminder, the anti-fraud notice and the rate card, offscreen over a test window, with
// the clock, the cache, the router slot, the browser and the ending of the application recorded.
#include "app/AppTestSupport.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/model/UpdateVersionInfo.h"
#include "core/store/StoreTestSupport.h"
#include "core/store/WIShareData.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/SettingsTable.h"
#include "platform/UserDefaults.h"
#include "prompts/EvaluationGuide.h"
#include "prompts/VLAntiFraudAlert.h"
#include "prompts/VLCheckContentPopBox.h"

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <algorithm>

namespace {

using platform::settings::Key;

// Each test swaps in its own clock (now), app version 1.9 and cache on the shared status view
// model, and TearDown puts each back.
class PromptBoxesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reloaded so user defaults from an earlier test do not carry over.
        platform::UserDefaults::standard().reload();
        platform::clock::setSource([this] { return now; });
        platform::settings::setOverride(Key::AppShortVersion, QStringLiteral("1.9"));
        StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
        // The old cache is kept so TearDown can restore it, and the shared view model is not left
        // pointing at this fixture's cache after it is destroyed.
        m_savedCache = &status.cacheM();
        status.setCacheM(*cache);
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { routed << url; };
        window.resize(800, 570);
        window.show();
    }
    void TearDown() override
    {
        // Deletes every box left on the window so none outlives the test's hooks.
        for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            delete child;
        CoreHooks::shared() = CoreHooks();
        StatusViewModel::sharedBaseViewModel().setCacheM(*m_savedCache);
        platform::settings::setOverride(Key::AppShortVersion, QVariant());
        platform::settings::setOverride(Key::WebHost, QVariant());
        platform::clock::setSource({});
        platform::UserDefaults::standard().reload();
    }

    // Returns the first visible Box under window; hidden boxes that still exist are skipped, so
    // nullptr means none is showing.
    template <class Box>
    Box* shown() const
    {
        for (Box* box : window.findChildren<Box*>())
            if (box->isVisible())
                return box;
        return nullptr;
    }
    // Writes the update record the version box reads. In these tests -1 is forced, 1 optional, and
    // 0 shows nothing.
    void storeVersion(qint32 status, const QString& version, const QString& url = QStringLiteral("https://dl.example/velmo"))
    {
        cache->setUpdateVersionInfo(QVariantMap{{"status", status}, {"clientVersion", version}, {"url", url},
                                                {"note", QStringLiteral("修复了一些问题")}});
    }
    // Each box gets a new callback, and queueSignals counts how often the prompt queue was told to
    // move on.
    std::function<void()> queueSignal()
    {
        return [this] { ++queueSignals; };
    }
    // A restart: the same store file read through a new cache.
    void restart()
    {
        cache = std::make_unique<CacheManager>(file.open());
        StatusViewModel::sharedBaseViewModel().setCacheM(*cache);
    }

    testsupport::ScopedHome home;
    apptest::AnalyticsRecorder analytics;
    apptest::WorkspaceRecorder workspace;
    StoreFile file;
    // Declared after file, so file is constructed before this cache opens it.
    std::unique_ptr<CacheManager> cache = std::make_unique<CacheManager>(file.open());
    // Tests move now forward to stand for time passing.
    QDateTime now{QDate(2024, 5, 1), QTime(10, 0)};
    QWidget window;
    QStringList routed;
    int queueSignals = 0;

private:
    CacheManager* m_savedCache = nullptr;
};

TEST_F(PromptBoxesTest, ForcedUpdateOffersOnlyUpdatingOrQuittingAndStaysAfterUpdating)
{
    storeVersion(-1, QStringLiteral("1.10"));  // 10 is above 9
    prompts::showVersionBox(&window, queueSignal());
    VLCheckContentPopBox* box = shown<VLCheckContentPopBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->bgView()->size(), QSize(340, 266));
    // Forced, so the left button quits instead of postponing.
    EXPECT_EQ(box->laterBtn()->title(), "退出应用");
    EXPECT_EQ(box->updateBtn()->title(), "立即更新");
    EXPECT_EQ(box->textView()->toPlainText(), "修复了一些问题");
    EXPECT_EQ(queueSignals, 0);

    QTest::mouseClick(box->updateBtn(), Qt::LeftButton);
    // The address goes through the router, the box stays open and the queue hears of it once.
    EXPECT_EQ(routed, QStringList{"https://dl.example/velmo"});
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(queueSignals, 1);
    EXPECT_TRUE(cache->getUpdateVersionStatus());
    // Updating again opens the address again, but the queue heard of this box once.
    QTest::mouseClick(box->updateBtn(), Qt::LeftButton);
    EXPECT_EQ(routed.size(), 2);
    EXPECT_EQ(queueSignals, 1);

    QTest::mouseClick(box->laterBtn(), Qt::LeftButton);
    // Quitting ends the app once, through the recorded workspace.
    EXPECT_EQ(workspace.terminations, 1);
    // One show event, then one click event per click, in order.
    EXPECT_EQ(analytics.prompts(), QStringList({"AlertPopup:更新提醒", "AlertPopupClick:更新提醒:立即更新",
                                                "AlertPopupClick:更新提醒:立即更新", "AlertPopupClick:更新提醒:退出应用"}));
}

TEST_F(PromptBoxesTest, NoUpdateDueShowsNothingAndTheQueueMovesOn)
{
    struct Case {
        std::optional<qint32> status;
        const char* version;
    };
    // Cases: the same version, optional with the same version, a lower version (1.8.9 below 1.9),
    // status 0 with a higher version, and no record at all. Each shows nothing and still signals
    // the queue.
    for (const Case& c : {Case{-1, "1.9"}, Case{1, "1.9"}, Case{-1, "1.8.9"}, Case{0, "2.0"}, Case{std::nullopt, ""}}) {
        SCOPED_TRACE(c.version);
        if (c.status)
            storeVersion(*c.status, QString::fromLatin1(c.version));
        else
            cache->setUpdateVersionInfo(std::nullopt);
        const int before = queueSignals;
        prompts::showVersionBox(&window, queueSignal());
        EXPECT_EQ(shown<VLCheckContentPopBox>(), nullptr);
        EXPECT_EQ(queueSignals, before + 1);
    }
    // Due, but no window to show it in: the queue does not wait for it.
    storeVersion(-1, QStringLiteral("2.0"));
    prompts::showVersionBox(nullptr, queueSignal());
    // Five rounds of the loop plus this call give 6.
    EXPECT_EQ(queueSignals, 6);
    EXPECT_EQ(workspace.terminations, 0);
}

TEST_F(PromptBoxesTest, OptionalReminderComesBackAfterTwoDaysAlsoAcrossARestart)
{
    storeVersion(1, QStringLiteral("2.0"), QString());
    prompts::showVersionBox(&window, queueSignal());
    VLCheckContentPopBox* box = shown<VLCheckContentPopBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->laterBtn()->title(), "稍后提醒");
    // The show time is written to the store file when the box appears, in a 17-digit form down to
    // milliseconds.
    EXPECT_EQ(file.open().getStringWithKey(CacheManager::kLastShowVersionTimeKey), "20240501100000000");
    QTest::mouseClick(box->laterBtn(), Qt::LeftButton);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(queueSignals, 1);
    EXPECT_FALSE(cache->getUpdateVersionStatus());

    // One second short of two days after the first showing, the box is still held back.
    now = QDateTime(QDate(2024, 5, 3), QTime(9, 59, 59));
    prompts::showVersionBox(&window, queueSignal());
    EXPECT_EQ(shown<VLCheckContentPopBox>(), nullptr);
    EXPECT_EQ(queueSignals, 2);

    // After a restart, the time read from the file still holds it back.
    restart();
    prompts::showVersionBox(&window, queueSignal());
    EXPECT_EQ(shown<VLCheckContentPopBox>(), nullptr);
    EXPECT_EQ(queueSignals, 3);

    // Exactly two days after the first showing, it shows again.
    now = QDateTime(QDate(2024, 5, 3), QTime(10, 0));
    prompts::showVersionBox(&window, queueSignal());
    box = shown<VLCheckContentPopBox>();
    ASSERT_NE(box, nullptr);
    // A blank address: the update button closes the box and opens nothing.
    QTest::mouseClick(box->updateBtn(), Qt::LeftButton);
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_EQ(queueSignals, 4);

    // Text that is no time counts as no time.
    file.open().setString(QStringLiteral("soon"), CacheManager::kLastShowVersionTimeKey);
    // A stored time that cannot be parsed lets the box show.
    EXPECT_TRUE(prompts::showVersionConditionsBox());
}

TEST_F(PromptBoxesTest, AntiFraudLinkKeepsTheNoticeAndOnlyItsCloseButtonMovesTheQueue)
{
    prompts::skipBoxAntiFraudView(&window, queueSignal());
    VLAntiFraudAlert* notice = shown<VLAntiFraudAlert>();
    ASSERT_NE(notice, nullptr);
    // The notice covers the whole window.
    EXPECT_EQ(notice->geometry(), window.rect());
    EXPECT_EQ(notice->bgView()->size(), QSize(340, 315));

    // Two clicks on the learning link route twice; the notice stays up and the queue keeps
    // waiting.
    QTest::mouseClick(notice->leftButton(), Qt::LeftButton);
    QTest::mouseClick(notice->leftButton(), Qt::LeftButton);
    const QString page = QStringLiteral("https://www.velmo.example/warnofsc.html");
    EXPECT_EQ(routed, QStringList({page, page}));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(queueSignals, 0);

    QTest::mouseClick(notice->rightButton(), Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(queueSignals, 1);
    EXPECT_EQ(analytics.prompts(), QStringList({"AlertPopup:防诈宣传", "AlertPopupClick:防诈宣传:学习反诈知识",
                                                "AlertPopupClick:防诈宣传:学习反诈知识",
                                                "AlertPopupClick:防诈宣传:我会注意防范"}));

    prompts::skipBoxAntiFraudView(nullptr, queueSignal());
    EXPECT_EQ(queueSignals, 2) << "no window: the queue does not wait";
}

TEST_F(PromptBoxesTest, AntiFraudCornersAreSmoothAndTheLeftButtonHasItsOwnBackground)
{
    // A dark window behind the light panel gives enough contrast for blended edge pixels to be
    // counted.
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    window.setPalette(dark);
    window.setAutoFillBackground(true);
    prompts::skipBoxAntiFraudView(&window, queueSignal());
    VLAntiFraudAlert* notice = shown<VLAntiFraudAlert>();
    ASSERT_NE(notice, nullptr);
    QApplication::processEvents();
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Pixels of a corner's 12 by 12 box whose green lies strictly between the colour outside and
    // the colour inside: only an antialiased edge has them.
    const auto blended = [&](QPoint corner, int outsideGreen, int insideGreen) {
        int n = 0;
        // A margin of 4 on each side stops pixels that are nearly pure outside or inside colour
        // from counting.
        const int low = std::min(outsideGreen, insideGreen) + 4, high = std::max(outsideGreen, insideGreen) - 4;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const int g = qGreen(image.pixel(corner.x() + x, corner.y() + y));
                n += g > low && g < high;
            }
        return n;
    };
    const QPoint panel = notice->bgView()->mapTo(&window, QPoint(0, 0));
    // The panel's top-left pixel lies outside its rounded corner, and the pixel 12 points in lies
    // inside.
    const int outside = qGreen(image.pixel(panel.x(), panel.y()));
    const int inside = qGreen(image.pixel(panel.x() + 12, panel.y() + 12));
    // There must be at least 30 green levels between the two for blended values to be told apart.
    EXPECT_LT(outside + 30, inside);
    EXPECT_GE(blended(panel, outside, inside), 3) << "the panel's corner";

    const QRect left(notice->leftButton()->mapTo(&window, QPoint(0, 0)), notice->leftButton()->size());
    // The left button shows one colour at the middle of its left edge and another near its top.
    EXPECT_EQ(QColor(image.pixel(left.left() + 1, left.center().y())), QColor(27, 85, 70));
    EXPECT_EQ(QColor(image.pixel(left.left() + 20, left.top() + 3)), QColor(18, 82, 72));
    // 85 is the green of the left button's edge colour (27, 85, 70).
    EXPECT_GE(blended(left.topLeft(), qGreen(image.pixel(left.left(), left.top())), 85), 3) << "the left button's corner";
    const QRect right(notice->rightButton()->mapTo(&window, QPoint(0, 0)), notice->rightButton()->size());
    EXPECT_EQ(QColor(image.pixel(right.left() + 1, right.center().y())), QColor(Qt::white));
    // 255 is the green of the right button's white inside.
    EXPECT_GE(blended(right.topLeft(), qGreen(image.pixel(right.left(), right.top())), 255), 3) << "the right button's corner";
}

TEST_F(PromptBoxesTest, AntiFraudPageIsHttpsOnTheWebHost)
{
    struct Case {
        const char* host;
        const char* page;
    };
    // Any scheme or none on the web host gives https, with a single slash before the page.
    for (const Case& c : {Case{"https://web.example/", "https://web.example/warnofsc.html"},
                          Case{"http://web.example", "https://web.example/warnofsc.html"},
                          Case{"web.example", "https://web.example/warnofsc.html"}}) {
        platform::settings::setOverride(Key::WebHost, QString::fromLatin1(c.host));
        EXPECT_EQ(VLAntiFraudAlert::antiFraudPageUrl(), QString::fromLatin1(c.page)) << c.host;
    }
}

// ---- Rate card through the rate prompt ---------------------------------------------------------

class RateCardTest : public PromptBoxesTest {
protected:
    void SetUp() override
    {
        PromptBoxesTest::SetUp();
        // Clears the first-start-of-day flag. The review opener is replaced so a good review
        // records its address instead of opening it.
        StatusViewModel::sharedBaseViewModel().saveIsDayFirstStartApp(false);
        platform::settings::setOverride("hosts/reviewPage", QStringLiteral("https://review.example/velmo"));
        ClientManagerViewModel::setReviewPageOpener([this](const QUrl& url) {
            reviewed << url;
            return true;
        });
        // As the app fills the slot.
        CoreHooks::shared().showEvaluationGuide = [this](auto good, auto complain, auto close) {
            EvaluationGuide::showWithHandlers(&window, std::move(good), std::move(complain), std::move(close));
        };
        // Built after the hooks and opener are in place.
        clientVM = std::make_unique<ClientManagerViewModel>(*cache, share);
    }
    void TearDown() override
    {
        ClientManagerViewModel::setReviewPageOpener(nullptr);
        platform::settings::setOverride("hosts/reviewPage", QVariant());
        PromptBoxesTest::TearDown();
    }
    // Reads the stored choice: "1" after a good review, "2" after closing without one.
    std::optional<QString> choice() { return file.open().getStringWithKey(CacheManager::kFavorableClickKey); }

    // Reads the same store file as choice().
    WIShareData share{[this]() -> WICPreference& { return file.open(); }};
    std::unique_ptr<ClientManagerViewModel> clientVM;
    QList<QUrl> reviewed;
};

TEST_F(RateCardTest, AGoodReviewRunsOnlyItsHandler)
{
    clientVM->showTheRateAlert(nullptr);
    EvaluationGuide* card = shown<EvaluationGuide>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->bgView()->size(), QSize(340, 268));
    // The close button sits 21 to the right of the panel's top-right corner.
    EXPECT_EQ(card->closeBtn()->geometry().topLeft(), card->bgView()->geometry().topRight() + QPoint(21, 0));

    QTest::mouseClick(card->goodButton(), Qt::LeftButton);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(reviewed, QList<QUrl>{QUrl("https://review.example/velmo")});
    EXPECT_EQ(choice(), "1");
    card->closeWindow();  // whatever else reaches the card, the close handler stays silent
    EXPECT_EQ(choice(), "1");
    // A good review goes through the review opener, never through the router.
    EXPECT_TRUE(routed.isEmpty());
}

TEST_F(RateCardTest, ClosingWithoutAChoiceRunsOnlyTheCloseHandler)
{
    clientVM->showTheRateAlert(nullptr);
    EvaluationGuide* card = shown<EvaluationGuide>();
    ASSERT_NE(card, nullptr);
    // Closing records "2" and opens nothing anywhere.
    QTest::mouseClick(card->closeBtn(), Qt::LeftButton);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(choice(), "2");
    EXPECT_TRUE(reviewed.isEmpty());
    EXPECT_TRUE(routed.isEmpty());
    EXPECT_TRUE(workspace.opened.isEmpty());
}

}  // namespace
