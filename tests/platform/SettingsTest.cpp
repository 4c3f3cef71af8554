// The settings place: one precedence for every key of the table (override, environment,
// settings.ini, built in), and loud failures for keys the table does not know.
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/netext/Tunnel.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QHash>
#include <QSettings>
#include <gtest/gtest.h>

using namespace platform;
using settings::Key;
using settings::Kind;
using settings::Setting;

namespace {

// A value each source gives a key, different per source and valid for the key's kind.
QString sample(const Setting& s, const char* source)
{
    const QString tag = QLatin1StringView(source);
    switch (s.kind) {
    case Kind::Number:
        // Numbers differ per source, 101 for the environment, 202 for the file and 303 otherwise,
        // so the value read shows which source won.
        return tag == u"environment" ? "101" : tag == u"file" ? "202" : "303";
    case Kind::Flag:
        return QStringLiteral("true");  // against a built-in "false"
    case Kind::Text:
        break;
    }
    return QStringLiteral("http://%1.example/%2").arg(tag, QLatin1StringView(s.name));
}

// What a key reads as, in the form of its kind.
QString read(const Setting& s)
{
    // Each kind is read through its own accessor and turned into text, so it can be compared with
    // sample.
    switch (s.kind) {
    case Kind::Number:
        return QString::number(settings::number(s.id));
    case Kind::Flag:
        return settings::flag(s.id) ? "true" : "false";
    case Kind::Text:
        break;
    }
    return settings::text(s.id);
}

QString expectedFromEnvironment(const Setting& s, const QString& variable)
{
    // Keys without an environment suffix read the variable as given.
    if (!s.environmentSuffix)
        return variable;
    QString host = variable;
    while (host.endsWith(u'/'))
        host.chop(1);
    return host + QLatin1StringView(s.environmentSuffix);
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saves and unsets every variable the table names, once each even when several keys share
        // one, so only values the tests set are seen.
        for (const Setting& s : settings::table())
            if (s.environment && !m_saved.contains(s.environment)) {
                m_saved.insert(s.environment, qgetenv(s.environment));
                qunsetenv(s.environment);
            }
    }
    void TearDown() override
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            // A variable saved as null is unset again rather than set to an empty value.
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
        // Clears every override so none carries over into the next test.
        for (const Setting& s : settings::table())
            settings::setOverride(s.id, QVariant());
    }
    void writeFile(const QString& key, const QVariant& value)
    {
        // QSettings writes when it is destroyed, so each call is on disk before it returns; a null
        // value removes the key.
        QSettings file(paths::config() + "/settings.ini", QSettings::IniFormat);
        if (value.isNull())
            file.remove(key);
        else
            file.setValue(key, value);
    }

    testsupport::ScopedHome home;

private:
    QHash<QByteArray, QByteArray> m_saved;
};

TEST_F(SettingsTest, EveryKeyOverrideThenEnvironmentThenFileThenBuiltIn)
{
    for (const Setting& s : settings::table()) {
        SCOPED_TRACE(s.name);
        const QString environment =
            s.kind == Kind::Number ? sample(s, "environment") : QStringLiteral("http://127.0.0.1:5555/");
        if (s.environment)
            qputenv(s.environment, environment.toLocal8Bit());
        writeFile(s.name, sample(s, "file"));
        // With all three sources set, the override must win.
        settings::setOverride(s.id, sample(s, "override"));

        EXPECT_EQ(read(s), sample(s, "override"));
        settings::setOverride(s.id, QVariant());
        if (s.environment) {
            EXPECT_EQ(read(s), expectedFromEnvironment(s, environment));
            // Set but blank is no value.
            qputenv(s.environment, "  ");
            EXPECT_EQ(read(s), sample(s, "file"));
            qunsetenv(s.environment);
        }
        // Once the environment is gone, the file value shows through.
        EXPECT_EQ(read(s), sample(s, "file"));
        writeFile(s.name, QVariant());
        // With nothing configured, the key reads as its built-in text.
        EXPECT_EQ(read(s), QLatin1StringView(s.builtIn));
    }
}

TEST_F(SettingsTest, TableIsWellFormed)
{
    // One row for each Key before Count.
    ASSERT_EQ(settings::table().size(), std::size_t(Key::Count));
    for (const Setting& s : settings::table()) {
        SCOPED_TRACE(s.name);
        // setting(id) returns the row itself, and find by name returns the same row.
        EXPECT_EQ(&settings::setting(s.id), &s);
        EXPECT_EQ(settings::find(QLatin1StringView(s.name)), &s);
        if (s.environment) {
            EXPECT_TRUE(QByteArray(s.environment).startsWith("VELMO_"));
        }
        if (s.kind == Kind::Number) {
            bool ok = false;
            QString::fromLatin1(s.builtIn).toInt(&ok);
            EXPECT_TRUE(ok);
        }
        if (s.sensitive) {
            // Sensitive keys show as the fixed word instead of their value.
            EXPECT_EQ(settings::shown(s.id), "(hidden)");
        }
    }
    EXPECT_EQ(settings::text(Key::WebHost), "https://www.velmo.example");
    EXPECT_EQ(settings::shown(Key::WebHost), "https://www.velmo.example");
    EXPECT_EQ(settings::find(u"hosts/nowhere"), nullptr);
}

TEST_F(SettingsTest, ConfiguredNumberThatIsNoNumberLeavesTheBuiltIn)
{
    // A value that does not parse as a number falls back to the built-in.
    writeFile("tunnel/stopGraceMs", "soon");
    EXPECT_EQ(settings::number(Key::TunnelStopGraceMs), settings::builtIn(Key::TunnelStopGraceMs).toInt());
    // Surrounding blanks are trimmed before parsing.
    writeFile("tunnel/stopGraceMs", " 750 ");
    EXPECT_EQ(settings::number(Key::TunnelStopGraceMs), 750);
    // "false", "0" and an empty value all read as an unset flag.
    for (const char* no : {"false", "0", ""}) {
        writeFile("tunnel/refuseSave", no);
        EXPECT_FALSE(settings::flag(Key::TunnelRefuseSave)) << no;
    }
}

TEST_F(SettingsTest, RelativeExtensionPathIsTakenFromTheProgramsFolder)
{
    // Without an override the extension sits next to the program; a relative override is joined to
    // that folder and an absolute one is taken as is.
    const QString folder = QCoreApplication::applicationDirPath();
    EXPECT_EQ(netext::extensionPath(), folder + "/velmo-tunnel-extension");
    settings::setOverride(Key::TunnelExtensionPath, "libexec/ext");
    EXPECT_EQ(netext::extensionPath(), folder + "/libexec/ext");
    settings::setOverride(Key::TunnelExtensionPath, "/opt/velmo/ext");
    EXPECT_EQ(netext::extensionPath(), "/opt/velmo/ext");
}

// The two-argument forms are deprecated, so the warning is silenced for the tests that use them.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

TEST_F(SettingsTest, OlderTwoArgumentFormReadsThroughTheTable)
{
    qputenv("VELMO_API_HOST", "http://127.0.0.1:7/");
    // The environment variable beats the default passed in.
    EXPECT_EQ(settings::text("hosts/api", "https://api.velmo.example"), "http://127.0.0.1:7/");
    // With no file entry the passed default comes back; once the file has one, the file wins.
    EXPECT_EQ(settings::value("lines/probePort", 61002).toInt(), 61002);
    writeFile("lines/probePort", 4242);
    EXPECT_EQ(settings::value("lines/probePort", 61002).toInt(), 4242);
}

using SettingsDeathTest = SettingsTest;

TEST_F(SettingsDeathTest, KeysTheTableDoesNotKnowStopADebugBuild)
{
#ifdef QT_NO_DEBUG
    // Without assertions a misuse is only logged, so there is nothing to die of.
    GTEST_SKIP() << "a build without assertions only logs a misuse";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A key one letter off a known one aborts.
    EXPECT_DEATH(settings::text("hosts/apj", "https://api.velmo.example"), "not in the settings table");
    EXPECT_DEATH(settings::setOverride("tunnel/stopGrace", 1), "not in the settings table");
    // A known key given a default other than the table's built-in also aborts.
    EXPECT_DEATH(settings::value("hosts/api", "https://elsewhere.example"), "other than the table's");
    // Reading a number key as a flag aborts.
    EXPECT_DEATH(settings::flag(Key::TunnelStopGraceMs), "another kind");
}

QT_WARNING_POP

}  // namespace
