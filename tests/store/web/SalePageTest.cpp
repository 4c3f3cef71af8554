// The hidden sale page in a real web pane, with a test page in the place of ours.
#include "platform/Timer.h"
#include "store/vip/VLSalePage.h"
#include "support/TestSupport.h"
#include "support/WebEngineTestSetup.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kPageWait = testsupport::kWebPageWait;

class SalePage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::prepareWebEngine();
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    }
};

}  // namespace

TEST_F(SalePage, ValuesArriveWholeThroughTheChannelAndThePageStaysPut)
{
    const QStringList values{"30.00", "O'1\"</script><script>alert(1)</script>\\", "vip_month", "1234", "2.1.0"};
    platform::FakeClock clock;
    int clicks = 0;
    VLSalePage page(values, [&] { ++clicks; }, nullptr, QUrl("qrc:/store-test/sale.html"));
    ASSERT_TRUE(page.hasPage());
    ASSERT_TRUE(testsupport::waitUntil([&] { return page.isLoaded(); }, kPageWait));

    // Nothing is handed over before 0.15 s.
    clock.advance(149ms);
    EXPECT_EQ(clicks, 0);
    clock.advance(1ms);
    EXPECT_EQ(clicks, 1);

    // The file is refused before it is asked for (the page reads no local files), the site by us.
    const QUrl elsewhere("https://elsewhere.example/");
    ASSERT_TRUE(testsupport::waitUntil([&] { return page.refusedNavigations().contains(elsewhere); }, kPageWait));
    EXPECT_EQ(page.url(), QUrl("qrc:/store-test/sale.html"));
    ASSERT_GE(page.calls().size(), 1);
    QStringList echoed;
    for (const auto& [name, args] : page.calls())
        if (name == "echo")
            echoed = args.toStringList();
    EXPECT_EQ(echoed, values);
    EXPECT_FALSE(page.isRegistered());
    clock.advance(1s);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SalePage, OurPageRegistersTheSaleAndDeregistersTheObject)
{
    platform::FakeClock clock;
    VLSalePage page({"25.00", "C-1", "vip_month", "7", "2.1.0"}, [] {});
    ASSERT_TRUE(page.hasPage());
    ASSERT_TRUE(testsupport::waitUntil([&] { return page.isLoaded(); }, kPageWait));
    EXPECT_TRUE(page.isRegistered());
    clock.advance(150ms);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !page.isRegistered(); }, kPageWait));
    EXPECT_EQ(page.url(), VLSalePage::pageUrl());
}
