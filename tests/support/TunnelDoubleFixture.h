#pragma once
// Base of the tests that run the scripted tunnel-extension double: a private data root, the tunnel
// layer pointed at the double (built into the test as VELMO_TUNNEL_DOUBLE) with a short stop grace,
// the script the double reads and the folder it records into.
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace testsupport {

class TunnelDoubleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::settings::setOverride("tunnel/extensionPath", QStringLiteral(VELMO_TUNNEL_DOUBLE));
        platform::settings::setOverride("tunnel/stopGraceMs", 300);
        recordDir = home.path() + "/record";
        QDir().mkpath(recordDir);
        qputenv("VELMO_TUNNEL_DOUBLE_SCRIPT", (home.path() + "/script.json").toLocal8Bit());
        writeScript(QJsonObject{});
    }
    void TearDown() override
    {
        platform::settings::setOverride("tunnel/extensionPath", QVariant());
        platform::settings::setOverride("tunnel/stopGraceMs", QVariant());
        qunsetenv("VELMO_TUNNEL_DOUBLE_SCRIPT");
    }

    void writeScript(QJsonObject script)
    {
        script.insert("record", recordDir);
        QFile f(home.path() + "/script.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(script).toJson());
    }

    ScopedHome home;
    QString recordDir;
};

}  // namespace testsupport
