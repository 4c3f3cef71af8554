// QR-code sign-in on the test clock: the code request, its expiry, the five-second poll and the
// result, with the phone's answer played through the stand-in service's phone routes.
#include "LoginPopBoxSupport.h"

#include "platform/NotificationCenter.h"
#include "platform/Timer.h"

#include <QBuffer>
#include <functional>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace signinwintest;
using namespace std::chrono_literals;

namespace {

// The code-request route; requests(kQrcode) lists what the panel sent to it, and the last entry is
// the most recent request.
const QString kQrcode = QStringLiteral("/v4/utils/qrcode.do");
const QString kResult = QStringLiteral("/v4/user/userIdLoginResult.do");

// Builds a real 8×8 grey PNG and returns it base64-encoded, so the panel has valid image data to
// decode and tmpImg() comes out non-null.
QString pngBase64()
{
    QImage image(8, 8, QImage::Format_Grayscale8);
    image.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

class QrcodeLoginTest : public LoginPopBoxFixture {
protected:
    // The fake clock is created before the base SetUp and destroyed only after the base TearDown,
    // so it outlives everything the fixture builds.
    void SetUp() override
    {
        clock = std::make_unique<platform::FakeClock>();
        LoginPopBoxFixture::SetUp();
        // Appends each post of these two notifications to posted in the order they arrive; the
        // close tests compare that list against the expected order.
        for (const QString& name : {UserViewModel::kRefershUserHeadNotification, VLLoginPopBox::kChooseLineAdViewNotification})
            tokens << platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification& n) { posted << n.name; });
    }
    void TearDown() override
    {
        // Observers are removed before teardown goes on, so their lambdas, which capture this, are
        // never called on a fixture that is being taken apart.
        for (auto token : tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        LoginPopBoxFixture::TearDown();
        clock.reset();
    }

    // The service's answer to the code request, replaced.
    void answerCodes(int status, const QString& qrcode, qint64 expire)
    {
        // Replaces the route for later requests. Status 1 answers with the given image, the fixed
        // tag "T-1" and the expiry. Any other status answers with an error carrying that status.
        env.service.route(kQrcode, [status, qrcode, expire](const devservice::Request&) {
            if (status != 1)
                return devservice::Reply::error(status, QStringLiteral("失败"));
            return devservice::Reply::ok(QVariantMap{{"qrcode", qrcode}, {"tag", "T-1"}, {"expire", expire}});
        });
    }
    void phoneNeverAnswers()
    {
        // The result route answers every poll with error 0, so polling never reaches a result and
        // only the expiry ends it.
        env.service.route(kResult, [](const devservice::Request&) {
            return devservice::Reply::error(0, QStringLiteral("等待扫码确认"));
        });
    }
    // The phone app's side: /dev/qrcode/confirm or /dev/qrcode/refuse.
    void phone(const QString& route)
    {
        // A separate manager makes a plain GET to the service. A reply that does not finish fails
        // the assertion, and a non-200 status reports the route in the failure.
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(env.service.baseUrl() + route)));
        ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << route.toStdString();
        reply->deleteLater();
    }
    static void openShowingACode()
    {
        // An active expiry timer is the sign that a code has arrived. The failed-request test
        // waits on failText() instead.
        box().showContentView();
        box().show();
        ASSERT_TRUE(waitUntil([] { return box().isExpireTimerActive(); }));
    }
    static QString failText()
    {
        // The fail view is null when no failure is shown. A missing view or a missing label both
        // give an empty string, which the tests read as "no failure".
        QWidget* fail = box().failView();
        auto* label = fail ? fail->findChild<VLCustomLabel*>(QStringLiteral("failLabel")) : nullptr;
        return label ? label->text() : QString();
    }
    static QString resultText()
    {
        auto* label = box().scanCodeView()->findChild<VLCustomLabel*>(QStringLiteral("resultLabel"));
        return label ? label->text() : QString();
    }

    std::unique_ptr<platform::FakeClock> clock;
    QList<platform::NotificationCenter::Token> tokens;
    QStringList posted;
};

TEST_F(QrcodeLoginTest, RequestCarriesTheWebPageAndTheDeviceDataAndShowsTheImage)
{
    openShowingACode();
    const QVariantMap asked = requests(kQrcode).constLast();
    EXPECT_EQ(asked.value("source").toString(), "https://www.velmo.example/act/qrcodelogin.html?tag=${tag}");
    const QString data = asked.value("data").toString();
    EXPECT_TRUE(data.contains('\n')) << "pretty-printed";
    EXPECT_EQ(WICDictJsonMapper::jsonStringToDict(data).value_or(QVariantMap()).size(), 20);
    EXPECT_FALSE(box().tmpImg().isNull());
    EXPECT_FALSE(box().imgMaskView()->isVisible());
    EXPECT_FALSE(box().refreshAnimationView()->isVisible()) << "the loading animation leaves with the mask";
    EXPECT_TRUE(box().isQueryResultsTimerActive());
    EXPECT_FALSE(cache().getTag().value_or(QString()).isEmpty());
}

TEST_F(QrcodeLoginTest, CodeExpiresAfterItsWholeSecondsAndIsPolledEveryFiveSeconds)
{
    struct Case {
        qint64 expire;
        std::chrono::milliseconds lifetime;
    };
    phoneNeverAnswers();
    // Worked expiries: 120000 ms gives a lifetime of 120 s, and 1999 ms gives only 1 s, because
    // the lifetime counts whole seconds. Each case answers codes afresh and reopens the panel.
    for (const Case& c : {Case{120000, 120s}, Case{1999, 1s}}) {
        SCOPED_TRACE(c.expire);
        // The base64 is wrapped in '~' and '*'. The image still decodes, so these characters are
        // skipped.
        answerCodes(1, QStringLiteral("~") + pngBase64() + QStringLiteral("*"), c.expire);  // stray characters skipped
        openShowingACode();
        EXPECT_FALSE(box().tmpImg().isNull());
        const qsizetype polls = requests(kResult).size();
        clock->advance(c.lifetime - 1ms);
        // Polls expected in the span just short of expiry: 119999 ms / 5 s gives 23 for the first
        // case, and 999 ms / 5 s gives 0 for the second, so a one-second code is never polled.
        const qsizetype expected = polls + (c.lifetime - 1ms) / 5s;
        ASSERT_TRUE(waitUntil([&] { return requests(kResult).size() == expected; }));
        for (const QVariantMap& poll : requests(kResult).mid(polls))
            EXPECT_EQ(poll.value("tag").toString(), "T-1") << "the poll asks with the cached tag";
        EXPECT_TRUE(failText().isEmpty());
        EXPECT_TRUE(box().isExpireTimerActive());
        // This final millisecond reaches the full lifetime, which shows the expired text and stops
        // both the expiry and poll timers.
        clock->advance(1ms);
        EXPECT_EQ(failText(), "二维码已失效");
        EXPECT_FALSE(box().isExpireTimerActive());
        EXPECT_FALSE(box().isQueryResultsTimerActive());
    }
}

TEST_F(QrcodeLoginTest, ConfirmationOnThePhoneSignsInAndClosesTheWindowThreeSecondsLater)
{
    // The account is written into the service's data directory. addAccount returns its id, and 0
    // means it was not added.
    const qint32 userId = devservice::addAccount(env.data.path(), "qr@velmo.com", "secret1");
    ASSERT_NE(userId, 0);
    openShowingACode();
    // Confirms through the phone route using the tag the panel cached, so the next poll finds the
    // confirmation.
    phone("/dev/qrcode/confirm?tag=" + cache().getTag().value_or(QString()) + "&account=qr@velmo.com");

    // One five-second advance fires the first poll, which brings the confirmed result.
    clock->advance(5s);
    ASSERT_TRUE(waitUntil([] { return resultText() == "登录成功"; }));
    ASSERT_TRUE(users().isLogin());
    EXPECT_EQ(users().user()->userId, userId);
    EXPECT_FALSE(box().isQueryResultsTimerActive());
    EXPECT_FALSE(box().isExpireTimerActive());
    // After this clear, the comparison at the end sees only what the close posts three seconds
    // later.
    posted.clear();  // the account service announces the new user itself
    clock->advance(3s);
    EXPECT_FALSE(box().window()->isVisible());
    EXPECT_EQ(posted, (QStringList{UserViewModel::kRefershUserHeadNotification, VLLoginPopBox::kChooseLineAdViewNotification}));
}

TEST_F(QrcodeLoginTest, RefusalShowsTheFailureAndStillClosesTheWindowThreeSecondsLater)
{
    openShowingACode();
    phone("/dev/qrcode/refuse?tag=" + cache().getTag().value_or(QString()));
    clock->advance(5s);
    ASSERT_TRUE(waitUntil([] { return resultText() == "登录失败"; }));
    EXPECT_FALSE(box().isQueryResultsTimerActive());
    // With the panel's timers stopped, the close must still arrive on time: 2999 ms keeps the
    // window open, and the next 1 ms hides it and posts both notifications.
    box().clearTimer();  // the pending close is not a timer of the panel
    clock->advance(2999ms);
    EXPECT_TRUE(box().window()->isVisible());
    EXPECT_TRUE(posted.isEmpty());
    clock->advance(1ms);
    EXPECT_FALSE(box().window()->isVisible());
    EXPECT_EQ(posted, (QStringList{UserViewModel::kRefershUserHeadNotification, VLLoginPopBox::kChooseLineAdViewNotification}));
}

TEST_F(QrcodeLoginTest, FailedRequestOffersARefreshThatStartsAgain)
{
    phoneNeverAnswers();
    // Status -1 makes the code request fail. The panel then shows the network failure text and
    // starts no polling.
    answerCodes(-1, QString(), 0);
    box().showContentView();
    box().show();
    ASSERT_TRUE(waitUntil([] { return !failText().isEmpty(); }));
    EXPECT_EQ(failText(), "当前网络质量不好请检测网络设置");
    EXPECT_FALSE(box().isQueryResultsTimerActive());

    // The route is replaced before the refresh is pressed, so the retry succeeds. It removes the
    // fail view and restarts both timers.
    answerCodes(1, pngBase64(), 120000);
    auto* refresh = box().failView()->findChild<VLCustomButton*>(QStringLiteral("refreshButton"));
    ASSERT_NE(refresh, nullptr);
    press(refresh);
    ASSERT_TRUE(waitUntil([] { return box().isExpireTimerActive(); }));
    EXPECT_TRUE(box().isQueryResultsTimerActive());
    EXPECT_EQ(box().failView(), nullptr);
    EXPECT_FALSE(box().tmpImg().isNull());
}

TEST_F(QrcodeLoginTest, PendingCloseOfAResultAlsoClosesAWindowOpenedAgainMeanwhile)
{
    openShowingACode();
    phone("/dev/qrcode/refuse?tag=" + cache().getTag().value_or(QString()));
    clock->advance(5s);
    ASSERT_TRUE(waitUntil([] { return resultText() == "登录失败"; }));
    // One second after the result, the window is reopened. Two more seconds complete the close
    // scheduled at the result, which hides the reopened window while the new code's poll timer
    // keeps running.
    clock->advance(1s);
    openShowingACode();  // a new code, new timers
    EXPECT_TRUE(resultText().isEmpty());
    clock->advance(2s);
    EXPECT_FALSE(box().window()->isVisible());
    EXPECT_EQ(posted, (QStringList{UserViewModel::kRefershUserHeadNotification, VLLoginPopBox::kChooseLineAdViewNotification}));
    EXPECT_TRUE(box().isQueryResultsTimerActive()) << "the new code is still polled";
}

}  // namespace

// What the panel shows in each state: every picture has its artwork and every text fits its label.
TEST_F(QrcodeLoginTest, EachStateShowsItsPicturesAndWholeTexts)
{
    // Each case's enter switches the state in place on the same open window, in array order.
    // Nothing resets the panel between cases.
    openShowingACode();
    const auto shownPictures = [] {
        QStringList missing;
        int shown = 0;
        // Counts visible image views that carry an artwork name and sit left of x=400 in bgView
        // coordinates. missing collects the names whose image did not load.
        for (ui::ImageView* view : box().bgView()->findChildren<ui::ImageView*>()) {
            // Named artwork of the left half only: the QR frame shows the decoded code.
            if (!view->isVisible() || view->imageName().isEmpty() || view->mapTo(box().bgView(), QPoint()).x() >= 400)
                continue;
            ++shown;
            if (!view->hasImage())
                missing << view->imageName();
        }
        return std::make_pair(shown, missing);
    };
    // A label fits when its preferred height fits. For wrapped text, the height needed at its
    // current width must also fit; otherwise its preferred width must fit.
    const auto fits = [](VLCustomLabel* label) {
        return label && label->sizeHint().height() <= label->height()
               && (label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                     : label->sizeHint().width() <= label->width());
    };
    struct StateCase {
        const char* name;
        std::function<void()> enter;
        // For example, the network state adds the refresh icon to the logo and guide, which gives
        // 3.
        int pictures;  // named pictures shown
    };
    const StateCase cases[] = {
        {"code", [] {}, 2},  // logo, guide
        {"network", [] { box().failureView(false); }, 3},  // and the refresh icon
        {"expired", [] { box().failureView(true); }, 3},
        {"confirmed", [] { box().showLoginResultView(true); }, 2},  // logo, result
        {"refused", [] { box().showLoginResultView(false); }, 2},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.enter();
        const auto [shown, missing] = shownPictures();
        EXPECT_EQ(shown, c.pictures);
        EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
        // Labels are checked in the fail view while it is visible, and otherwise in the scan-code
        // view.
        QWidget* holder = box().failView() && box().failView()->isVisible() ? box().failView() : box().scanCodeView();
        for (VLCustomLabel* label : holder->findChildren<VLCustomLabel*>()) {
            if (label->isVisible()) {
                EXPECT_TRUE(fits(label)) << label->text().toStdString();
            }
        }
    }
}
