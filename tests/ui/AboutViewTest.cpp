/*
 * Tests the about page and the description box. Settings overrides fix the version and web host,
 * and the in-app link hook is replaced by a recorder, so the tests can check exact geometry and
 * label texts in a 576-wide window. They also check which URLs each link button passes to the
 * hook, in press order. VLDescView is measured against the line spacing of its own font. Its
 * popover height is capped at 104 points, and its scroll bar gets a range only when the text is
 * taller than that.
 */
#include "UiTestSupport.h"
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "platform/Settings.h"
#include "ui/VLAboutView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLDescView.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <cmath>

namespace {

using platform::settings::Key;

// Each test starts from known settings, a recording link hook and the second-page flag cleared, so
// the view can be seen setting that flag again.
class AboutPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::settings::setOverride(Key::AppShortVersion, QStringLiteral("5.2.1"));
        platform::settings::setOverride(Key::WebHost, QStringLiteral("https://www.velmo.example/"));
        // The hook captures this fixture, so every URL the page opens is appended to links instead
        // of being opened.
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { links << url; };
        StatusViewModel::sharedBaseViewModel().setIsSectondView(false);
    }
    void TearDown() override
    {
        // Clears the hook, because it still holds this fixture's pointer after the fixture is
        // destroyed; an empty QVariant removes each override.
        CoreHooks::shared().skipInAppWithUrl = nullptr;
        platform::settings::setOverride(Key::AppShortVersion, QVariant());
        platform::settings::setOverride(Key::WebHost, QVariant());
    }

    // URLs passed to the hook, in the order the buttons were pressed.
    QStringList links;
};

TEST_F(AboutPage, LaysOutItsPartsInA576WideAreaAndMarksTheSecondPage)
{
    uitest::Window window(QSize(576, 530), Qt::black);
    // The window widget owns the view, so the view goes when the window goes.
    auto* about = new VLAboutView(&window.widget);
    about->setGeometry(window.widget.rect());
    about->show();

    EXPECT_TRUE(StatusViewModel::sharedBaseViewModel().isSectondView());
    // 80 wide at x 248 is centred, since (576 - 80) / 2 = 248.
    EXPECT_EQ(about->logoView()->geometry(), QRect(248, 120, 80, 80));
    EXPECT_TRUE(about->logoView()->hasImage());
    EXPECT_EQ(about->nameLabel()->geometry().top(), 213);
    EXPECT_EQ(about->versionLabel()->text(), QStringLiteral("版本号 5.2.1"));
    EXPECT_EQ(about->versionLabel()->geometry().top(), 242);
    EXPECT_EQ(about->versionLabel()->geometry().height(), 17);
    // The row shows the address it opens, whole: a row wider than 220 grows around the centre.
    const QRect row = about->websiteButton()->geometry();
    EXPECT_EQ(row.top(), 322);
    EXPECT_EQ(row.height(), 18);
    EXPECT_GE(row.width(), 220);
    // left + right + 1 is twice the centre, so a result within one of 576 means centred to the
    // pixel.
    EXPECT_LE(std::abs(row.left() + row.right() + 1 - 576), 1);
    // The trailing slash of the web host override is dropped in the shown address.
    EXPECT_EQ(about->websiteAddressLabel()->text(), QStringLiteral("https://www.velmo.example"));
    // The address label starts on the pixel right after the title label, inside the row.
    EXPECT_EQ(about->websiteAddressLabel()->geometry().left(), about->websiteTitleLabel()->geometry().right() + 1);
    EXPECT_LE(about->websiteAddressLabel()->geometry().right(), row.width() - 1);
    EXPECT_GE(about->websiteAddressLabel()->width(), about->websiteAddressLabel()->sizeHint().width());
    // The two buttons are 71 wide with a 2-point gap, 216 to 359 together, and (216 + 359 + 1) =
    // 576, so the pair is centred.
    EXPECT_EQ(about->privacyButton()->geometry(), QRect(216, 360, 71, 17));
    EXPECT_EQ(about->serviceButton()->geometry(), QRect(289, 360, 71, 17));
    // Centred labels stay centred.
    const QRect version = about->versionLabel()->geometry();
    EXPECT_LE(std::abs(version.left() + version.right() + 1 - 576), 1);
}

TEST_F(AboutPage, LinksGoThroughTheRouterToTheWebsite)
{
    uitest::Window window(QSize(576, 530), Qt::black);
    auto* about = new VLAboutView(&window.widget);
    about->setGeometry(window.widget.rect());
    about->show();
    for (QWidget* target : {static_cast<QWidget*>(about->websiteButton()), static_cast<QWidget*>(about->privacyButton()),
                            static_cast<QWidget*>(about->serviceButton())})
        uitest::pressInWindow(&window.widget, target->geometry().center());
    // The website button opens the host without its slash; the two policy pages append their file
    // names to it.
    EXPECT_EQ(links, (QStringList{"https://www.velmo.example", "https://www.velmo.example/privacypolicy.html",
                                  "https://www.velmo.example/termsofservices.html"}));
}

TEST(DescView, OneLineIsMeasuredAsOneLineAndTenLinesAreCappedAndScroll)
{
    // One line in the box's own measuring font; every height below is judged in these units.
    const qreal line = QFontMetricsF(VLDescView::measureFont()).lineSpacing();
    struct Case {
        const char* name;
        QString text;
        int lines;
        int popoverHeight;  // 0: descHeight + 10
    };
    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << QStringLiteral("第%1条：满100元可用").arg(i);
    const Case cases[] = {
        {"one line", QStringLiteral("满100减10元"), 1, 0},
        {"ten lines", ten.join(QLatin1Char('\n')), 10, 104},
    };
    for (const Case& c : cases) {
        uitest::Window window(QSize(300, 200), Qt::black);
        auto* box = new VLDescView(&window.widget);
        box->setDesc(c.text);
        // As many lines as the text has, no more.
        EXPECT_GE(box->descHeight(), c.lines * line - 1) << c.name;
        EXPECT_LT(box->descHeight(), (c.lines + 1) * line) << c.name;
        // Same rule as the popover: text height plus 10, capped at 104, so ten lines are capped
        // and one line is not.
        const int height = int(std::min(box->descHeight() + 10, 104.0));
        if (c.popoverHeight == 0)
            EXPECT_EQ(height, int(box->descHeight() + 10)) << c.name;
        else
            EXPECT_EQ(height, c.popoverHeight) << c.name;
        box->setGeometry(0, 0, 200, height);
        box->show();
        // The scroll view is inset 8 from the top and left and reaches the right and bottom edges:
        // 200 - 8 = 192.
        EXPECT_EQ(box->scrollView()->geometry(), QRect(8, 8, 192, height - 8)) << c.name;
        EXPECT_EQ(box->contentView()->width(), 189) << c.name;
        // The content view is exactly as tall as the text, rounded up, whether or not it fits.
        EXPECT_EQ(box->contentView()->height(), int(std::ceil(box->descHeight()))) << c.name;
        EXPECT_EQ(box->contentView()->toPlainText(), c.text) << c.name;
        // The scroll bar only gets a range when the content is taller than the capped area, as the
        // ten lines are.
        EXPECT_EQ(box->scrollView()->verticalScrollBar()->maximum() > 0, c.lines == 10) << c.name;
    }
}

}  // namespace
