// The store and the Mine page end to end: a guest who picks a VIP line is sent to the plans; a
// signed-in account reads a message's detail, opens the give-coupon box, closes the QR payment
// sheet and opens it again, and reads the About page.
#include "UserJourneySupport.h"

using namespace e2e::journey;

namespace {

const QString kPayment = QStringLiteral("VLPaymentView");

// The Mine page, with whatever its right area last showed: the page's name alone does not bring
// back the account card over a message or the About page.
bool minePage(e2e::Client& client)
{
    return link(client, QStringLiteral("//mine")) && until([&] { return shown(client, "VLMineView"); });
}

TEST(StoreJourney, AGuestWhoPicksAVipLineIsSentToThePlans)
{
    AbroadGuest run;
    ASSERT_TRUE(run.start());
    e2e::Client& client = *run.client;
    Walk journey(client, QStringLiteral("vip-line-gate"));
    QString before;

    journey.step("line-chooser", [&] {
        ASSERT_TRUE(until([&] { return !client.text(kLineName).isEmpty(); }));
        before = client.text(kLineName);
        ASSERT_TRUE(client.click("VLMainWindow/lineItemBtn/clickBtn"));
        ASSERT_TRUE(slidIn(client, "VLMainWindow/lineView"));
    });
    // The member area lists the VIP groups to a non-member too.
    journey.step("vip-group-open", [&] { ASSERT_TRUE(openVipGroup(client, "日本", "日本 01")); });
    journey.step("plans", [&] {
        const qsizetype skipsBefore = skips(client).size();
        ASSERT_TRUE(clickText(client, "", "日本 01"));
        ASSERT_TRUE(plansShown(client));
        ASSERT_EQ(skips(client).size(), skipsBefore + 1);
        EXPECT_EQ(skips(client).last().toObject(),
                  (QJsonObject{{"pageName", "vip"}, {"selectIndex", 0}, {"showTip", 1}}));
        EXPECT_EQ(client.text(kLineName), before) << "a non-member keeps the line held before";
    });
}

// Its own suite: a suite's tests share one fixture, and the guest's journey above has none.
class StoreJourneySignedIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(run.start(false, [&](const e2e::Service& service) {
            return devservice::addAccount(service.dataDir(), kAccount, kPassword) != 0;
        }));
        ASSERT_TRUE(signInByEmail(*run.client, kAccount, kPassword));
    }

    // The message centre lists a system message without an address; a click shows its detail.
    void messageDetail()
    {
        e2e::Client& client = *run.client;
        Walk journey(client, QStringLiteral("message-detail"));
        const QString title = QStringLiteral("线路维护通知");
        const QString content = QStringLiteral("今晚零点起维护一小时");
        ASSERT_TRUE(devSwitch(run.service, "/dev/message/add?type=1&title=" + QUrl::toPercentEncoding(title) +
                                               "&content=" + QUrl::toPercentEncoding(content)));

        journey.step("message-centre", [&] {
            ASSERT_TRUE(link(client, "//myMessage"));
            // The page's loading mask lies over its tabs and rows until the messages are in.
            ASSERT_TRUE(until([&] { return client.visible("VLMessageView/systemTab") && !client.visible("VLLoaddingMask"); }));
            ASSERT_TRUE(client.click("VLMessageView/systemTab"));
            ASSERT_TRUE(until([&] {
                return client.text("VLMessageView/row0/titleLb") == title && !client.visible("VLLoaddingMask");
            })) << client.text("VLMessageView/row0/titleLb").toStdString();
        });
        journey.step("message-detail", [&] {
            ASSERT_TRUE(client.click("VLMessageView/row0/cellBtnClick"));
            ASSERT_TRUE(until([&] { return shown(client, "VLMessageDetailView"); }));
            EXPECT_TRUE(labelShown(client, "VLMainWindow", title));
            EXPECT_FALSE(client.visible("VLMessageView/row0/titleLb")) << "the detail takes the list's place";
        });
    }

    // The give-coupon box of a coupon that may be given: sent with nobody named it says so, and its
    // cancel button closes it with the coupon kept.
    void giveCoupon()
    {
        e2e::Client& client = *run.client;
        Walk journey(client, QStringLiteral("give-coupon"));

        journey.step("coupons", [&] {
            ASSERT_TRUE(minePage(client));
            ASSERT_TRUE(clickText(client, "VLMineView/titleLabel", "我的卡券"));
            ASSERT_TRUE(until([&] { return showsText(client, "VLCustomButton", "VLMainWindow", "赠送好友"); }));
        });
        const auto gives = [&] {
            qsizetype n = 0;
            for (const QJsonValue& w : widgets(client, "VLCustomButton"))
                n += w.toObject().value("text").toString() == "赠送好友";
            return n;
        };
        const qsizetype before = gives();
        journey.step("give-box", [&] {
            ASSERT_TRUE(clickText(client, "", "赠送好友"));
            ASSERT_TRUE(until([&] { return shown(client, "VLGivePopBox"); }));
            EXPECT_TRUE(labelShown(client, "VLMainWindow", "请输入对方Velmo号或已注册的邮箱号完成赠送，赠送不可撤回"));
        });
        journey.step("nobody-named", [&] {
            ASSERT_TRUE(clickText(client, "", "确认赠送"));
            ASSERT_TRUE(until([&] { return labelShown(client, "VLMainWindow", "客官好像什么都没有输入呦"); }));
            EXPECT_TRUE(shown(client, "VLGivePopBox"));
        });
        journey.step("give-box-closed", [&] {
            ASSERT_TRUE(clickText(client, "", "取消"));
            ASSERT_TRUE(until([&] { return !shown(client, "VLGivePopBox"); }));
            EXPECT_EQ(gives(), before) << "the coupon is still there to give";
        });
    }

    // The payment sheet closed before paying and opened again shows a QR code again, for the same total.
    // The stand-in takes a payment after three polls of five seconds, so the steps do not linger.
    void paymentSheetAgain()
    {
        e2e::Client& client = *run.client;
        Walk journey(client, QStringLiteral("payment-sheet-again"));
        const auto open = [&] {
            if (client.visible("VLVIPView/agreementCheckBtn"))
                client.click("VLVIPView/agreementCheckBtn");
            return client.click("VLVIPView/payClickBtn") && until([&] { return client.visible(kPayment); });
        };
        // A code shows once the stand-in answered a request for one; a sheet opened again keeps the
        // old code in view until the new one arrives.
        const auto codeRequests = [&] { return run.service.requestPaths().count("/v4/pay/payOrder.do"); };
        qsizetype requested = 0;
        const auto codeShown = [&] {
            const bool asked = until([&] { return codeRequests() > requested; });
            requested = codeRequests();
            return asked && until([&] {
                       return !client.visible(kPayment + "/imgMaskView") && client.visible(kPayment + "/codeImgView");
                   });
        };
        QString total;

        journey.step("plans", [&] {
            ASSERT_TRUE(link(client, "//myVip"));
            ASSERT_TRUE(plansShown(client));
        });
        journey.step("payment-sheet", [&] {
            ASSERT_TRUE(open());
            ASSERT_TRUE(codeShown()) << "no QR code";
            total = plain(client.text(kPayment + "/totalPriceLabel"));
            EXPECT_TRUE(total.startsWith("总计：")) << total.toStdString();
        });
        journey.step("payment-sheet-closed", [&] {
            ASSERT_TRUE(client.click(kPayment + "/closeBtn"));
            ASSERT_TRUE(until([&] { return !client.visible(kPayment); }));
            EXPECT_FALSE(client.visible("EvaluationGuide")) << "nothing was paid";
        });
        journey.step("payment-sheet-again", [&] {
            ASSERT_TRUE(open());
            ASSERT_TRUE(codeShown()) << "no QR code the second time";
            EXPECT_EQ(plain(client.text(kPayment + "/totalPriceLabel")), total);
            EXPECT_FALSE(client.visible(kPayment + "/payResultView"));
        });
    }

    void about()
    {
        e2e::Client& client = *run.client;
        Walk journey(client, QStringLiteral("about"));

        journey.step("about", [&] {
            ASSERT_TRUE(minePage(client));
            ASSERT_TRUE(clickText(client, "VLMineView/titleLabel", "关于我们"));
            ASSERT_TRUE(until([&] { return shown(client, "VLAboutView"); }));
            EXPECT_TRUE(labelShown(client, "VLMainWindow", "版本号 1.0.0"));
        });
        journey.step("privacy-policy", [&] {
            const qsizetype before = opened(client).size();
            ASSERT_TRUE(clickText(client, "", "《隐私政策》"));
            ASSERT_TRUE(until([&] { return opened(client).size() == before + 1; }));
            EXPECT_TRUE(opened(client).last().toString().endsWith("/privacypolicy.html"))
                << opened(client).last().toString().toStdString();
        });
    }

    const QString kAccount = QStringLiteral("store@velmo.test");
    const QString kPassword = QStringLiteral("Store0101");
    PreparedRun run;
};

// One start for the signed-in account's journeys; the payment sheet last, as a paid
// order would bring the rate guide over what follows.
TEST_F(StoreJourneySignedIn, ASignedInAccountsMessagesAboutPageGiveCouponBoxAndPaymentSheet)
{
    messageDetail();
    about();
    giveCoupon();
    paymentSheetAgain();
}

}  // namespace
