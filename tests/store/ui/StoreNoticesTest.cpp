// The grace-period notice and the upgrade guide, and the stand-in's subscription status route.
#include "../StoreFixture.h"
#include "StoreUiSupport.h"

#include "store/notices/VLGracePeriodView.h"
#include "store/notices/VLVipGuideView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace {

// Scans every pixel and answers whether any one lies within 12 of the colour on each of red, green
// and blue. An image with no pixels gives false.
bool drawsColour(const QImage& image, const QColor& colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (storeui::near(image.pixelColor(x, y), colour, 12))
                return true;
    return false;
}

// Gives each test an 800 by 600 parent widget, so a notice placed on it has a known full-width
// geometry to compare against.
class StoreNotices : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        window.resize(800, 600);
    }
    QWidget window;
};

}  // namespace

TEST_F(StoreNotices, TheDevRouteSetsTheSubscriptionStatus)
{
    signIn("grace@example.org");
    const struct {
        QString set;
        QString expected;
    } cases[] = {{"GRACE_PERIOD", "GRACE_PERIOD"}, {"EFFECTIVE", "EFFECTIVE"}, {"", "UNSUBSCRIBED"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set.toStdString());
        ASSERT_TRUE(devservice::setSubscriptionStatus(data.path(), "grace@example.org", c.set));
        Outcome o;
        store->querySubscriptionCompletetion(o.completion());
        wait(o);
        // The query must end with status 1 before its stored info is read.
        ASSERT_EQ(o.status, 1);
        ASSERT_TRUE(store->subscriptionInfo());
        EXPECT_EQ(store->subscriptionInfo()->status, c.expected);
        // Only the cases that set a status claim a platform; the unsubscribed case says nothing
        // about it.
        if (!c.set.isEmpty()) {
            EXPECT_FALSE(store->subscriptionInfo()->platform.isEmpty());
        }
    }
    EXPECT_FALSE(devservice::setSubscriptionStatus(data.path(), "nobody@example.org", "GRACE_PERIOD"));
}

TEST_F(StoreNotices, TheGraceNoticeEmphasisesThePlatformNameAndEndsWithItsButton)
{
    const QColor accent(0, 217, 173);
    // Runs once with a platform name and once with an empty one. The accent must be drawn in the
    // tip only when there is a name to emphasise.
    for (const QString& platform : {QStringLiteral("支付宝"), QString()}) {
        SCOPED_TRACE(platform.toStdString());
        // The QPointer nulls itself when the notice is destroyed, which lets the loop's end tell
        // deletion apart from hiding.
        QPointer<VLGracePeriodView> notice = new VLGracePeriodView(&window, platform);
        notice->show();
        EXPECT_EQ(notice->parentWidget(), &window);
        EXPECT_EQ(notice->geometry(), QRect(0, 0, 800, VLGracePeriodView::kHeight));
        EXPECT_EQ(notice->topLabel()->text(), "VIP续费中断啦");
        EXPECT_EQ(VLGracePeriodView::explanation(platform),
                  QStringLiteral("为了能继续使用150+高速回国专线，请尽快更新你的%1信息").arg(platform));
        EXPECT_EQ(drawsColour(storeui::shot(notice->tipLabel()), accent), !platform.isEmpty());
        EXPECT_EQ(notice->updateBtn()->title(), "知道了");
        emit notice->updateBtn()->clicked();
        EXPECT_TRUE(notice->isHidden());
        // The button both hides the notice and detaches it from the window. Deletion waits for
        // posted DeferredDelete events, so they are flushed before the pointer is checked.
        EXPECT_FALSE(notice->parentWidget());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(notice);
    }
}

// Text from the service is escaped, so markup in a platform name shows as literal characters
// instead of formatting.
TEST_F(StoreNotices, ServiceTextInTheExplanationStaysText)
{
    const QString html = VLGracePeriodView::explanationHtml(QStringLiteral("<b>x</b>"));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
}

TEST_F(StoreNotices, EachGuideButtonRemovesTheGuideBeforeItsBlock)
{
    for (const bool upgrade : {true, false}) {
        SCOPED_TRACE(upgrade);
        QPointer<VLVipGuideView> guide = new VLVipGuideView;
        QStringList ran;
        bool goneFirst = false;
        // The inner block copies the name but sees ran, goneFirst and the QPointer by reference,
        // so it records the guide's state at the moment it runs. Testing the pointer first avoids
        // touching a deleted guide.
        auto block = [&](const QString& name) {
            return [&, name] {
                ran << name;
                goneFirst = guide && guide->isHidden() && !guide->parentWidget();
            };
        };
        guide->setUpClick(block("up"));
        guide->setDownClick(block("down"));
        guide->show(&window);
        EXPECT_EQ(guide->geometry(), window.rect());
        EXPECT_EQ(guide->topBtn()->title(), "升级会员");
        // Upgrade presses the top button, which must run only the up block; otherwise the close
        // button must run only the down block.
        emit(upgrade ? guide->topBtn() : guide->closeBtn())->clicked();
        EXPECT_EQ(ran, QStringList{upgrade ? "up" : "down"});
        EXPECT_TRUE(goneFirst);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(guide);
    }
    // Without blocks either button just closes it.
    QPointer<VLVipGuideView> bare = new VLVipGuideView;
    // A guide given no blocks must still hide on close and delete itself.
    bare->show(&window);
    emit bare->closeBtn()->clicked();
    EXPECT_TRUE(bare->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(bare);
}
