// The system-extension layer: activation requests against its registry, the user's approval,
// and the listing tool that reads the registry from another process.
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/sysext/SystemExtensions.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform::sysext;
using testsupport::waitUntil;

namespace {

const QString kId = QStringLiteral("cc.holvane.major.tunnel2");

// Every report of the requests it delegates, in order, as short words.
class Recorder : public RequestDelegate {
public:
    // What the next replacement question is answered with.
    ReplacementAction answer = ReplacementAction::Replace;
    QStringList events;

    ReplacementAction actionForReplacingExtension(const ActivationRequest& r, const ExtensionEntry& existing,
                                                  const ExtensionEntry& replacement) override
    {
        // Records the identifier and the sizes of the registered build and the new one.
        events << QStringLiteral("replace? %1 %2->%3").arg(r.identifier()).arg(existing.size).arg(replacement.size);
        return answer;
    }
    void requestNeedsUserApproval(const ActivationRequest& r) override { events << "approval " + r.identifier(); }
    void requestDidFinishWithResult(const ActivationRequest&, int result) override
    {
        events << QStringLiteral("finished %1").arg(result);
    }
    void requestDidFailWithError(const ActivationRequest&, const RequestError& e) override
    {
        events << QStringLiteral("failed %1").arg(e.code);
    }

    // Submits one request and waits for its first report.
    QString activate(const QString& identifier = kId)
    {
        // Remembers how many events existed, so that only reports of this request count.
        const qsizetype before = events.size();
        ExtensionManager::shared().submitRequest(ActivationRequest::activationRequest(identifier, this));
        // A replacement question comes before the request's answer, sometimes in an earlier turn
        // of the loop: the answer is what counts.
        if (!waitUntil([&] { return events.size() > before && !events.last().startsWith(QLatin1String("replace? ")); }))
            return QStringLiteral("no report");
        return events.last();
    }
};

class SystemExtensions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The extension lives in the test home, so the registry sees a file the test controls.
        extension = QDir(home.path()).filePath("velmo-tunnel-extension");
        // 17 bytes: "#!/bin/sh\n" is 10 and "exit 0\n" is 7, the size reported later for this
        // first build.
        writeExtension("#!/bin/sh\nexit 0\n");
        // Points the layer in this process at that file.
        platform::settings::setOverride(platform::settings::Key::TunnelExtensionPath, extension);
    }
    void TearDown() override { platform::settings::setOverride(platform::settings::Key::TunnelExtensionPath, QVariant()); }

    void writeExtension(const QByteArray& bytes)
    {
        QFile f(extension);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // Owner-only read, write and execute, so the file can be run.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // What the listing tool prints for "list", and its exit code.
    std::pair<QString, int> runTool(const QStringList& arguments = {QStringLiteral("list")})
    {
        QProcess tool;
        // The tool's path comes from a compile-time macro.
        tool.start(QStringLiteral(VELMO_EXTENSIONCTL), arguments);
        // Allows up to 30 seconds for the tool to exit.
        EXPECT_TRUE(tool.waitForFinished(30000));
        return {QString::fromUtf8(tool.readAllStandardOutput()), tool.exitCode()};
    }

    testsupport::ScopedHome home;
    QString extension;
};

}  // namespace

TEST_F(SystemExtensions, ANewExtensionWaitsForTheUserAndItsRequestFinishesWhenAllowed)
{
    Recorder first;
    // A new extension is not allowed yet, so the request first reports that it needs approval.
    EXPECT_EQ(first.activate(), "approval " + kId);
    // Each line is the identifier, a tab and the bracketed state.
    EXPECT_EQ(runTool(), std::make_pair(kId + "\t[activated waiting for user]\n", 0));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(registry::filePath()).constData(), &st), 0);
    // Only the owner may read and write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the registry is the owner's alone";

    // Approving an identifier nothing asked for fails.
    EXPECT_FALSE(ExtensionManager::shared().approve(QStringLiteral("other.extension")));
    ASSERT_TRUE(ExtensionManager::shared().approve(kId));
    // Approval finishes the first recorder's waiting request with result 0.
    ASSERT_TRUE(waitUntil([&] { return first.events.size() == 2; }));
    EXPECT_EQ(first.events.last(), "finished 0");
    EXPECT_FALSE(ExtensionManager::shared().approve(kId)) << "allowed already";
    EXPECT_EQ(runTool(), std::make_pair(kId + "\t[activated enabled]\n", 0));

    // Once allowed, a later request finishes at once; other extensions keep their own state.
    Recorder later;
    // The identifier is already allowed, so no approval is asked.
    EXPECT_EQ(later.activate(), "finished 0");
    EXPECT_EQ(later.activate(QStringLiteral("other.extension")), "approval other.extension");
    EXPECT_EQ(runTool().first, kId + "\t[activated enabled]\nother.extension\t[activated waiting for user]\n");
    // Gives any late report 50 ms to arrive before checking that none did.
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(first.events.size(), 2) << "the finished request reports nothing more";
}

TEST_F(SystemExtensions, ANewerRequestSupersedesOneThatWaitsAndOnlyItFinishes)
{
    Recorder older, newer;
    EXPECT_EQ(older.activate(), "approval " + kId);
    EXPECT_EQ(newer.activate(), "approval " + kId);
    // Submitting the newer request ends the older one with a failure report right away.
    EXPECT_EQ(older.events, (QStringList{"approval " + kId, "failed 12"}));
    ASSERT_TRUE(ExtensionManager::shared().approve(kId));
    ASSERT_TRUE(waitUntil([&] { return newer.events.size() == 2; }));
    // Approval then finishes the newer request only.
    EXPECT_EQ(newer.events.last(), "finished 0");
    testsupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(older.events.size(), 2);
}

TEST_F(SystemExtensions, AnotherBuildIsReplacedOnlyWhenTheDelegateSaysSoAndKeepsTheUsersDecision)
{
    Recorder r;
    r.activate();
    ASSERT_TRUE(ExtensionManager::shared().approve(kId));
    ASSERT_TRUE(waitUntil([&] { return r.events.size() == 2; }));

    // 33 bytes: the 10-byte first line, "# a later build\n" of 16 and "exit 0\n" of 7.
    writeExtension("#!/bin/sh\n# a later build\nexit 0\n");
    r.answer = RequestDelegate::ReplacementAction::Cancel;
    // Declining the replacement fails the request.
    EXPECT_EQ(r.activate(), "failed 11");
    // The question comes just before the failure and reports 17 bytes registered against 33 on
    // disk.
    EXPECT_EQ(r.events.at(r.events.size() - 2), "replace? " + kId + " 17->33");

    r.answer = RequestDelegate::ReplacementAction::Replace;
    // The approval given earlier carries over to the new build.
    EXPECT_EQ(r.activate(), "finished 0") << "an allowed extension stays allowed in its new build";
    // The registry now records the 33-byte build.
    EXPECT_EQ(registry::entries()->value(0).size, 33);
    r.events.clear();
    EXPECT_EQ(r.activate(), "finished 0");
    // With the registered build matching the file, the only event is the finish.
    EXPECT_EQ(r.events.size(), 1) << "the same build again asks nothing";
}

TEST_F(SystemExtensions, AMissingExecutableOrADamagedRegistryFailsAndLosesNothing)
{
    Recorder r;
    // A path with no file behind it.
    platform::settings::setOverride(platform::settings::Key::TunnelExtensionPath, extension + ".missing");
    EXPECT_EQ(r.activate(), "failed 4");
    // The failure comes before anything is written: no registry file exists.
    EXPECT_FALSE(QFile::exists(registry::filePath()));
    platform::settings::setOverride(platform::settings::Key::TunnelExtensionPath, extension);

    // A registry cut off in the middle of its JSON.
    const QByteArray damaged = "{\"extensions\": [ {\"identifier\": ";
    QFile f(registry::filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged);
    f.close();
    // The damaged file makes the request and the approval fail and leaves listing() empty.
    EXPECT_EQ(r.activate(), "failed 1");
    EXPECT_FALSE(ExtensionManager::shared().approve(kId));
    EXPECT_FALSE(registry::listing());
    EXPECT_EQ(runTool(), std::make_pair(QString(), 1)) << "the tool lists nothing from a damaged registry";
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The damaged bytes are left exactly as they were.
    EXPECT_EQ(f.readAll(), damaged);
}

// What the tool allows is the build the layer sees: a request then finishes at once and asks
// nothing about replacing it.
TEST_F(SystemExtensions, TheToolAllowsTheExtensionAsTheUserWould)
{
    {
        // The tool, another process, finds the executable through the settings file.
        QSettings file(platform::paths::config() + "/settings.ini", QSettings::IniFormat);
        // The QSettings scope ends right after this, so the file is written before the tool
        // starts.
        file.setValue(QStringLiteral("tunnel/extensionPath"), extension);
    }
    // "allow" exits 0, and the listing then shows the extension enabled.
    EXPECT_EQ(runTool({QStringLiteral("allow"), kId}).second, 0);
    EXPECT_EQ(runTool(), std::make_pair(kId + "\t[activated enabled]\n", 0));
    Recorder r;
    EXPECT_EQ(r.activate(), "finished 0");
    // Only the finish is reported: no approval and no replacement question.
    EXPECT_EQ(r.events, QStringList{"finished 0"});

    QFile::remove(extension);
    // With the executable removed, allow exits with 1.
    EXPECT_EQ(runTool({QStringLiteral("allow"), kId}).second, 1) << "no executable to allow";
}

TEST_F(SystemExtensions, TheToolAnswersOnlyTheListCommand)
{
    // An empty registry lists nothing and exits 0; no arguments, or extra ones after "list", exit
    // with 2.
    EXPECT_EQ(runTool(), std::make_pair(QString(), 0)) << "nothing registered yet";
    EXPECT_EQ(runTool({}).second, 2);
    EXPECT_EQ(runTool({QStringLiteral("list"), QStringLiteral("--all")}).second, 2);
}
