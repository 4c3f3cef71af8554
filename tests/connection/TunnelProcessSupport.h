#pragma once
// What the tests that drive the tunnel library over the scripted extension double share: the
// library's store set up as on a first run with the tunnel named after the extension, and at the
// end an extension process that still runs stopped and the library's own delegate put back.
#include "ConnectionEnvironment.h"

#include "VIZAZA/INEPreference.h"
#include "VIZAZA/VIZAZA.h"
#include "connection/SystemExtensionManager.h"
#include "platform/Settings.h"
#include "platform/netext/Tunnel.h"
#include "platform/sysext/SystemExtensions.h"
#include "support/TunnelDoubleFixture.h"

#include <QFile>
#include <csignal>

namespace connectiontest {

inline void setUpTunnelLibrary(VIZAZA& facade)
{
    INEKeyValueDao().createTable();
    INEPreference::sharedINEPreference().applyFirstRunDefaults();
    facade.setVPNName("Velmo", SystemExtensionManager::kTunnelExtensionIdentifier, true, kAppGroup);
}

// A test may end while the tunnel still runs: its process is killed rather than left to the next.
inline void stopTunnel(VIZAZA& facade)
{
    if (auto manager = facade.vpn_controller().targetManager()) {
        platform::netext::TunnelConnection* c = manager->connection();
        if (c->status() != platform::netext::VpnStatus::Disconnected
            && c->status() != platform::netext::VpnStatus::Invalid) {
            if (const qint64 pid = c->processId())
                ::kill(pid_t(pid), SIGKILL);
            testsupport::waitUntil([&] { return c->status() == platform::netext::VpnStatus::Disconnected; });
        }
    }
    facade.setIneDelegate(nullptr);
    facade.vpn_controller().setIneDelegate(&facade);
}

// The tunnel library over the double, behind the real extension activation and its listing tool
// with an empty registry. A test's TearDown runs stopTunnel first and this TearDown last.
class ExtensionProcessFixture : public testsupport::TunnelDoubleFixture {
protected:
    void SetUp() override
    {
        TunnelDoubleFixture::SetUp();
        QFile::remove(platform::sysext::registry::filePath());
        platform::settings::setOverride(platform::settings::Key::ExtensionListTool, QStringLiteral(VELMO_EXTENSIONCTL));
        setUpTunnelLibrary(facade);
    }
    void TearDown() override
    {
        platform::settings::setOverride(platform::settings::Key::ExtensionListTool, QVariant());
        QFile::remove(platform::sysext::registry::filePath());
        TunnelDoubleFixture::TearDown();
    }

    VIZAZA& facade = VIZAZA::sharedVIZAZA();
};

}  // namespace connectiontest
