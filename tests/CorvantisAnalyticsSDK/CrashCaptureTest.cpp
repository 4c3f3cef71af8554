/*
 * Checks crash capture from end to end. A helper program is run as a child process in a chosen
 * mode, so that it crashes, throws or hands a signal on. It leaves a crash record file in the
 * library directory. A new library object in this process then takes that file through
 * trackAppCrash and queues it as an AppCrashed event. The helpers below run the child, list the
 * record files, and pick events and their reasons out of the queued records.
 */
#include "AnalyticsFixture.h"
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsExceptionHandler.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

class CrashCapture : public AnalyticsFixture {
protected:
    // What one helper run left: how it ended, its exit code, and its standard output and error
    // decoded as UTF-8.
    struct Run {
        QProcess::ExitStatus status;
        int code;
        QString out;
        QString err;
    };
    // Passes the mode as the only argument and waits up to sixty seconds. A timeout only fails the
    // expectation; the outputs are whatever the child wrote by then.
    static Run runHelper(const QString& mode)
    {
        QProcess p;
        p.start(QStringLiteral(ANALYTICS_CRASH_HELPER), {mode});
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus(), p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // The tests count these files, matched by name prefix, to see a record written by the child
    // and later taken by trackAppCrash.
    static QStringList recordFiles()
    {
        return QDir(platform::paths::library()).entryList({QStringLiteral("corvantisAnalytics-crash-*")}, QDir::Files);
    }
    // Keeps the records whose event name matches, in their queue order.
    static QList<QJsonObject> named(const QList<QJsonObject>& records, const QString& event)
    {
        QList<QJsonObject> out;
        for (const QJsonObject& r : records)
            if (r.value("event").toString() == event)
                out.append(r);
        return out;
    }
    // Gives an empty string when the record has no app_crashed_reason.
    static QString reasonOf(const QJsonObject& record)
    {
        return record.value("properties").toObject().value("app_crashed_reason").toString();
    }
};

}  // namespace

TEST_F(CrashCapture, SignalInAChildIsRecordedAndTheNextStartQueuesIt)
{
    // The record must already be on disk before any library object exists in this process.
    const Run run = runHelper(QStringLiteral("segv"));
    // The process still dies of its crash (or of the sanitizer's report of it).
    EXPECT_TRUE(run.status == QProcess::CrashExit || run.code != 0) << run.out.toStdString();
    // In the handing-on modes survived is printed and the process lives on; here it must not be.
    EXPECT_FALSE(run.out.contains(QStringLiteral("survived")));
    ASSERT_EQ(recordFiles().size(), 1);

    // Auto tracking is turned on, so the crash is queued with lib method autoTrack and an $AppEnd
    // closes the crashed visit.
    auto sdk = make();
    sdk->enableAutoTrack(15);
    sdk->trackAppCrash();
    EXPECT_TRUE(recordFiles().isEmpty());  // taken once

    // queued settles the serial queue and any uploads first, so the records that trackAppCrash
    // writes asynchronously are all in place.
    const QList<QJsonObject> records = queued(*sdk);
    const QList<QJsonObject> crashes = named(records, QStringLiteral("AppCrashed"));
    ASSERT_EQ(crashes.size(), 1);
    const QString reason = reasonOf(crashes[0]);
    // A signal record's reason starts with the signal number and then lists the stack.
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Signal %1 was raised. ").arg(SIGSEGV))) << reason.toStdString();
    EXPECT_GT(reason.count(QLatin1Char('\n')), 1);  // the call stack, one frame a line
    EXPECT_EQ(crashes[0].value("lib").toObject().value("$lib_method").toString(), QStringLiteral("autoTrack"));
    // The crashed visit is closed without taking the running visit's timer.
    const QList<QJsonObject> ends = named(records, QStringLiteral("$AppEnd"));
    ASSERT_EQ(ends.size(), 1);
    EXPECT_FALSE(ends[0].value("properties").toObject().contains("event_duration"));

    // With the clock moved 5000 ahead, ending the still-running timer yields a second $AppEnd with
    // event_duration 5.0. So up time counts in milliseconds, and the crash record left the timer
    // alone.
    upTime += 5000;
    sdk->trackTimerEnd(QStringLiteral("$AppEnd"));
    const QList<QJsonObject> after = named(queued(*sdk), QStringLiteral("$AppEnd"));
    ASSERT_EQ(after.size(), 2);
    EXPECT_DOUBLE_EQ(after[1].value("properties").toObject().value("event_duration").toDouble(), 5.0);
}

TEST_F(CrashCapture, UncaughtExceptionOnAThreadKeepsItsReasonAndStack)
{
    // In throw mode an exception escapes a thread and ends the child.
    const Run run = runHelper(QStringLiteral("throw"));
    EXPECT_EQ(run.status, QProcess::CrashExit);
    // The previously installed terminate handler still ran.
    EXPECT_TRUE(run.err.contains(QStringLiteral("boom from a thread"))) << run.err.toStdString();

    auto sdk = make();  // "$AppEnd" is off: only the crash is recorded
    sdk->trackAppCrash();
    const QList<QJsonObject> records = queued(*sdk);
    ASSERT_EQ(records.size(), 1);
    const QString reason = reasonOf(records[0]);
    // An exception record keeps its message and stack under these two labels, unlike a signal
    // record.
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Exception Reason:boom from a thread\nException Stack:")))
        << reason.toStdString();
}

TEST_F(CrashCapture, PreviousHandlersRunWithTheArgumentsTheyAskedFor)
{
    struct Case {
        const char* mode;
        const char* expected;
    };
    // Both modes expect a handler installed before the library's to be reached, and the child to
    // survive and exit normally. The expected line is what that handler prints.
    for (const Case c : {Case{"siginfo", "previous:3"}, Case{"plain", "previous:1"}}) {
        const Run run = runHelper(QString::fromLatin1(c.mode));
        EXPECT_EQ(run.status, QProcess::NormalExit) << c.mode;
        EXPECT_TRUE(run.out.contains(QString::fromLatin1(c.expected))) << c.mode << ": " << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("survived"))) << c.mode;
        // Recorded before handing on; the second run, a next start, took the first one's record.
        EXPECT_EQ(recordFiles().size(), 1) << c.mode;
    }
}

TEST_F(CrashCapture, AtMostTenRecordsAProcessAndEachInstanceOnce)
{
    // Twelve records left by one process: the next start takes the first ten.
    QFile file(platform::paths::library() + QStringLiteral("/corvantisAnalytics-crash-999999.log"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Twelve complete records with reasons r0 to r11, all in one file.
    for (int i = 0; i < 12; ++i)
        file.write(QStringLiteral("#ZACRASH 0\nreason r%1\n#STACK\nframe\n#END\n").arg(i).toUtf8());
    file.close();

    auto sdk = make();
    sdk->trackAppCrash();
    QList<QJsonObject> crashes = named(queued(*sdk), QStringLiteral("AppCrashed"));
    // Only r0 to r9 are queued. The count of 11 at the end shows that r10 and r11 are never taken
    // later.
    ASSERT_EQ(crashes.size(), 10);
    // A record with a reason line is reported as an exception, with the stack after its label.
    EXPECT_EQ(reasonOf(crashes[0]), QStringLiteral("Exception Reason:r0\nException Stack:frame"));
    EXPECT_EQ(reasonOf(crashes[9]), QStringLiteral("Exception Reason:r9\nException Stack:frame"));

    // Registering the same instance again takes nothing; a new instance does.
    file.setFileName(platform::paths::library() + QStringLiteral("/corvantisAnalytics-crash-999998.log"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#ZACRASH 6\n#STACK\nframe\n");  // cut short by the crash: still a record
    file.close();
    sdk->trackAppCrash();
    // Still ten: a second trackAppCrash on the same object does not register it again, so the new
    // file is left waiting.
    EXPECT_EQ(named(queued(*sdk), QStringLiteral("AppCrashed")).size(), 10);
    EXPECT_EQ(CorvantisAnalyticsExceptionHandler::sharedHandler().corvantisAnalyticsSDKInstances().count(sdk.get()), 1);

    // A new object after the old one is gone takes the waiting file: the 10 earlier records plus
    // this one make 11. Lacking a reason line, the record is reported by the signal number from
    // its #ZACRASH line.
    sdk.reset();
    auto next = make();
    next->trackAppCrash();
    crashes = named(queued(*next), QStringLiteral("AppCrashed"));
    ASSERT_EQ(crashes.size(), 11);
    EXPECT_EQ(reasonOf(crashes[10]), QStringLiteral("Signal 6 was raised. frame"));
}
