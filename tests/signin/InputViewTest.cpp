/*
 * Tests the sign-in form for each of its types, each built 400 by 400 in a test window. The tests
 * check which characters each field keeps, which fields and links each type makes, their geometry
 * and painted colours, and placeholder font sizes. They also check the blocks the controls run,
 * the link router, the error line, and how the remembered-login record fills the rows and changes
 * when the remember box is toggled. The store is reset around each test, so nothing is remembered
 * at the start.
 */
#include "SigninEnvironment.h"
#include "UiTestSupport.h"
#include "signin/VLInputView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"

#include <QTest>
#include <algorithm>
#include <memory>

using signintest::cache;
using signintest::status;

namespace {

// The form's background and accent colours, compared with near() against painted pixels.
const QColor kBackground(15, 19, 31);
const QColor kAccent(0, 217, 173);

class InputViewTest : public ::testing::Test {
protected:
    void SetUp() override { signintest::resetStore(); }
    void TearDown() override
    {
        form.reset();
        signintest::resetStore();
    }

    // A form of the type as the sign-in window's 400-wide pages hold it.
    VLInputView* make(int type, const QStringList& placeholders = {})
    {
        // reset deletes the previous form after the new one is made, so only the latest form stays
        // in the window.
        form.reset(new VLInputView(type, placeholders, QStringLiteral("登录"), false, &window.widget));
        form->setGeometry(0, 0, 400, 400);
        form->show();
        return form.get();
    }

    // Clicks the centre of the widget.
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2)); }

    uitest::Window window{QSize(400, 400)};
    std::unique_ptr<VLInputView> form;
};

// Picks the row a case types into: the first row, the code row from secondNormalField, or the
// third row.
enum class Field { Row1, Code, Row3 };

struct FilterCase {
    int type;
    Field field;
    QString typed;
    QString kept;
};

TEST_F(InputViewTest, FilterKeepsWhatStandsBeforeTheFirstRefusedCharacter)
{
    // Each case keeps the text before the first refused character. Types 6 and 4 keep digits only,
    // and so do the code rows. Type 7 keeps dots and @. In type 1, a trailing space is dropped
    // while an inner one stays.
    const FilterCase cases[] = {
        {6, Field::Row1, "12a34", "12"},
        {4, Field::Row1, "138-0", "138"},
        {1, Field::Row1, QString::fromUtf8("ab\u4E01cd"), "ab"},
        {1, Field::Row1, QString::fromUtf8("a\u4E00b\u9FFFc"), QString::fromUtf8("a\u4E00b\u9FFFc")},
        {1, Field::Row1, QString::fromUtf8("x\u9FFEy"), "x"},
        {1, Field::Row1, "abc ", "abc"},
        {1, Field::Row1, "a b", "a b"},
        {7, Field::Row1, "a.b@c", "a.b@c"},
        {7, Field::Code, "1a", "1"},
        {5, Field::Code, "1234 ", "1234"},
        {8, Field::Code, "9x9", "9"},
        {3, Field::Row3, QString::fromUtf8("pw\u4E01x"), "pw"},
        {3, Field::Row1, "Ab1!", "Ab1!"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("type %1, typed %2").arg(c.type).arg(c.typed).toStdString());
        VLInputView* f = make(c.type);
        QLineEdit* field = c.field == Field::Row1 ? static_cast<QLineEdit*>(f->firstField())
                           : c.field == Field::Code ? static_cast<QLineEdit*>(f->secondNormalField())
                                                    : static_cast<QLineEdit*>(f->thiredField());
        ASSERT_NE(field, nullptr);
        field->insert(c.typed);  // a paste: one edit with the whole text
        EXPECT_EQ(field->text(), c.kept);
    }
}

TEST_F(InputViewTest, TypedLetterInAPhoneFieldDisappearsAtOnce)
{
    VLInputView* f = make(6);
    // Typed one key at a time, the letter and the trailing space are refused as they come, which
    // leaves 135.
    QTest::keyClicks(f->firstField(), "13a5 ");
    EXPECT_EQ(f->firstStr(), "135");
}

TEST_F(InputViewTest, FieldsOfEachTypeAndTheirSecrecy)
{
    VLInputView* f = make(3);
    EXPECT_EQ(f->firstField()->echoMode(), QLineEdit::Normal);  // the current password shows
    EXPECT_EQ(f->secondField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f->thiredField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f->secondNormalField(), nullptr);

    // Type 7 has a plain code row and the e-mail countdown label. Placeholders are taken by
    // position: the second goes to the code row and the fourth to the fourth row.
    f = make(7, {"a", "b", "c", "d"});
    EXPECT_EQ(f->secondField(), nullptr);
    ASSERT_NE(f->secondNormalField(), nullptr);
    EXPECT_NE(f->emailTimeLabel(), nullptr);
    EXPECT_EQ(f->timeLabel(), nullptr);
    EXPECT_EQ(f->areaCodeView(), nullptr);
    EXPECT_EQ(f->fourField()->placeholderText(), "d");
    EXPECT_EQ(f->secondNormalField()->placeholderText(), "b");

    f = make(8, {"only one"});
    EXPECT_NE(f->timeLabel(), nullptr);
    EXPECT_NE(f->areaCodeView(), nullptr);
    EXPECT_TRUE(f->firstField()->placeholderText().isEmpty());  // fewer than two: none
    EXPECT_EQ(f->areaCodeLabel()->text(), "+86");
}

TEST_F(InputViewTest, StoredCallingCodeShowsInTheBox)
{
    // The saved prefix is shown after a plus sign.
    cache().saveNationPrefixCode(QStringLiteral("852"));
    EXPECT_EQ(make(4)->areaCodeLabel()->text(), "+852");
}

TEST_F(InputViewTest, GeometryAndColoursOfTheParts)
{
    VLInputView* f = make(5);
    // Rows are 310 wide from x 45, 54 high and 16 apart, so their tops are 0, 70 and 140. The
    // button sits 50 below the third row's bottom, at 244.
    EXPECT_EQ(f->firstView()->geometry(), QRect(45, 0, 310, 54));
    EXPECT_EQ(f->secondView()->geometry(), QRect(45, 70, 310, 54));
    EXPECT_EQ(f->thiredView()->geometry(), QRect(45, 140, 310, 54));
    EXPECT_EQ(f->clickButton()->geometry(), QRect(45, 194 + 50, 310, 48));
    EXPECT_EQ(f->areaCodeView()->width(), 89);
    EXPECT_EQ(f->areaCodeView()->geometry().right() + 1, 310 - 220);  // covers the row's left 90
    EXPECT_EQ(f->firstField()->x(), 90 + 20);
    // The countdown label stands 20 in from the row's right end: 310 - 20 - 90 = 200.
    EXPECT_EQ(f->timeLabel()->geometry(), QRect(310 - 20 - 90, 16, 90, 22));

    const QImage shot = uitest::shot(f);
    EXPECT_TRUE(uitest::near(shot.pixelColor(20, 27), kBackground));
    // Inside a row the paint is white at 0.1 laid over the background.
    EXPECT_TRUE(uitest::near(shot.pixelColor(45 + 150, 75), uitest::over(ui::white(0.1), kBackground)));
    EXPECT_TRUE(uitest::near(shot.pixelColor(45 + 150, 124 + 8), kBackground));  // the 16 between rows
    // Just below 244 is the accent button; 3 above it is the background.
    EXPECT_TRUE(uitest::near(shot.pixelColor(50, 244 + 5), kAccent));
    EXPECT_TRUE(uitest::near(shot.pixelColor(50, 244 - 3), kBackground));

    f = make(3);
    EXPECT_EQ(f->errorMsgLabel()->geometry(), QRect(45, 194 + 10, 400 - 45 - 39, 20));
    EXPECT_EQ(f->clickButton()->geometry(), QRect(45, 194 + 38, 310, 44));

    f = make(1);
    EXPECT_EQ(f->clickButton()->geometry(), QRect(45, 124 + 66, 310, 48));
    EXPECT_EQ(f->errorMsgLabel()->geometry().top(), 124 + 40);
    EXPECT_EQ(f->remeberPot()->geometry(), QRect(45, 124 + 18, 14, 14));
    // Links end 3 past the rows' right end, at 358.
    EXPECT_EQ(f->forgetBtn()->geometry().right() + 1, 355 + 3);

    f = make(7, {"a", "b", "c", "d"});
    EXPECT_EQ(f->clickButton()->geometry(), QRect(45, 264 + 37, 310, 48));
    EXPECT_EQ(f->errorMsgLabel()->geometry().top(), 264 + 15);

    f = make(6);
    // Type 6's login link is 100 wide with its right edge at 358, 10 under the button that ends at
    // 238.
    EXPECT_EQ(f->loginBtn()->geometry(), QRect(355 + 3 - 100, 190 + 48 + 10, 100, 18));
}

// The string tables' titles may be longer than a link's place: the link keeps its right edge and
// widens to the left rather than cut the title.
TEST_F(InputViewTest, LinksShowTheirWholeTitleFromTheirRightEdge)
{
    // Each case names a link getter by member pointer, with the width the link has when its title
    // fits.
    struct LinkCase {
        int type;
        VLCustomButton* (VLInputView::*link)() const;
        int width;  // the place it has when the title fits
    };
    const LinkCase cases[] = {{1, &VLInputView::forgetBtn, 70},
                              {4, &VLInputView::forgetBtn, 70},
                              {4, &VLInputView::verifyBtn, 70},
                              {6, &VLInputView::loginBtn, 100}};
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.type);
        VLCustomButton* link = (make(c.type)->*c.link)();
        ASSERT_NE(link, nullptr);
        const QRect title = link->titleLabel()->geometry();
        EXPECT_EQ(link->geometry().right() + 1, 355 + 3);
        EXPECT_EQ(link->width(), std::max(c.width, title.width() + 2));  // the kit keeps 2 at the right
        EXPECT_GE(title.left(), 0) << link->titleLabel()->text().toStdString();
        EXPECT_LE(title.right(), link->width() - 1);
    }
    // The remember-me label and the forgot-password link stay apart.
    VLInputView* f = make(1);
    // The label's right edge must stay left of the link's left edge.
    EXPECT_LT(f->remeberLabel()->geometry().right(), f->forgetBtn()->geometry().left());
}

// Typed text has the field's size; the placeholder is always 13, as in the password rows.
TEST_F(InputViewTest, PlaceholdersAreThirteenWhateverTheFieldsTextSize)
{
    // Each case picks a field through a lambda, with the pixel size its typed text should have.
    // The empty field shows 13 both before any input and after clear.
    struct FontCase {
        int type;
        QLineEdit* (*field)(VLInputView*);
        int typedSize;
    };
    const FontCase cases[] = {
        {1, [](VLInputView* f) -> QLineEdit* { return f->firstField(); }, 14},
        {3, [](VLInputView* f) -> QLineEdit* { return f->firstField(); }, 14},
        {6, [](VLInputView* f) -> QLineEdit* { return f->secondNormalField(); }, 14},
        {1, [](VLInputView* f) -> QLineEdit* { return f->secondField(); }, 13},
    };
    for (const FontCase& c : cases) {
        SCOPED_TRACE(c.type);
        QLineEdit* field = c.field(make(c.type, {"a", "b", "c", "d"}));
        EXPECT_EQ(field->font().pixelSize(), 13);
        field->insert("12");
        EXPECT_EQ(field->font().pixelSize(), c.typedSize);
        field->clear();
        EXPECT_EQ(field->font().pixelSize(), 13);
    }
}

TEST_F(InputViewTest, ControlsRunTheirBlocks)
{
    VLInputView* f = make(4);
    QStringList runs;
    f->setBtnClick([&] { runs << "btn"; });
    f->setForgetClick([&] { runs << "forget"; });
    f->setAreaClick([&] { runs << "area"; });
    f->setVerifyBtnClick([&] { runs << "verify"; });
    click(f->clickButton());
    click(f->forgetBtn());
    click(f->areaCodeLabel());  // a click anywhere on the box
    click(f->verifyBtn());
    EXPECT_EQ(runs, (QStringList{"btn", "forget", "area", "verify"}));

    f = make(6);
    int phoneLogin = 0;
    f->setPhoneLoginBtnClick([&] { ++phoneLogin; });
    click(f->loginBtn());
    EXPECT_EQ(phoneLogin, 1);
    click(f->clickButton());  // no block set: nothing happens
}

TEST_F(InputViewTest, PrivacyAndTermsGoThroughTheLinkRouter)
{
    QStringList routed;
    // The hook records each URL it receives, so the test sees the fixed addresses the two links
    // route.
    CoreHooks::shared().skipInAppWithUrl = [&](const QString& url) { routed << url; };
    VLInputView* f = make(2);
    click(f->privacyBtn());
    click(f->serviceBtn());
    EXPECT_EQ(routed, (QStringList{"https://www.velmo.example/privacypolicy.html",
                                   "https://www.velmo.example/termsofservices.html"}));
}

TEST_F(InputViewTest, ErrorLineShowsRecordsAndEmptiesOnAnyEdit)
{
    signintest::Analytics analytics;
    VLInputView* f = make(5);
    // An empty message is not recorded. The analytics record gets only the real message, under
    // AlertWords.
    f->showErrorMsg(QString());
    f->showErrorMsg(QStringLiteral("验证码错误"));
    EXPECT_EQ(f->errorMsgLabel()->text(), "验证码错误");
    // Any edit to any row empties the error line.
    f->thiredField()->insert("x");
    EXPECT_TRUE(f->errorMsgLabel()->text().isEmpty());
    EXPECT_EQ(analytics.messages("AlertWords"), QStringList{"验证码错误"});
}

TEST_F(InputViewTest, FirstFormBeforeAnythingRememberedHasTheBoxOnAndEmptyRows)
{
    // With nothing remembered, building the form saves a record with selectPot set to true, and
    // the box shows checked.
    VLInputView* f = make(4);
    EXPECT_EQ(f->remeberPot()->imageName(), "login_check_img");
    EXPECT_TRUE(f->firstStr().isEmpty());
    EXPECT_TRUE(f->secondStr().isEmpty());
    EXPECT_TRUE(cache().getRemeberLoginDic().value_or(QVariantMap()).value("selectPot").toBool());
}

TEST_F(InputViewTest, RememberedAccountsFillTheRows)
{
    struct Case {
        int type;
        bool remember;
        QString first, second, box;
    };
    // Type 4 fills the phone and its password, and type 1 fills the e-mail and its password. When
    // unticked, only the account is filled. Type 6 has no box and never fills a password. The
    // phone is stored with its "86-" prefix and shown without it.
    const Case cases[] = {
        {4, true, "13800138000", "phone-secret", "login_check_img"},
        {4, false, "13800138000", "", "login_uncheck_img"},
        {1, true, "a@b.cn", "mail-secret", "login_check_img"},
        {1, false, "a@b.cn", "", "login_uncheck_img"},
        {6, true, "13800138000", "", ""},
        {6, false, "13800138000", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        status().setLoginDic(QVariantMap{{"selectPot", c.remember},
                                         {"email", "a@b.cn"},
                                         {"pwd", "mail-secret"},
                                         {"phone", "86-13800138000"},
                                         {"phonePwd", "phone-secret"}});
        VLInputView* f = make(c.type);
        EXPECT_EQ(f->firstStr(), c.first);
        EXPECT_EQ(f->secondStr(), c.second);
        EXPECT_EQ(f->remeberPot() ? f->remeberPot()->imageName() : QString(), c.box);
    }
}

TEST_F(InputViewTest, UntickingForgetsThePasswordsAndKeepsTheAccounts)
{
    status().setLoginDic(QVariantMap{{"selectPot", true},
                                     {"email", "a@b.cn"},
                                     {"pwd", "mail-secret"},
                                     {"phone", "86-13800138000"},
                                     {"phonePwd", "phone-secret"}});
    VLInputView* f = make(4);
    // Unticking saves selectPot as false and empties both passwords while keeping both accounts.
    // The toggled box then uses the "check" and "checked" images, not the "login_" ones it had
    // when built.
    click(f->remeberPot());
    const QVariantMap stored = cache().getRemeberLoginDic().value_or(QVariantMap());
    EXPECT_FALSE(stored.value("selectPot").toBool());
    EXPECT_EQ(stored.value("pwd"), QString());
    EXPECT_EQ(stored.value("phonePwd"), QString());
    EXPECT_EQ(stored.value("email"), "a@b.cn");
    EXPECT_EQ(stored.value("phone"), "86-13800138000");
    EXPECT_EQ(f->remeberPot()->imageName(), "check");

    // The label toggles exactly like the box.
    click(f->remeberLabel());
    EXPECT_TRUE(cache().getRemeberLoginDic().value_or(QVariantMap()).value("selectPot").toBool());
    EXPECT_EQ(f->remeberPot()->imageName(), "checked");
}

}  // namespace
