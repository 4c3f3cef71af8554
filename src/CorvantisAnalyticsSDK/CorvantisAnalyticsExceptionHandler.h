#pragma once
// Crash capture. A dying process cannot safely build events: the terminate and signal handlers
// only append a short record (reason, signal, call stack) to a file of their own with
// async-signal-safe calls, then hand the crash on to the handlers installed before. The next
// process that switches crash tracking on turns those records into "AppCrashed" and "$AppEnd"
// events of its analytics object.
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <signal.h>

class CorvantisAnalyticsSDK;

class CorvantisAnalyticsExceptionHandler {
public:
    // Created, with its handlers installed, on first use.
    static CorvantisAnalyticsExceptionHandler& sharedHandler();

    // Adds the instance once (it drops out when it is destroyed); a newly added instance receives
    // the crashes that earlier processes left behind and no other instance has taken yet.
    void addCorvantisAnalyticsInstance(CorvantisAnalyticsSDK* instance);
    // Writes the record of a crash (signal 0 for an uncaught exception) and disarms the handlers.
    // Only async-signal-safe calls.
    static void handleUncaughtException(int signal, const char* reason);

    // The crash records other processes left, oldest process first, each cut to the first ten;
    // every record is a ready event reason. Claims the files it reads, so each is read once.
    static QStringList takePendingCrashReasons();

    std::terminate_handler defaultExceptionHandler() const { return m_defaultExceptionHandler; }
    // Indexed by signal number.
    const struct sigaction* prev_signal_handlers() const { return m_prevSignalHandlers; }
    QList<CorvantisAnalyticsSDK*> corvantisAnalyticsSDKInstances() const;

    // The signals caught, in the order they are installed.
    static const int kSignals[];
    static const int kSignalCount;
    // Records a process keeps at most; later crashes only reach the previous handlers.
    static constexpr int kMaxCrashRecords = 10;

private:
    CorvantisAnalyticsExceptionHandler();
    ~CorvantisAnalyticsExceptionHandler();
    void setupHandlers();

    std::terminate_handler m_defaultExceptionHandler = nullptr;
    struct sigaction* m_prevSignalHandlers = nullptr;
};
