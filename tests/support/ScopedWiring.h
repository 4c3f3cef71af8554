#pragma once
// The client's wiring for a scope. Hook objects are process-wide: a slot filled by one test and
// left filled is called by every later test of the binary, so the outcome of a test would hang on
// the order the tests run in. These put back every slot they saw on entry.
#include "app/AppHooks.h"
#include "connection/ConnectionHooks.h"
#include "core/CoreHooks.h"
#include "core/net/WINetworkClient.h"
#include "lines/SpeedTestHooks.h"
#include "main/AppWiring.h"
#include "platform/Settings.h"
#include "prompts/PromptsHooks.h"
#include "prompts/VLAdHooks.h"
#include "signin/SigninHooks.h"
#include "store/service/StoreHooks.h"
#include "ui/UiHooks.h"

#include <QString>
#include <QVariant>

namespace testsupport {

// Every hooks object as it was on entry, put back on leaving.
class SavedHooks {
public:
    SavedHooks()
        : m_core(CoreHooks::shared()), m_ui(ui::UiHooks::shared()), m_app(AppHooks::shared()),
          m_connection(ConnectionHooks::shared()), m_prompts(PromptsHooks::shared()), m_ads(VLAdHooks::shared()),
          m_signin(SigninHooks::shared()), m_store(StoreHooks::shared()), m_speedTest(SpeedTestHooks::shared())
    {
    }
    ~SavedHooks()
    {
        CoreHooks::shared() = m_core;
        ui::UiHooks::shared() = m_ui;
        AppHooks::shared() = m_app;
        ConnectionHooks::shared() = m_connection;
        PromptsHooks::shared() = m_prompts;
        VLAdHooks::shared() = m_ads;
        SigninHooks::shared() = m_signin;
        StoreHooks::shared() = m_store;
        SpeedTestHooks::shared() = m_speedTest;
    }
    SavedHooks(const SavedHooks&) = delete;
    SavedHooks& operator=(const SavedHooks&) = delete;

private:
    CoreHooks m_core;
    ui::UiHooks m_ui;
    AppHooks m_app;
    ConnectionHooks m_connection;
    PromptsHooks m_prompts;
    VLAdHooks m_ads;
    SigninHooks m_signin;
    StoreHooks m_store;
    SpeedTestHooks m_speedTest;
};

// Every slot filled as the client fills them at start-up; on leaving, the slots and the
// WebSocket host source are as before.
class ScopedWiring {
public:
    ScopedWiring() { velmo::installHooks(); }
    ~ScopedWiring() { WINetworkClient::setWsHostSource({}); }
    ScopedWiring(const ScopedWiring&) = delete;
    ScopedWiring& operator=(const ScopedWiring&) = delete;

private:
    SavedHooks m_saved;
};

// The services that the slots' owners ask as soon as they are built, at a closed port for the
// scope.
class NowhereHosts {
public:
    NowhereHosts()
    {
        platform::settings::setOverride(QStringLiteral("hosts/api"), QStringLiteral("http://127.0.0.1:9"));
        platform::settings::setOverride(QStringLiteral("hosts/dns"), QStringLiteral("http://127.0.0.1:9"));
    }
    ~NowhereHosts()
    {
        platform::settings::setOverride(QStringLiteral("hosts/api"), QVariant());
        platform::settings::setOverride(QStringLiteral("hosts/dns"), QVariant());
    }
    NowhereHosts(const NowhereHosts&) = delete;
    NowhereHosts& operator=(const NowhereHosts&) = delete;
};

}  // namespace testsupport
