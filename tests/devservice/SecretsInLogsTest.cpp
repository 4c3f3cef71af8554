// End to end: a guest sign-in against the stand-in service and a connect through the scripted
// tunnel double, with every log switch on. No value of a sensitive setting may reach a log line.
#include "VIZAZA/Dao/INEKeyValueDao.h"
#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEPreference.h"
#include "VIZAZA/INEStringUtil.h"
#include "VIZAZA/VIZAZA.h"
#include "core/account/UserViewModel.h"
#include "core/net/WICNetworkRequest.h"
#include "devservice/DevService.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"
#include "support/TunnelLines.h"
#include "support/TunnelDoubleFixture.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>

using testsupport::waitUntil;

namespace {

// Every message caught by keepLine. The mutex guards the list because the handler is global and
// runs on whichever thread logs.
std::mutex g_linesMutex;
QStringList g_lines;

// Stores "category: text" and drops the message type; a null category becomes empty. It does not
// call the previous handler, so nothing logged during the test is printed.
void keepLine(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard lock(g_linesMutex);
    g_lines << QStringLiteral("%1: %2").arg(QLatin1StringView(context.category ? context.category : ""), text);
}

// Keeps only the latest status or error code. The field is atomic because waitUntil reads it while
// the callbacks write it.
class StatusRecorder : public INEDelegate {
public:
    void ineVpnStatusChanged(qint32 code, const QString&) override { last = code; }
    void ineVpnStartError(qint32 code, const QString&) override { last = code; }
    std::atomic<qint32> last{0};
};

class SecretsInLogsTest : public testsupport::TunnelDoubleFixture {
protected:
    void SetUp() override
    {
        TunnelDoubleFixture::SetUp();
        {
            std::lock_guard lock(g_linesMutex);
            g_lines.clear();
        }
        // Every category of ours at debug; Qt's own stay as they are.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
        // The previous handler is kept so that TearDown can put it back.
        m_previous = qInstallMessageHandler(keepLine);
        WICSetting::shareSetting().setLogEnable(true);
        ASSERT_TRUE(service.start(0, data.path()));
        platform::settings::setOverride(platform::settings::Key::ApiHost, service.baseUrl());
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse order, with the base fixture last.
        qInstallMessageHandler(m_previous);
        WICSetting::shareSetting().setLogEnable(false);
        QLoggingCategory::setFilterRules(QString());
        platform::settings::setOverride(platform::settings::Key::ApiHost, QVariant());
        TunnelDoubleFixture::TearDown();
    }

    // Returns a copy taken under the lock, so the check can walk it while logging goes on.
    QStringList lines() const
    {
        std::lock_guard lock(g_linesMutex);
        return g_lines;
    }

    QTemporaryDir data;
    devservice::DevService service;

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_F(SecretsInLogsTest, NoSensitiveSettingInAnyLogLineOfASignInAndAConnect)
{
    UserViewModel& user = UserViewModel::sharedBaseViewModel();
    // Clearing the user first means the guest sign-in actually runs and logs.
    user.setUser(nullptr);
    int signIns = 0;
    int signInStatus = 0;
    user.doTouristLogin([&](bool, int status, const QString&) {
        ++signIns;
        signInStatus = status;
    });
    ASSERT_TRUE(waitUntil([&] { return signIns > 0; }));
    EXPECT_EQ(signInStatus, 1);

    INEKeyValueDao().createTable();
    INEPreference::sharedINEPreference().applyFirstRunDefaults();
    VIZAZA& facade = VIZAZA::sharedVIZAZA();
    StatusRecorder delegate;
    facade.setVPNName("Velmo", "cc.holvane.major.tunnel2", true, "group.cc.holvane.major.targetvpn");
    facade.setIneDelegate(&delegate);
    facade.setLog(true);
    facade.enableSDKLog(true);
    facade.connectVpn({testsupport::tobrelLine()}, "TOBREL", {3031, 3042}, "8.8.8.8", "udp", false, true, true, false, 0,
                      nullptr);
    EXPECT_TRUE(waitUntil([&] { return delegate.last == 3022; })) << "the tunnel did not report started";
    facade.disconnect();
    EXPECT_TRUE(waitUntil([&] { return delegate.last == 3024; })) << "the tunnel did not report stopped";
    facade.setIneDelegate(nullptr);

    const QStringList captured = lines();
    EXPECT_FALSE(captured.isEmpty()) << "the handler caught nothing: the check would prove nothing";
    // Each setting marked sensitive must have non-empty text, since an empty value is contained in
    // every line. It must then appear in no captured line.
    for (const platform::settings::Setting& s : platform::settings::table()) {
        if (!s.sensitive)
            continue;
        const QString value = platform::settings::text(s.id);
        ASSERT_FALSE(value.isEmpty()) << s.name;
        for (const QString& line : captured)
            EXPECT_FALSE(line.contains(value)) << s.name << " appears in: " << line.toStdString();
    }
}

}  // namespace
