#pragma once
// What the suites of the socket tests (download, web page, video) share: the outcome of one test,
// handed over from the thread it ends on, and a fixture with a private home, a scripted server and
// the probe record store following that home, which ends with every connection closed.
#include "DialTest/BaseClient.h"
#include "DialTest/DailTestSqlite.h"
#include "DialTest/DialTestSocketManager.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

struct ProbeOutcome {
    std::mutex mutex;
    int calls = 0;
    QVariantMap result;
    bool onCallerThread = false;

    bool done()
    {
        std::lock_guard lock(mutex);
        return calls > 0;
    }
    QVariantMap get()
    {
        std::lock_guard lock(mutex);
        return result;
    }

    // A completion that records into out; made on the thread that starts the test.
    static BaseClient::Completion into(const std::shared_ptr<ProbeOutcome>& out)
    {
        QThread* caller = QThread::currentThread();
        return [out, caller](const QVariantMap& result) {
            std::lock_guard lock(out->mutex);
            ++out->calls;
            out->result = result;
            out->onCallerThread = QThread::currentThread() == caller;
        };
    }
};

class SocketTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        DailTestSqlite::destroyInstance();  // the shared store follows this test's home folder
        ASSERT_TRUE(m_server.listenLocal());
    }
    void TearDown() override
    {
        EXPECT_TRUE(testsupport::waitUntil([] { return DialTestSocketManager::liveConnections() == 0; }));
    }

    testsupport::ScopedHome m_home;
    testsupport::ScriptedHttpServer m_server;
};
