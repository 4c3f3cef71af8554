// The deletion verification and result windows against the stand-in: the rows and the choice
// from the bound list, the requests of the chosen account, refusals, and an accepted deletion,
// also with the tunnel up over the extension double.
#include "AccountWindowFixture.h"
#include "TunnelProcessSupport.h"

#include "account/VLDelVerifyPopBox.h"
#include "core/account/StatusViewModel.h"
#include "core/net/ApiPathTable.h"
#include "core/store/WIShareData.h"
#include "devservice/AccountRoutes.h"
#include "support/TunnelLines.h"

#include <QJsonObject>
#include <atomic>

namespace {

// The phone entries use the form "calling code, hyphen, number". The rows show it as "+86
// 138****5678": the first three and last four digits are kept and the middle is masked. A number
// too short for that, such as "86-12345", shows as "+86 ****".
const QString kEmail = QStringLiteral("leaver@example.com");
const QString kPhone = QStringLiteral("86-13812345678");

// Both the verification window and the result window are shared instances that every test reuses.
// Closing them here, before the base teardown, keeps one test's open window from reaching the next
// test's visibility checks.
class DelVerifyPopBoxTest : public AccountWindowFixture {
protected:
    void TearDown() override
    {
        box().close();
        VLDelSuccessPopBox::shareInstance().close();
        AccountWindowFixture::TearDown();
    }
    static VLDelVerifyPopBox& box() { return VLDelVerifyPopBox::shareInstance(); }

    // Shows the window and waits for the rows and the form of the bound list.
    VLInputView* open()
    {
        box().showWindow();
        // The rows and the form are built only after the bound list answers, so their presence is
        // polled. EXPECT is used because the helper returns a value. On a timeout it still returns
        // whatever inputView gives, possibly null.
        EXPECT_TRUE(testsupport::waitUntil([] { return box().inputView() != nullptr; }));
        return box().inputView();
    }
    // The bound list answers these entries.
    void boundList(const QVariantList& bound)
    {
        // This replaces the route's handler, so a later call changes the answer for the next open.
        // The list is captured by value, so it outlives this call. The reply body is {"bound":
        // [...]}.
        service->route(ApiPathTable::kBoundList,
                       [bound](const devservice::Request&) { return devservice::Reply::ok(QVariantMap{{"bound", bound}}); });
    }
    static QString rowText(const char* row)
    {
        // A row that was never built yields an empty string, so an absent row compares equal to
        // QString().
        auto* w = box().bgView()->findChild<QWidget*>(QString::fromLatin1(row));
        return w ? w->findChild<VLCustomLabel*>(QStringLiteral("accountLabel"))->text() : QString();
    }
};

TEST_F(DelVerifyPopBoxTest, BothBoundDeletesThroughTheTickedEmail)
{
    // The phone is listed first, and the window starts with it ticked. Ticking the e-mail row must
    // clear the phone's tick and move the choice, and the code request must then name the e-mail
    // account with type 4.
    signInAs(kEmail, QStringLiteral("leaverpw1"), 4);
    boundList({QVariantMap{{"account", kPhone}, {"accountType", 3}}, QVariantMap{{"account", kEmail}, {"accountType", 4}}});
    VLInputView* form = open();
    EXPECT_EQ(box().title(), QStringLiteral("账号删除验证"));
    EXPECT_EQ(rowText("phoneRow"), QStringLiteral("+86 138****5678"));
    EXPECT_EQ(rowText("emailRow"), kEmail);
    ASSERT_TRUE(box().phoneCheckBtn() && box().emailCheckBtn());
    EXPECT_TRUE(box().phoneCheckBtn()->isVisible());
    EXPECT_TRUE(box().emailCheckBtn()->isVisible());
    EXPECT_EQ(VLDelVerifyPopBox::checkImage(box().phoneCheckBtn()), QStringLiteral("checked"));
    EXPECT_TRUE(box().isSelectPhone());

    accounttest::click(box().emailCheckBtn());
    EXPECT_FALSE(box().isSelectPhone());
    EXPECT_EQ(VLDelVerifyPopBox::checkImage(box().emailCheckBtn()), QStringLiteral("checked"));
    EXPECT_EQ(VLDelVerifyPopBox::checkImage(box().phoneCheckBtn()), QStringLiteral("check"));
    box().sendVerifyCode(QStringLiteral("validate-ok"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return loggedPaths().contains(ApiPathTable::kVerifyCode); }));
    // Either a running countdown or an error message ends the wait. A refusal then shows up as its
    // text in the next check rather than as a timeout.
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->time() > 0 || !errorText(form).isEmpty(); }));
    EXPECT_TRUE(errorText(form).isEmpty());
    const QVariantMap asked = lastRequest(ApiPathTable::kVerifyCode);
    EXPECT_EQ(asked.value("operation").toString(), QStringLiteral("EMAIL_REMOVE"));
    EXPECT_EQ(asked.value("accountType").toInt(), 4);
    EXPECT_EQ(asked.value("account").toString(), kEmail);

    form->secondNormalField()->setText(deliveredCode(kEmail));
    // The old id, a zeroed head count, a held line authority and an opened VPN mark are all set
    // first. The checks after the press can then tell that the accepted deletion cleared or
    // replaced each of them.
    const qint32 userId = vm().user()->userId;
    userHeads = 0;
    cache().setAuthorityInfo(QVariantMap{{"lineAuth", "held"}});
    StatusViewModel::sharedBaseViewModel().setVpnOpened(true);
    accounttest::click(form->clickButton());
    ASSERT_TRUE(testsupport::waitUntil([] { return VLDelSuccessPopBox::shareInstance().window()->isVisible(); }));
    // Marked down at once and the line authority gone, before the guest sign-in has answered.
    EXPECT_FALSE(StatusViewModel::sharedBaseViewModel().vpnOpened());
    EXPECT_TRUE(cache().getAuthorityInfo().isEmpty());
    EXPECT_FALSE(box().window()->isVisible());
    const QVariantMap cancel = lastRequest(ApiPathTable::kUserCancel);
    EXPECT_EQ(cancel.value("account").toString(), kEmail);
    EXPECT_EQ(cancel.value("accountType").toInt(), 4);
    QWidget* result = VLDelSuccessPopBox::shareInstance().bgView();
    EXPECT_EQ(result->findChild<VLCustomLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("删除成功"));
    EXPECT_EQ(result->findChild<VLCustomLabel*>(QStringLiteral("textLabel"))->text(), QStringLiteral("Velmo账号已经删除成功"));
    // A non-null user with a different id and at least one head update shows that another user has
    // taken the session's place.
    ASSERT_TRUE(testsupport::waitUntil([&] { return vm().user() && vm().user()->userId != userId && userHeads > 0; }));
    // The old password no longer signing in shows that the service removed the account itself, not
    // just the local session.
    EXPECT_FALSE(passwordSignsIn(kEmail, QStringLiteral("leaverpw1")));
    accounttest::click(result->findChild<VLCustomButton*>(QStringLiteral("okButton")));
    EXPECT_FALSE(VLDelSuccessPopBox::shareInstance().window()->isVisible());
}

TEST_F(DelVerifyPopBoxTest, PhoneOnlyRowsRequestsAndRefusals)
{
    signInAs(kEmail, QStringLiteral("leaverpw1"), 4);
    boundList({QVariantMap{{"account", kPhone}, {"accountType", 3}, {"nickname", ""}}});
    VLInputView* form = open();
    EXPECT_EQ(rowText("phoneRow"), QStringLiteral("+86 138****5678"));
    EXPECT_EQ(rowText("emailRow"), QString());
    // With a single bound account there is nothing to choose, so the tick button exists but is
    // hidden, and the phone is selected.
    EXPECT_FALSE(box().phoneCheckBtn()->isVisible());
    EXPECT_TRUE(box().isSelectPhone());

    // An empty code sends nothing.
    accounttest::click(form->clickButton());
    EXPECT_EQ(errorText(form), tr("PleaseEnterVerificationCode"));
    EXPECT_FALSE(loggedPaths().contains(ApiPathTable::kUserCancel));

    // A bare success reply for the code request lets the countdown start without relying on any
    // delivered code.
    service->route(ApiPathTable::kVerifyCode, [](const devservice::Request&) { return devservice::Reply::ok(); });
    box().sendVerifyCode(QStringLiteral("validate-ok"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->time() > 0; }));
    const QVariantMap asked = lastRequest(ApiPathTable::kVerifyCode);
    EXPECT_EQ(asked.value("account").toString(), kPhone);
    EXPECT_EQ(asked.value("accountType").toInt(), 3);
    EXPECT_EQ(asked.value("operation").toString(), QStringLiteral("PHONE_REMOVE"));

    service->route(ApiPathTable::kUserCancel,
                   [](const devservice::Request&) { return devservice::Reply::error(-6, QStringLiteral("验证码错误")); });
    // A refused code: the service's message, the window stays and the account stays signed in.
    form->secondNormalField()->setText(QStringLiteral("000000"));
    // The error is cleared first, so the wait below can end only on the refusal of this press and
    // not on the earlier empty-code message.
    form->showErrorMsg(QString());
    accounttest::click(form->clickButton());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !errorText(form).isEmpty(); }));
    EXPECT_EQ(errorText(form), QStringLiteral("验证码错误"));
    EXPECT_TRUE(box().window()->isVisible());
    EXPECT_EQ(lastRequest(ApiPathTable::kUserCancel).value("account").toString(), kPhone);
    EXPECT_EQ(lastRequest(ApiPathTable::kUserCancel).value("accountType").toInt(), 3);
    ASSERT_TRUE(vm().user());
}

TEST_F(DelVerifyPopBoxTest, UnmaskablePhoneAndNoBoundAccount)
{
    signInAs(kEmail, QStringLiteral("leaverpw1"), 4);
    // A phone number too short to keep any digits is masked whole.
    boundList({QVariantMap{{"account", "86-12345"}, {"accountType", 3}}});
    open();
    EXPECT_EQ(rowText("phoneRow"), QStringLiteral("+86 ****"));

    // Reopening rebuilds the window from the new empty answer. No phone button is made at all, and
    // nothing is selected.
    boundList({});
    VLInputView* form = open();
    EXPECT_FALSE(box().phoneCheckBtn());
    EXPECT_FALSE(box().isSelectPhone());
    // The form sits under the tip text.
    EXPECT_GT(form->y(), box().tipLabel()->geometry().bottom());
    EXPECT_TRUE(form->firstStr().isEmpty());
}

// The code form lines up with the rows above it, 45 in from each side and 25 under the last row,
// its placeholder clear of the get-code text and the whole button inside the window.
TEST_F(DelVerifyPopBoxTest, CodeFormLinesUpAndShowsItsButton)
{
    signInAs(kEmail, QStringLiteral("leaverpw1"), 4);
    struct Case {
        const char* name;
        QVariantList bound;
        const char* anchor;  // the row the form sits under; none: the tip text
    };
    const QVariantMap phone{{"account", kPhone}, {"accountType", 3}}, email{{"account", kEmail}, {"accountType", 4}};
    const Case cases[] = {
        {"phone and e-mail", {phone, email}, "emailRow"},
        {"phone only", {phone}, "phoneRow"},
        {"nothing bound", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boundList(c.bound);
        VLInputView* form = open();
        ASSERT_TRUE(form && form->secondView() && form->clickButton() && form->timeLabel());
        QWidget* root = box().bgView();
        auto inRoot = [root](QWidget* w) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); };
        QWidget* anchor = c.anchor ? root->findChild<QWidget*>(QString::fromLatin1(c.anchor)) : box().tipLabel();
        ASSERT_TRUE(anchor);

        const QRect row = inRoot(form->secondView());
        // The row runs 45 from the left with width root width − 90, leaving 45 on each side, and
        // is 54 high. QRect::bottom is top + height − 1, hence the +1. For an anchor spanning
        // 100..129, the row top is 129 + 1 + 25 = 155.
        EXPECT_EQ(row, QRect(45, anchor->geometry().bottom() + 1 + 25, root->width() - 90, 54));
        const QRect button = inRoot(form->clickButton());
        // The button is 28 under the row, 48 high and as wide as the row. With the row at 155..208
        // it spans 237..284.
        EXPECT_EQ(button, QRect(45, row.bottom() + 1 + 28, row.width(), 48));
        EXPECT_TRUE(root->rect().contains(button));
        EXPECT_TRUE(form->clickButton()->isVisible());
        // The visible region equals the full rect only when no parent clips any part of the
        // button.
        EXPECT_EQ(form->clickButton()->visibleRegion().boundingRect(), form->clickButton()->rect()) << "the button is cut";
        EXPECT_EQ(form->clickButton()->title(), QStringLiteral("验证并删除账号"));
        EXPECT_EQ(inRoot(form->errorMsgLabel()).top(), row.bottom() + 1);

        // The placeholder ends before the right-aligned get-code text begins.
        VLCustomTextField* field = form->secondNormalField();
        // The placeholder's right end is taken as the field's left in root coordinates, plus its
        // left text margin, plus 2, plus the placeholder's advance. The get-code text is
        // right-aligned, so its start is the label's right edge + 1 minus the text's advance.
        const int placeholderEnd = field->mapTo(root, QPoint(0, 0)).x() + field->textMargins().left() + 2 +
                                   QFontMetrics(field->font()).horizontalAdvance(field->placeholderText());
        VLCustomLabel* getCode = form->timeLabel();
        const int getCodeStart = inRoot(getCode).right() + 1 - QFontMetrics(getCode->font()).horizontalAdvance(getCode->text());
        EXPECT_LT(placeholderEnd, getCodeStart) << field->placeholderText().toStdString();
    }
}

// ---- An accepted deletion while the tunnel runs ------------------------------------------------

class TunnelDouble : public testsupport::TunnelDoubleFixture {
public:
    // start and finish expose the double's SetUp and TearDown so it can be held as a member of
    // another fixture. The empty TestBody exists only so the object can be created; it is never
    // run as a test.
    void start() { SetUp(); }
    void finish() { TearDown(); }
    QString records() const { return recordDir; }
    void TestBody() override {}
};

class DelVerifyTunnelTest : public DelVerifyPopBoxTest {
protected:
    void SetUp() override
    {
        // The setup order mirrors the teardown order: the tunnel double is up before the base
        // fixture and the tunnel library use it, and it is finished only after both are torn down.
        tunnel.start();
        DelVerifyPopBoxTest::SetUp();
        WIShareData::sharedWIShareData().setGroupId(connectiontest::kAppGroup);
        connectiontest::setUpTunnelLibrary(facade);
    }
    void TearDown() override
    {
        connectiontest::stopTunnel(facade);
        DelVerifyPopBoxTest::TearDown();
        tunnel.finish();
    }

    qint32 statusNow()
    {
        // The status arrives through a callback that may come after a timed-out wait has returned.
        // So the code lives in shared atomic storage rather than in a local, and 0 counts as no
        // answer yet.
        auto code = std::make_shared<std::atomic<qint32>>(0);
        facade.getVPNStatus([code](qint32 c) { *code = c; });
        EXPECT_TRUE(testsupport::waitUntil([code] { return code->load() != 0; }));
        return code->load();
    }
    int stopsSeen() const
    {
        QFile log(tunnel.records() + "/events.log");
        // Counts the log lines that are exactly "stop". A missing or unreadable log counts as
        // zero.
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().split('\n').count("stop")) : 0;
    }
    // Whether the facade has asked the tunnel to stop (or it is already down).
    bool stopIssued() const
    {
        const auto manager = facade.vpn_controller().targetManager();
        // Without a target manager nothing can have been asked to stop, so the answer is false.
        if (!manager)
            return false;
        const auto status = manager->connection()->status();
        return status == platform::netext::VpnStatus::Disconnecting || status == platform::netext::VpnStatus::Disconnected;
    }

    TunnelDouble tunnel;
    VIZAZA& facade = VIZAZA::sharedVIZAZA();
};

TEST_F(DelVerifyTunnelTest, AcceptedDeletionStopsTheTunnelBeforeTheGuestSignsIn)
{
    facade.connectVpn({testsupport::tobrelLine()}, "TOBREL", {3031, 3042}, "8.8.8.8", "udp", false, true, true, false,
                      0, nullptr);
    // statusNow runs inside the wait, so each poll issues a fresh status query.
    ASSERT_TRUE(testsupport::waitUntil([&] { return statusNow() == 3022; }));
    StatusViewModel::sharedBaseViewModel().setVpnOpened(true);
    signInAs(kEmail, QStringLiteral("leaverpw1"), 4);
    boundList({QVariantMap{{"account", kEmail}, {"accountType", 4}}});
    VLInputView* form = open();
    box().sendVerifyCode(QStringLiteral("validate-ok"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->time() > 0; }));
    ASSERT_FALSE(deliveredCode(kEmail).isEmpty());
    form->secondNormalField()->setText(deliveredCode(kEmail));

    // What stood when the guest's sign-in reached the service. The guest is unknown there, so the
    // device's guest session signs it in.
    int guestLogins = 0;
    bool stoppedFirst = false;
    int headsFirst = -1;
    const QString guest = vm().touristAccount();
    // Only the first sign-in of the guest account records the state. Every sign-in is refused with
    // -3, so each attempt is answered the same way. The handler captures this test's locals by
    // reference.
    service->route(ApiPathTable::kUserLogin, [&](const devservice::Request& request) {
        if (request.param("account").toString() == guest && guestLogins++ == 0) {
            stoppedFirst = stopIssued();
            headsFirst = userHeads;
        }
        return devservice::Reply::error(-3, QStringLiteral("账号不存在"));
    });
    const qint32 userId = vm().user()->userId;
    userHeads = 0;
    cache().setAuthorityInfo(QVariantMap{{"lineAuth", "held"}});
    accounttest::click(form->clickButton());
    ASSERT_TRUE(testsupport::waitUntil([] { return VLDelSuccessPopBox::shareInstance().window()->isVisible(); }));
    // Marked down, the line authority gone and the result shown, none of it waiting on the tunnel.
    EXPECT_FALSE(StatusViewModel::sharedBaseViewModel().vpnOpened());
    EXPECT_TRUE(cache().getAuthorityInfo().isEmpty());
    QWidget* result = VLDelSuccessPopBox::shareInstance().bgView();
    EXPECT_EQ(result->findChild<VLCustomLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("删除成功"));
    EXPECT_EQ(result->findChild<VLCustomLabel*>(QStringLiteral("textLabel"))->text(), QStringLiteral("Velmo账号已经删除成功"));

    ASSERT_TRUE(testsupport::waitUntil([&] { return vm().user() && vm().user()->userId != userId && userHeads > 0; }));
    EXPECT_TRUE(vm().user()->isTourist);
    // A single guest sign-in, the stop already issued, and no head update yet together show the
    // order: the tunnel stop is issued first, then the guest signs in, then the user changes.
    EXPECT_EQ(guestLogins, 1);
    EXPECT_TRUE(stoppedFirst) << "the guest signed in while the tunnel was still asked to run";
    EXPECT_EQ(headsFirst, 0);
    // Exactly one stop recorded by the double, together with the status the tunnel reports once it
    // is down.
    EXPECT_TRUE(testsupport::waitUntil([&] { return stopsSeen() == 1 && statusNow() == 3024; }));
    // The recorder holds this test's locals: the service's own sign-in again for anything later.
    devservice::registerAccountRoutes(*service);
}

}  // namespace
