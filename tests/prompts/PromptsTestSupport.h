/*
 * Provides a gtest fixture template, layered over any base fixture, that prepares the shared
 * prompt machinery before each test and restores it afterwards. SetUp builds the connection
 * environment and shows an 800x570 widget. It points the SkipBoxManager's main-window provider at
 * that widget, then routes URL opening, the sign-in hook and SkipViewAction notifications into the
 * public recorders opened, logins and skips. TearDown undoes this in roughly reverse order: it
 * removes the observer, drains the box queue, resets the hooks and the opener to defaults, and
 * destroys the window before the environment is torn down. Tests read results through those
 * recorders and through alerts() and alertTitles().
 */
#pragma once
// What the prompt tests stand on (over the base fixture given): the connection tests' environment (stand-in service, store,
// offline analytics library), a window of the test as the main window, and recorders for the
// browser, the sign-in window and every "SkipViewAction".
#include "ConnectionEnvironment.h"

#include "app/AppHooks.h"
#include "core/model/User.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlOpener.h"
#include "prompts/PromptsHooks.h"
#include "prompts/SkipBoxManager.h"
#include "ui/VLCustomAlert.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace promptstest {

using connectiontest::users;

template <class Base = ::testing::Test>
class PromptsFixtureOn : public Base {
protected:
    void SetUp() override
    {
        // The base runs first so that a richer base fixture is ready before the environment
        // starts; TearDown mirrors this by calling Base::TearDown last.
        Base::SetUp();
        env.setUp();
        window = std::make_unique<QWidget>();
        window->resize(800, 570);
        window->show();
        // The provider captures this, so TearDown clears it before resetting window; otherwise the
        // manager could hand out a destroyed widget.
        boxes().setMainWindowProvider([this] { return window.get(); });
        platform::setUrlOpener([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        // Counts requests for the sign-in window instead of opening one; tests compare logins
        // against 0 or 1.
        PromptsHooks::shared().showLoginPopBox = [this] { ++logins; };
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            SkipBoxManager::kSkipViewAction, nullptr, [this](const platform::Notification& n) {
                EXPECT_TRUE(n.userInfo.isEmpty()) << "the dictionary travels as the object";
                skips << n.object.toMap();
            });
    }

    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
        // Leave the queue idle for the next test.
        while (!boxes().array().isEmpty() || boxes().isCurrentShow())
            boxes().next();
        boxes().setTmpShowInView(nullptr);
        boxes().setMainWindowProvider({});
        // Assigning default-constructed hooks drops every lambda that captured this fixture or a
        // test's locals.
        PromptsHooks::shared() = PromptsHooks();
        AppHooks::shared() = AppHooks();
        platform::setUrlOpener({});
        window.reset();
        env.tearDown();
        Base::TearDown();
    }

    static SkipBoxManager& boxes() { return SkipBoxManager::sharedManager(); }

    // Builds an unsaved user with a fixed id and token; loginType is passed through, and tourist
    // selects isTourist 1 with the guest group name, or 0 with the common group.
    static std::shared_ptr<User> account(qint32 loginType, bool tourist)
    {
        auto user = std::make_shared<User>();
        user->userId = 4242;
        user->token = QStringLiteral("tk-4242");
        user->loginType = loginType;
        user->isTourist = tourist ? 1 : 0;
        user->groupName = tourist ? QStringLiteral("vandrel_guest") : QStringLiteral("vandrel_common");
        return user;
    }

    // The alerts laid over the window, oldest first.
    QList<VLCustomAlert*> alerts() const
    {
        QList<VLCustomAlert*> out;
        // Only visible direct children of the window count, so hidden alerts and anything nested
        // deeper are left out.
        for (VLCustomAlert* a : window->findChildren<VLCustomAlert*>(Qt::FindDirectChildrenOnly))
            if (a->isVisible())
                out << a;
        return out;
    }
    QStringList alertTitles() const
    {
        QStringList out;
        for (VLCustomAlert* a : alerts())
            out << a->title();
        return out;
    }

    connectiontest::ConnectionEnvironment env;
    std::unique_ptr<QWidget> window;
    QStringList opened;
    int logins = 0;
    QList<QVariantMap> skips;

private:
    // Stays 0 until SetUp registers the SkipViewAction observer; TearDown removes it first so no
    // callback can reach a half torn-down fixture.
    platform::NotificationCenter::Token m_token = 0;
};

using PromptsFixture = PromptsFixtureOn<>;

}  // namespace promptstest
