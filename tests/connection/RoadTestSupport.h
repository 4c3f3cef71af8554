#pragma once
// What the connect road tests share: a tunnel that records what the road asks of it and answers
// its status queries as told, extension gates scripted by the test, a scripted pinger and timing
// agent for the automatic line choice, recorders of the hooks and notifications the road reaches,
// and a home page stand-in (the widget alerts lie over, with the connect button in it).
#include "ConnectionEnvironment.h"
#include "UiTestSupport.h"

#include "connection/AutoLineChoice.h"
#include "connection/ConnectRoad.h"
#include "connection/ConnectView.h"
#include "connection/ConnectionHooks.h"
#include "connection/PingManager.h"
#include "connection/RuleManager.h"
#include "core/account/ClientManagerViewModel.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "ui/VLCustomAlert.h"

#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace roadtest {

using namespace connectiontest;

// Until everything handed to the main queue so far, and what that handed on, has run.
inline void drainMain()
{
    for (int round = 0; round < 3; ++round) {
        bool done = false;
        platform::dispatchMain([&] { done = true; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }));
    }
}

struct ConnectCall {
    QVariantList lines;
    QString provide;
    QList<qint32> closeVpnOnCodes;
    QString dnsServer;
    QString dnsType;
    bool directFlowOnWifi = true;
    bool udpOverTcp = false;
    bool dnsOverTcp = false;
    bool smartMode = false;
    qint32 expireSeconds = 0;
    // The rule text the tunnel library was given for this connect.
    QString ruleText;
};

// Records the road's calls; status queries answer `status`, on the main queue as the library's
// answers may come later. `pass` hands every call on to another tunnel as well.
class TunnelLog {
public:
    ConnectRoad::Tunnel tunnel()
    {
        ConnectRoad::Tunnel t;
        t.connectVpn = [this](const QVariantList& lines, const QString& provide, const QList<qint32>& codes,
                              const QString& dnsServer, const QString& dnsType, bool directFlowOnWifi, bool udpOverTcp,
                              bool dnsOverTcp, bool smartMode, qint32 expireSeconds) {
            connects.append({lines, provide, codes, dnsServer, dnsType, directFlowOnWifi, udpOverTcp, dnsOverTcp, smartMode,
                             expireSeconds, LineViewModel::sharedBaseViewModel().ruleManager().ruleFileDataStr()});
            if (pass.connectVpn)
                pass.connectVpn(lines, provide, codes, dnsServer, dnsType, directFlowOnWifi, udpOverTcp, dnsOverTcp,
                                smartMode, expireSeconds);
        };
        t.disconnect = [this] {
            ++disconnects;
            if (pass.disconnect)
                pass.disconnect();
        };
        t.getVPNStatus = [this](std::function<void(qint32)> block) {
            ++statusQueries;
            if (pass.getVPNStatus) {
                pass.getVPNStatus([this, block](qint32 s) {
                    ++statusAnswers;
                    block(s);
                });
                return;
            }
            platform::dispatchMain([block, s = status] { block(s); });
        };
        t.setIneDelegate = [this](INEDelegate* delegate) {
            delegates.append(delegate);
            if (pass.setIneDelegate)
                pass.setIneDelegate(delegate);
        };
        return t;
    }

    QList<ConnectCall> connects;
    int disconnects = 0;
    int statusQueries = 0;
    // Answers of the tunnel handed on to; they may come on any thread.
    std::atomic<int> statusAnswers = 0;
    QList<INEDelegate*> delegates;
    qint32 status = ConnectRoad::kStatusStopped;
    ConnectRoad::Tunnel pass;
};

// Extension gates whose answers the test sets; each answers later on the main queue.
class ExtensionLog {
public:
    ConnectRoad::Extension extension()
    {
        ConnectRoad::Extension e;
        e.loadSystemExtension = [this](std::function<void(bool)> answer) {
            ++loads;
            platform::dispatchMain([answer, a = activated] { answer(a); });
        };
        e.checkExtensionStatus = [this](std::function<void(bool)> answer) {
            ++checks;
            platform::dispatchMain([answer, e = enabled] { answer(e); });
        };
        e.showGuide = [this] { ++guides; };
        return e;
    }

    bool activated = true;
    bool enabled = true;
    int loads = 0;
    int checks = 0;
    int guides = 0;
};

// Answers every batch by itself, each host after `seconds`; while `hold` is set it keeps the
// batches until release().
class AnsweringPinger : public LinePinger {
public:
    void pingLineArray(const LineList& lines, CompleteOnePing one, CompleteAllPing all) override
    {
        ++batches;
        auto answer = [lines, one, all, s = seconds] {
            for (const LinePtr& l : lines)
                if (one)
                    one(l, std::nullopt, 1, s);
            if (all)
                all(s * double(lines.size()));
        };
        if (hold)
            held.append(answer);
        else
            platform::dispatchMain(answer);
    }
    void release()
    {
        hold = false;
        for (const auto& answer : std::exchange(held, {}))
            answer();
    }
    int batches = 0;
    double seconds = 0.02;
    bool hold = false;
    QList<std::function<void()>> held;
};

// Answers every timing by itself with `ms` per host.
class AnsweringAgent : public LineTimingAgent {
public:
    explicit AnsweringAgent(double ms) : m_ms(ms) {}
    void setBlock(Block block) override { *m_block = std::move(block); }
    void startTasks(const LineList& lines) override
    {
        platform::dispatchMain([block = m_block, lines, ms = m_ms] {
            for (const LinePtr& l : lines)
                if (*block)
                    (*block)(FFNetworkAgent::probeUrl(l->host), QString::number(l->port), std::nullopt, ms);
        });
    }
    void cancelAll() override { *m_block = nullptr; }

private:
    std::shared_ptr<Block> m_block = std::make_shared<Block>();
    double m_ms;
};

// Links routed, bind-phone windows, rate prompts, and the notifications the road posts.
class Hooks {
public:
    void install()
    {
        CoreHooks::shared().skipInAppWithUrl = [this](const QString& url) { links.append(url); };
        CoreHooks::shared().showEvaluationGuide = [this](auto, auto, auto) { ++ratePrompts; };
        ConnectionHooks::shared().showBindPhoneView = [this] { ++bindPhoneViews; };
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
        m_tokens = {center.addObserver(ConnectRoad::kSkipViewAction, nullptr,
                                       [this](const platform::Notification& n) { skipViews.append(n.object.toMap()); }),
                    center.addObserver(ConnectRoad::kMenuNotification, nullptr,
                                       [this](const platform::Notification&) { ++menus; })};
    }
    void uninstall()
    {
        for (auto token : m_tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        ConnectionHooks::shared() = ConnectionHooks();
    }

    QStringList links;
    int ratePrompts = 0;
    int bindPhoneViews = 0;
    QList<QVariantMap> skipViews;
    int menus = 0;

private:
    QList<platform::NotificationCenter::Token> m_tokens;
};

// The home page's part: a page with the connect button, the road over the shared line view model
// with its own automatic line choice, and everything above recorded.
class RoadFixture {
public:
    void setUp(bool signIn)
    {
        env.setUp();
        // The client configuration's built-in values, as at its creation.
        ClientManagerViewModel& config = ClientManagerViewModel::sharedBaseViewModel();
        config.setClientConfig({});
        config.setClietConfigToVM();
        hooks.install();
        if (signIn)
            env.signInGuest();
        // No bundled rule files: the stored ones, or none, decide.
        rules = std::make_unique<RuleManager>(cache(), shareData());
        rules->setBundleReader([](const QString&) { return QString(); });
        vm().setRuleManager(rules.get());

        page = std::make_unique<QWidget>();
        page->resize(800, 570);
        button = new ConnectView(page.get());
        button->setGeometry(275, 120, 250, 250);
        page->show();
        choice = std::make_unique<AutoLineChoice>(
            vm(), shareData(), pinger, [] { return std::make_unique<AnsweringAgent>(40); }, [](int) { return 0; });
        makeRoad();
    }

    // Over the scripted extension gates unless others are given.
    void makeRoad(std::optional<ConnectRoad::Extension> gates = std::nullopt)
    {
        road.reset();
        road = std::make_unique<ConnectRoad>(button, page.get(), vm(), choice.get(), tunnel.tunnel(),
                                             gates ? *gates : extension.extension());
        road->setUpdateCurrentMode([this] { ++modeUpdates; });
        road->setUpdateLineNameInfo([this] { ++lineUpdates; });
    }

    void tearDown()
    {
        road.reset();
        choice.reset();
        page.reset();
        vm().setRuleManager(nullptr);
        rules.reset();
        hooks.uninstall();
        status().setVpnOpened(false);
        env.tearDown();
    }

    static LineViewModel& vm() { return LineViewModel::sharedBaseViewModel(); }

    // The titles of the alerts shown over the page, oldest first.
    QStringList alerts() const
    {
        QStringList titles;
        for (VLCustomAlert* a : page->findChildren<VLCustomAlert*>(Qt::FindDirectChildrenOnly))
            titles.append(a->title());
        return titles;
    }
    VLCustomAlert* alert(const QString& title) const
    {
        for (VLCustomAlert* a : page->findChildren<VLCustomAlert*>(Qt::FindDirectChildrenOnly))
            if (a->title() == title)
                return a;
        return nullptr;
    }
    QStringList alertWords() const
    {
        QStringList out;
        for (const QJsonObject& e : const_cast<ConnectionEnvironment&>(env).events("AlertWords"))
            out.append(e.value("msg").toString());
        return out;
    }

    // Until the attempt has ended: a connect call, or the button back in its start state.
    bool attemptEnded(qsizetype connectsBefore = 0)
    {
        return testsupport::waitUntil([&] {
            return tunnel.connects.size() > connectsBefore || (!road->isConnecting() && button->isClickable());
        });
    }

    // A line of the loaded list, by area and place.
    static LinePtr lineOf(const GroupList& groups, int group = 0, int line = 1)
    {
        const LineList lines = modelsOf<WISDServerLineInfo>(groups.value(group)->lines);
        return lines.value(line);
    }

    ConnectionEnvironment env;
    Hooks hooks;
    TunnelLog tunnel;
    ExtensionLog extension;
    AnsweringPinger pinger;
    std::unique_ptr<RuleManager> rules;
    std::unique_ptr<QWidget> page;
    ConnectView* button = nullptr;
    std::unique_ptr<AutoLineChoice> choice;
    std::unique_ptr<ConnectRoad> road;
    int modeUpdates = 0;
    int lineUpdates = 0;
};

}  // namespace roadtest
