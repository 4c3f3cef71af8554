/*
 * Installs a Qt message handler that captures lines from the library's log category, together with
 * whether each was written on the main thread, and checks WICLog output through it. The checks
 * cover logging being off by default, the format specifiers, masking of secret parameter values at
 * any depth, and the request lines WICNetworkPackRequest writes on success and on failure. The
 * fixture sets the globals before installing the handler and clears them after restoring the
 * previous one.
 */
#include "core/net/WICNetworkPackRequest.h"
#include "devservice/DevService.h"
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Globals because a Qt message handler is a plain function and has no context to capture; both
// point into the live fixture, or are null.
QStringList* g_lines = nullptr;
QList<bool>* g_onMain = nullptr;  // per line: written on the main thread

void capture(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    // Lines from other categories, and any line arriving while no fixture is active, are ignored.
    if (g_lines && context.category && QByteArray(context.category) == "velmo.wic") {
        g_lines->append(text);
        g_onMain->append(platform::isMainThread());
    }
}

// Captures the log lines written while it lives and restores the switch afterwards.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines = &lines;
        g_onMain = &onMain;
        previous = qInstallMessageHandler(capture);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        g_lines = nullptr;
        g_onMain = nullptr;
        // Turns logging off again so that one test's switch does not carry into the next.
        WICConfig::logEnable(false);
    }
    QStringList lines;
    QList<bool> onMain;
    QtMessageHandler previous = nullptr;
};

TEST_F(LogCapture, OffByDefaultAndSilentWithoutAFormat)
{
    EXPECT_FALSE(WICSetting::shareSetting().logEnable());
    EXPECT_TRUE(WICSetting::shareSetting().isDebug());
    // Logging is off, so nothing is written.
    WICLog::logformat("line %@", QString("x"));
    EXPECT_TRUE(lines.isEmpty());
    WICConfig::logEnable(true);
    // A null format writes nothing even with logging on.
    WICLog::logformat(nullptr);
    EXPECT_TRUE(lines.isEmpty());
    // %@ takes the QString, %ld the long long, %d the int and %% a literal percent; %s has no
    // argument left and prints nothing, giving "line x 42 7% ".
    WICLog::logformat("line %@ %ld %d%% %s", QString("x"), qlonglong(42), 7);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "line x 42 7% ");
}

TEST_F(LogCapture, SecretValuesAreMaskedAtAnyDepth)
{
    WICConfig::logEnable(true);
    const QVariantMap params{{"password", "p-secret"},
                             {"newPassword", "np-secret"},
                             {"pwd", "pwd-secret"},
                             {"phonePwd", "pp-secret"},
                             {"token", "t-secret"},
                             {"smsCode", "123987"},
                             {"verifyCode", "v-secret"},
                             {"user", QVariantMap{{"authKey", "ak-secret"}, {"name", "visible-name"}}},
                             {"list", QVariantList{QVariantMap{{"token", "t2-secret"}}}}};
    WICLog::logformat("params:%@", params);
    ASSERT_EQ(lines.size(), 1);
    for (const char* secret : {"p-secret", "np-secret", "pwd-secret", "pp-secret", "t-secret", "123987", "v-secret",
                               "ak-secret", "t2-secret"})
        EXPECT_FALSE(lines[0].contains(secret)) << secret;
    EXPECT_TRUE(lines[0].contains("visible-name"));
    // Key names survive, and only their values are replaced by the mask.
    EXPECT_TRUE(lines[0].contains("\"token\""));
    EXPECT_TRUE(lines[0].contains("******"));
}

TEST_F(LogCapture, PackRequestLogLinesAreMasked)
{
    QTemporaryDir data;
    devservice::DevService service;
    ASSERT_TRUE(service.start(0, data.path()));
    service.route("/v4/login.do", [](const devservice::Request&) {
        return devservice::Reply::ok(QVariantMap{{"token", "reply-token-secret"}, {"userId", 5}});
    });
    WICConfig::logEnable(true);
    WICNetworkPackRequest request;
    int done = 0;
    // The account value must appear unmasked while the password does not.
    request.PackPOSTUrl(QUrl(service.baseUrl() + "/v4/login.do"), {{"account", "a@b.c"}, {"password", "hunter2"}},
                        false, 5, [&](auto&&...) { ++done; }, [&](auto&&...) { ++done; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done > 0; }));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("\nrequestSuccess\nrequestUrl:" + service.baseUrl() + "/v4/login.do\n"));
    EXPECT_TRUE(lines[0].contains("HTTPStatus:200\n"));
    EXPECT_TRUE(lines[0].contains("a@b.c"));
    EXPECT_FALSE(lines[0].contains("hunter2"));
    EXPECT_FALSE(lines[0].contains("reply-token-secret"));
    // The reply is unpacked off the main thread, and its line is written there.
    EXPECT_FALSE(onMain.value(0, true));

    // The failure line masks the parameters too.
    lines.clear();
    done = 0;
    // A port that was just closed, so the second request is refused and takes the failure path.
    const quint16 closed = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    request.PackPOSTUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closed)), {{"token", "tok-secret"}}, false, 5,
                        [&](auto&&...) { ++done; }, [&](auto&&...) { ++done; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done > 0; }));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("requestFailure\nrequestUrl:"));
    EXPECT_FALSE(lines[0].contains("tok-secret"));
}

}  // namespace
