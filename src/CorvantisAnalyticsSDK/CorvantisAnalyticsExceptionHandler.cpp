/*
 * Records crashes from inside signal and terminate handlers into a file named after the process
 * id, and later reads the files that other processes left as event reasons. setupHandlers, run
 * once by the shared object's constructor, fixes the record path, saves each previous signal
 * disposition in g_previous and installs signalHandler and terminateHandler. On a crash, the
 * handler appends one "#ZACRASH" record through handleUncaughtException, disarms, and passes the
 * crash on to whatever was installed before. On a later start, addCorvantisAnalyticsInstance
 * claims those files, parses them with parseRecords and hands the resulting texts to the newly
 * added instance.
 */
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsExceptionHandler.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

// SIGPIPE is left out on purpose: a peer closing a socket is no crash.
const int CorvantisAnalyticsExceptionHandler::kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};
// The count of entries in kSignals, five here; setupHandlers and disarm loop over exactly this
// many.
const int CorvantisAnalyticsExceptionHandler::kSignalCount = int(std::size(kSignals));

namespace {

// Size of g_previous and of the member array. Both are indexed by signal number, so every signal
// in kSignals must be below 32.
constexpr int kSlots = 32;
// Frames captured per record; a deeper stack is cut to its innermost 64 frames.
constexpr int kMaxFrames = 64;
// Cap on the reason bytes that writeLine copies; a longer reason is cut off here. It is also the
// size of writeLine's stack buffer.
constexpr size_t kMaxReasonBytes = 4096;

// Counts every entry into either handler, whether a record was written or not. Only the first
// kMaxCrashRecords entries write one: the eleventh call sees 10 + 1 = 11 and skips writing.
std::atomic<int> g_crashCount{0};
std::atomic<bool> g_armed{false};
// Filled before the handlers are installed and never changed afterwards, so the handlers can read
// them without a lock.
struct sigaction g_previous[kSlots];
std::terminate_handler g_previousTerminate = nullptr;
// Filled by setupHandlers in normal context, because a handler cannot build a path. strncpy writes
// at most size - 1 bytes, so the last byte stays the zero of this zero-initialized global and the
// text is always terminated.
char g_recordPath[4096];

// Instances are held weakly: an entry whose object is gone drops out.
struct Instance {
    // Raw pointer, used only while alive has not expired.
    CorvantisAnalyticsSDK* sdk;
    // A weak copy of the instance's m_alive; it expires when that object's destructor resets the
    // flag.
    std::weak_ptr<bool> alive;
};
// Guards g_instances; the crash handlers never take it.
std::mutex g_instancesLock;
QList<Instance> g_instances;

// Each file is named prefix + process id + suffix; takePendingCrashReasons finds these files by
// the pattern prefix*suffix.
const char kRecordPrefix[] = "corvantisAnalytics-crash-";
const char kRecordSuffix[] = ".log";

// --- async-signal-safe writing

void writeAll(int fd, const char* data, size_t length)
{
    // Loops because write may take only part of the data. EINTR is retried; any other error, or a
    // write of zero bytes, gives up silently, since a crashing process has nowhere to report it.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= size_t(n);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, ::strlen(text)); }

void writeNumber(int fd, long value)
{
    // 24 bytes hold the 20 digits of the largest 64-bit value plus a sign.
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the lowest long from overflowing. For example, -42
    // becomes 42; the digits '2' and '4' are written from the end backwards, then '-' is put in
    // front, giving "-42".
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    // A do-while, so that zero still writes the single digit "0".
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        *--p = '-';
    writeAll(fd, p, size_t(end - p));
}

// One line: line breaks in the reason become spaces so that a record stays parseable.
void writeLine(int fd, const char* text)
{
    // A stack buffer, so nothing is allocated; input past 4096 bytes is dropped.
    char buffer[kMaxReasonBytes];
    size_t n = 0;
    // For example, "a\nb" is written as "a b", so parseRecords never takes the second half of a
    // reason for a new line.
    for (const char* p = text; *p && n < sizeof buffer; ++p)
        buffer[n++] = (*p == '\n' || *p == '\r') ? ' ' : *p;
    writeAll(fd, buffer, n);
    writeText(fd, "\n");
}

// Undoes the handlers once a record is written. The previous terminate handler is restored and
// every caught signal goes back to its default action, so a fault that happens again after
// signalHandler returns gets the default behaviour.
void disarm()
{
    g_armed.store(false);
    std::set_terminate(g_previousTerminate);
    struct sigaction fallback;
    ::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int i = 0; i < CorvantisAnalyticsExceptionHandler::kSignalCount; ++i)
        ::sigaction(CorvantisAnalyticsExceptionHandler::kSignals[i], &fallback, nullptr);
}

void signalHandler(int sig, siginfo_t* info, void* context)
{
    // errno is saved and restored because the interrupted code may be reading it, and writing the
    // record changes it.
    const int savedErrno = errno;
    if (g_crashCount.fetch_add(1) + 1 <= CorvantisAnalyticsExceptionHandler::kMaxCrashRecords)
        CorvantisAnalyticsExceptionHandler::handleUncaughtException(sig, nullptr);

    // A signal number out of range falls back to slot 0, which setupHandlers never fills, so it
    // stays zeroed.
    const struct sigaction previous = (sig > 0 && sig < kSlots) ? g_previous[sig] : g_previous[0];
    // A previous SA_SIGINFO handler gets the full siginfo and context, and a plain handler gets
    // only the number. SIG_IGN matches no branch, so nothing more happens.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction)
            previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        previous.sa_handler(sig);
    } else if (previous.sa_handler == SIG_DFL) {
        // A signal sent by raise() or kill() would otherwise let the program run on as if nothing
        // had happened: it ends the process the ordinary way once this handler returns.
        struct sigaction fallback;
        ::memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(sig, &fallback, nullptr);
        ::raise(sig);
    }
    errno = savedErrno;
}

// Runs when std::terminate is called, usually for an exception that escaped. It is not a signal
// handler, so it may build text and rethrow.
[[noreturn]] void terminateHandler()
{
    if (g_crashCount.fetch_add(1) + 1 <= CorvantisAnalyticsExceptionHandler::kMaxCrashRecords) {
        const char* reason = "terminate called without an active exception";
        std::string text;  // the process is not in a signal handler here: one allocation is fine
        if (std::exception_ptr current = std::current_exception()) {
            try {
                // Rethrowing the current exception is how its type is learned. A std::exception
                // yields what(); anything else yields the type name that the ABI reports.
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                reason = e.what();
            } catch (...) {
                const std::type_info* type = abi::__cxa_current_exception_type();
                text = std::string("uncaught exception of type ") + (type ? type->name() : "unknown");
                reason = text.c_str();
            }
        }
        CorvantisAnalyticsExceptionHandler::handleUncaughtException(0, reason);
    }
    // The previous terminate handler is expected not to return. abort follows in case it does,
    // because a terminate handler must not return.
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

// --- reading records back

struct Record {
    int signal = 0;
    QString reason;
    QStringList stack;
};

// Parses the format that handleUncaughtException writes: "#ZACRASH <signal>", an optional "reason
// <text>", "#STACK", the frame lines, then "#END". Lines outside a record are ignored. A record
// cut short, because the process died while writing it, is still kept, and the next header starts
// a new record.
QList<Record> parseRecords(const QByteArray& data)
{
    QList<Record> records;
    Record* current = nullptr;
    bool inStack = false;
    for (const QByteArray& raw : data.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1String("#ZACRASH "))) {
            // mid(9) skips "#ZACRASH ". A signal that is not a number reads as 0, so the record is
            // then treated as an exception record.
            records.append(Record{line.mid(9).trimmed().toInt(), QString(), {}});
            // Pointing into the list is fine, because each append is followed at once by resetting
            // current to the new last element.
            current = &records.last();
            inStack = false;
        } else if (!current) {
            continue;
        } else if (line == QLatin1String("#STACK")) {
            inStack = true;
        } else if (line == QLatin1String("#END")) {
            current = nullptr;
        } else if (inStack) {
            if (!line.isEmpty())
                current->stack.append(line);
        } else if (line.startsWith(QLatin1String("reason "))) {
            // mid(7) skips "reason ".
            current->reason = line.mid(7);
        }
    }
    return records;
}

// Builds the event reason. For example, signal 11 with frames f1 and f2 gives "Signal 11 was
// raised. f1\nf2", while signal 0 with reason "bad" gives "Exception Reason:bad\nException
// Stack:f1\nf2".
QString reasonText(const Record& r)
{
    const QString stack = r.stack.join(QLatin1Char('\n'));
    if (r.signal == 0)
        return QStringLiteral("Exception Reason:%1\nException Stack:%2").arg(r.reason, stack);
    return QStringLiteral("%1 %2").arg(QStringLiteral("Signal %1 was raised.").arg(r.signal), stack);
}

}  // namespace

CorvantisAnalyticsExceptionHandler& CorvantisAnalyticsExceptionHandler::sharedHandler()
{
    // Created with new on the first call, under the one-time guard of the static initializer, and
    // never deleted here, so the handlers and their saved state outlive static destruction.
    static CorvantisAnalyticsExceptionHandler* handler = new CorvantisAnalyticsExceptionHandler;
    return *handler;
}

// The array of kSlots entries is value-initialized to zeros; setupHandlers fills it during
// construction.
CorvantisAnalyticsExceptionHandler::CorvantisAnalyticsExceptionHandler()
    : m_prevSignalHandlers(new struct sigaction[kSlots]())
{
    setupHandlers();
}

CorvantisAnalyticsExceptionHandler::~CorvantisAnalyticsExceptionHandler() { delete[] m_prevSignalHandlers; }

void CorvantisAnalyticsExceptionHandler::setupHandlers()
{
    // The path is built now, while allocation is still allowed, and copied into the fixed global
    // that the handlers read.
    const QByteArray path = QFile::encodeName(platform::paths::library() + QLatin1Char('/') +
                                              QString::fromLatin1(kRecordPrefix) +
                                              QString::number(QCoreApplication::applicationPid()) +
                                              QString::fromLatin1(kRecordSuffix));
    ::strncpy(g_recordPath, path.constData(), sizeof g_recordPath - 1);
    // The first walk of the stack loads the unwinder; doing it now keeps the handlers from it.
    void* frames[4];
    (void)::backtrace(frames, 4);

    // set_terminate returns the handler it replaces. That handler is kept both for the accessor
    // and for terminateHandler to hand the crash on to.
    m_defaultExceptionHandler = std::set_terminate(&terminateHandler);
    g_previousTerminate = m_defaultExceptionHandler;

    for (int i = 0; i < kSignalCount; ++i) {
        const int sig = kSignals[i];
        struct sigaction action;
        ::memset(&action, 0, sizeof action);
        action.sa_sigaction = &signalHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        struct sigaction previous;
        ::memset(&previous, 0, sizeof previous);
        // The previous disposition must be known before the handler can run.
        if (::sigaction(sig, nullptr, &previous) != 0) {
            ZALog(QStringLiteral("Errored while trying to set up sigaction for signal %1").arg(sig));
            continue;
        }
        // Saved before the new handler is installed, so a signal that arrives right after
        // installation finds its predecessor.
        g_previous[sig] = previous;
        m_prevSignalHandlers[sig] = previous;
        // If installing fails, the member copy is zeroed so that the accessor reports no saved
        // handler, while g_previous keeps the real one for chaining.
        if (::sigaction(sig, &action, nullptr) != 0) {
            ZALog(QStringLiteral("Errored while trying to set up sigaction for signal %1").arg(sig));
            ::memset(&m_prevSignalHandlers[sig], 0, sizeof(struct sigaction));
        }
    }

    // Writing to a closed socket or pipe must fail with EPIPE rather than end the process.
    struct sigaction pipe;
    // SIGPIPE is changed only while it has the default action; a handler installed by other code
    // is left alone.
    if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && !(pipe.sa_flags & SA_SIGINFO) && pipe.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
    g_armed.store(true);
}

void CorvantisAnalyticsExceptionHandler::handleUncaughtException(int signal, const char* reason)
{
    if (!g_recordPath[0])
        return;
    // O_APPEND lets up to ten crashes of one process stack up in the same file; mode 0600 keeps
    // the file owner-only.
    const int fd = ::open(g_recordPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "#ZACRASH ");
        writeNumber(fd, signal);
        writeText(fd, "\n");
        if (reason) {
            writeText(fd, "reason ");
            writeLine(fd, reason);
        }
        writeText(fd, "#STACK\n");
        void* frames[kMaxFrames];
        // backtrace_symbols_fd then writes one line per frame straight into the file, without
        // allocating.
        const int n = ::backtrace(frames, kMaxFrames);
        ::backtrace_symbols_fd(frames, n, fd);
        writeText(fd, "#END\n");
        ::close(fd);
    }
    // Disarms even when the file could not be opened, so the crash then goes straight on to the
    // previous handlers.
    disarm();
}

QStringList CorvantisAnalyticsExceptionHandler::takePendingCrashReasons()
{
    const QString folder = platform::paths::library();
    const QString own = QString::fromLatin1(kRecordPrefix) + QString::number(QCoreApplication::applicationPid()) +
                        QString::fromLatin1(kRecordSuffix);
    const QFileInfoList files =
        QDir(folder).entryInfoList({QString::fromLatin1(kRecordPrefix) + QStringLiteral("*") +
                                    QString::fromLatin1(kRecordSuffix)},
                                   QDir::Files, QDir::Time | QDir::Reversed);
    QStringList reasons;
    for (const QFileInfo& info : files) {
        // The file of this process can only hold this process's own crashes, so it is never taken.
        if (info.fileName() == own)
            continue;
        // Renaming claims the file: a second process starting at the same time skips it.
        const QString claimed = info.absoluteFilePath() + QStringLiteral(".claimed-") +
                                QString::number(QCoreApplication::applicationPid());
        // The rename fails when another process claimed the file first or it is gone; such a file
        // is skipped.
        if (!QFile::rename(info.absoluteFilePath(), claimed))
            continue;
        QFile file(claimed);
        QByteArray data;
        if (file.open(QIODevice::ReadOnly))
            data = file.read(4 * 1024 * 1024);
        file.close();
        // Removed whatever was read, so a claimed file that failed to open is dropped too.
        QFile::remove(claimed);
        const QList<Record> records = parseRecords(data);
        // Only the first kMaxCrashRecords records of each file are used, which matches the
        // handlers' own limit of ten writes.
        for (qsizetype i = 0; i < records.size() && i < kMaxCrashRecords; ++i)
            reasons.append(reasonText(records[i]));
    }
    return reasons;
}

void CorvantisAnalyticsExceptionHandler::addCorvantisAnalyticsInstance(CorvantisAnalyticsSDK* instance)
{
    if (!instance)
        return;
    {
        std::lock_guard lock(g_instancesLock);
        // Expired entries are dropped first, so an address that a new object reuses after the old
        // one died does not count as a duplicate.
        g_instances.removeIf([](const Instance& i) { return i.alive.expired(); });
        for (const Instance& i : std::as_const(g_instances))
            if (i.sdk == instance)
                return;
        g_instances.append({instance, instance->m_alive});
    }
    // Runs outside the lock, so the file work and the SDK call do not hold up other registrations.
    // Files are removed once read, so only the first instance added after a start receives the old
    // crashes.
    const QStringList reasons = takePendingCrashReasons();
    if (!reasons.isEmpty())
        instance->trackCrashReasons(reasons);
}

QList<CorvantisAnalyticsSDK*> CorvantisAnalyticsExceptionHandler::corvantisAnalyticsSDKInstances() const
{
    std::lock_guard lock(g_instancesLock);
    QList<CorvantisAnalyticsSDK*> out;
    // The pointers are checked only at this moment; an object may be destroyed right after this
    // returns.
    for (const Instance& i : g_instances)
        if (!i.alive.expired())
            out.append(i.sdk);
    return out;
}
