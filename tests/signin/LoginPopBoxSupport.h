#pragma once
// What the sign-in window's tests stand on (over the base fixture given): the connection tests'
// environment (stand-in service, store, offline analytics library), a window of the test as the
// main window that boxes lay over, recorders for the account windows, the coupon check and the
// new-user reward's query, and the sign-in window opened afresh.
#include "ConnectionEnvironment.h"

#include "VIZAZA/VIZAZA.h"
#include "app/AppHooks.h"
#include "core/util/CCLanguageManager.h"
#include "devservice/AccountRoutes.h"
#include "prompts/PromptsHooks.h"
#include "prompts/SkipBoxManager.h"
#include "signin/SigninHooks.h"
#include "signin/VLInputView.h"
#include "signin/VLLoginPopBox.h"
#include "ui/LottieView.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"
#include "ui/VLLoaddingView.h"

#include <QFile>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace signinwintest {

using connectiontest::cache;
using connectiontest::status;
using connectiontest::users;
using testsupport::waitUntil;

inline VLLoginPopBox& box() { return VLLoginPopBox::shareInstance(); }

inline QString localized(const char* key)
{
    return CCLanguageManager::shareInstance().localizedStringForKey(QString::fromLatin1(key));
}

template <class Base = ::testing::Test>
class LoginPopBoxFixtureOn : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        env.setUp();
        // Sign-ins here reload no line list: no background work outlives a test.
        CoreHooks::shared() = CoreHooks();
        status().setLoginDic(std::nullopt);
        mainWindow = std::make_unique<QWidget>();
        mainWindow->resize(800, 570);
        SkipBoxManager::sharedManager().setMainWindowProvider([this] { return mainWindow.get(); });
        AppHooks& app = AppHooks::shared();
        app.queryRewardWithRewardType = [this](int type, AppHooks::RewardCompletion) { rewardQueries << type; };
        app.showNotShowedCards = [this] { ++cardChecks; };
        SigninHooks::shared().showBindPhoneView = [this] { ++bindPhones; };
        SigninHooks::shared().showFindPwdPopBox = [this] { ++findPwds; };
    }

    void TearDown() override
    {
        box().clearTimer();
        box().close();
        SkipBoxManager& boxes = SkipBoxManager::sharedManager();
        while (!boxes.array().isEmpty() || boxes.isCurrentShow())
            boxes.next();
        boxes.setMainWindowProvider({});
        VLLoaddingView::shareInstance().dismissLoading();
        AppHooks::shared() = AppHooks();
        SigninHooks::shared() = SigninHooks();
        PromptsHooks::shared() = PromptsHooks();
        if (VIZAZA::sharedVIZAZA().ineDelegate() == &box())
            VIZAZA::sharedVIZAZA().setIneDelegate(nullptr);
        mainWindow.reset();
        env.tearDown();
        Base::TearDown();
    }

    // Opens the window as the link router does.
    void open()
    {
        box().showContentView();
        box().show();
    }

    // The registration side, once the service said which tabs it offers.
    void openRegistration()
    {
        box().changePageAction();
        ASSERT_TRUE(waitUntil([] { return box().registControl() || box().phoneTitleLabel(); }));
    }

    static void press(QWidget* w) { QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2)); }
    static void type(QLineEdit* field, const QString& text)
    {
        field->clear();
        field->insert(text);
    }
    static QString errorOf(VLInputView* form) { return form->errorMsgLabel()->text(); }
    static bool loadingGone() { return VLLoaddingView::shareInstance().maskView() == nullptr; }

    // The alerts laid over the sign-in window.
    static QList<VLCustomAlert*> alerts()
    {
        QList<VLCustomAlert*> out;
        for (VLCustomAlert* a : box().window()->findChildren<VLCustomAlert*>())
            if (a->isVisible())
                out << a;
        return out;
    }

    // The parameters of each request the service took on this path, oldest first.
    QList<QVariantMap> requests(const QString& path) const
    {
        QFile log(QDir(env.data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        QList<QVariantMap> out;
        if (!log.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QVariantMap entry = json::parse(line).toMap();
            if (!line.isEmpty() && entry.value("path").toString() == path)
                out << entry.value("body").toMap();
        }
        return out;
    }
    // The API paths the service took, oldest first.
    QStringList paths() const
    {
        QFile log(QDir(env.data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        QStringList out;
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    out << json::parse(line).toMap().value("path").toString();
        return out;
    }

    void signInGuest()
    {
        connectiontest::Outcome outcome;
        users().doTouristLogin(outcome.completion());
        ASSERT_TRUE(outcome.wait());
        ASSERT_TRUE(users().isLogin());
        ASSERT_TRUE(users().user()->isTourist);
    }

    QVariantMap loginDic() const { return status().loginDic().value_or(QVariantMap()); }

    connectiontest::ConnectionEnvironment env;
    std::unique_ptr<QWidget> mainWindow;
    QList<int> rewardQueries;
    int cardChecks = 0;
    int bindPhones = 0;
    int findPwds = 0;
};

using LoginPopBoxFixture = LoginPopBoxFixtureOn<>;

}  // namespace signinwintest
