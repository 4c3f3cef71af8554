// Start-up of the client against a bare Qt window, measured in the same run: from process start to
// the first painted window (FirstPaint), and the resident memory 5 s after that paint (IdleRss).
// The client makes a later run (consent stored) on the offscreen platform against the stand-in
// service on loopback; each process reports its first paint on a FIFO named by
// VELMO_FIRST_PAINT_FIFO. Goals: client / bare at most 1.5 for both; the ratios (of the median
// starts) are printed at the end, with where the time went: the main thread's CPU time up to the
// paint (steadier than the wall time on a shared machine) and the page faults until then, which
// cost a virtual machine far more than a bare one.
#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleWait = std::chrono::seconds(5);
constexpr int kPaintTimeoutMs = 60000;

enum class Program { Bare, Client };

struct Setup {
    QTemporaryDir dir;
    QString home;
    QString runtime;
    QString fifo;
    QProcess service;
    QString apiHost;
};
Setup* g_setup = nullptr;

struct Totals {
    std::vector<double> paintSeconds;
    std::vector<double> mainCpuMs;
    std::vector<double> faults;
    double rssMiB = 0;
};
std::map<Program, Totals> g_totals;

// VELMO_BENCH_CLIENT names another build of the client to measure, such as one from before a change.
std::string programPath(Program p)
{
    if (p == Program::Bare)
        return VELMO_BARE_PROGRAM;
    const QByteArray other = qgetenv("VELMO_BENCH_CLIENT");
    return other.isEmpty() ? VELMO_CLIENT_PROGRAM : other.toStdString();
}

std::vector<std::string> environmentFor(Program p)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_RUNTIME_DIR=" + g_setup->runtime.toStdString());
    env.push_back("VELMO_FIRST_PAINT_FIFO=" + g_setup->fifo.toStdString());
    if (p == Program::Client) {
        env.push_back("VELMO_HOME=" + g_setup->home.toStdString());
        env.push_back("VELMO_API_HOST=" + g_setup->apiHost.toStdString());
    }
    return env;
}

double residentMiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// The main thread's CPU time (ms) and the process's minor page faults so far.
std::pair<double, double> cpuAndFaults(pid_t pid)
{
    double cpuMs = -1, faults = -1;
    QFile sched(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (sched.open(QIODevice::ReadOnly))
        cpuMs = sched.readAll().split(' ').value(0).toDouble() / 1e6;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // After the command's closing parenthesis: state, ppid, pgrp, session, tty, tpgid, flags, minflt.
        const QByteArray text = stat.readAll();
        faults = text.mid(text.lastIndexOf(')') + 2).split(' ').value(7).toDouble();
    }
    return {cpuMs, faults};
}

struct Launch {
    double paintSeconds = -1;
    double rssMiB = -1;
    double mainCpuMs = -1;
    double faults = -1;
};

// Starts the program, waits for its first paint (and, when asked, the idle wait), then ends it.
Launch launch(Program p, bool measureIdle)
{
    Launch result;
    const QByteArray fifo = QFile::encodeName(g_setup->fifo);
    ::unlink(fifo.constData());
    if (::mkfifo(fifo.constData(), 0600) != 0)
        return result;
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A writer of our own keeps the FIFO from reading as hung up before the program opens it.
    const int keeper = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

    std::vector<std::string> env = environmentFor(p);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = programPath(p);
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        pollfd wait{reader, POLLIN, 0};
        char buffer[64];
        if (::poll(&wait, 1, kPaintTimeoutMs) == 1 && ::read(reader, buffer, sizeof buffer) > 0) {
            result.paintSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::tie(result.mainCpuMs, result.faults) = cpuAndFaults(pid);
            if (measureIdle) {
                std::this_thread::sleep_for(kIdleWait);
                result.rssMiB = residentMiB(pid);
            }
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(keeper);
    ::close(reader);
    ::unlink(fifo.constData());
    return result;
}

// The client's starts, each right after a start of the bare window: the pair's ratio is taken
// under the same load, which the medians of two separate runs are not.
std::vector<double> g_pairedRatios;

void firstPaint(benchmark::State& state, Program p)
{
    launch(p, false);  // the files it reads are cached before the measured starts
    for (auto _ : state) {
        const Launch bare = p == Program::Client ? launch(Program::Bare, false) : Launch{};
        const Launch l = launch(p, false);
        if (l.paintSeconds < 0) {
            state.SkipWithError("no first paint reported");
            return;
        }
        state.SetIterationTime(l.paintSeconds);
        g_totals[p].paintSeconds.push_back(l.paintSeconds);
        g_totals[p].mainCpuMs.push_back(l.mainCpuMs);
        g_totals[p].faults.push_back(l.faults);
        if (bare.paintSeconds > 0)
            g_pairedRatios.push_back(l.paintSeconds / bare.paintSeconds);
    }
}

void idleRss(benchmark::State& state, Program p)
{
    for (auto _ : state) {
        const Launch l = launch(p, true);
        if (l.rssMiB < 0) {
            state.SkipWithError("no idle memory read");
            return;
        }
        state.SetIterationTime(l.paintSeconds);
        g_totals[p].rssMiB = l.rssMiB;
        state.counters["idle_rss_MiB"] = l.rssMiB;
    }
}

BENCHMARK_CAPTURE(firstPaint, bare, Program::Bare)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstPaint, velmo, Program::Client)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(idleRss, bare, Program::Bare)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(idleRss, velmo, Program::Client)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The stand-in service, and a data folder for a later run with consent stored.
bool prepare(Setup& s)
{
    if (!s.dir.isValid())
        return false;
    QDir root(s.dir.path());
    s.home = root.filePath(QStringLiteral("home"));
    s.runtime = root.filePath(QStringLiteral("run"));
    s.fifo = root.filePath(QStringLiteral("first-paint"));
    root.mkpath(QStringLiteral("home/config"));
    root.mkpath(QStringLiteral("run"));
    QFile::setPermissions(s.runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    s.service.start(QStringLiteral(VELMO_SERVICE_PROGRAM),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), root.filePath(QStringLiteral("service"))});
    QByteArray out;
    while (!out.contains('\n') && s.service.waitForReadyRead(30000))
        out += s.service.readAllStandardOutput();
    const qsizetype at = out.indexOf("127.0.0.1:");
    if (at < 0)
        return false;
    s.apiHost = QStringLiteral("http://") + QString::fromLatin1(out.mid(at, out.indexOf('\n', at) - at)).trimmed();

    QFile settings(root.filePath(QStringLiteral("home/config/settings.ini")));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write(QStringLiteral("[hosts]\ndns=%1\nweb=%1\nanalytics=\"%1/za?project=procuction2\"\nmeasurement=%1/collect\n"
                                  "detection=%1\nappStoreLink=%1\n")
                       .arg(s.apiHost)
                       .toUtf8());
    settings.close();

    // The client's own stores, written as its earlier run left them: consent given, first run over.
    qputenv("VELMO_HOME", QFile::encodeName(s.home));
    WIShareData::sharedWIShareData().setGroupId(QStringLiteral("group.cc.holvane.major.targetvpn"));
    CacheManager::sharedManager().setAgree(true);
    StatusViewModel{CacheManager::sharedManager()};
    return !StatusViewModel(CacheManager::sharedManager()).isFirstToApp();
}

// The shared machine's load comes in bursts: the median of the starts is the figure compared.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Setup setup;
    g_setup = &setup;
    if (!prepare(setup)) {
        std::fprintf(stderr, "bench_startup: cannot start the stand-in service or prepare the data folder\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const Totals& bare = g_totals[Program::Bare];
    const Totals& client = g_totals[Program::Client];
    if (!bare.paintSeconds.empty() && !client.paintSeconds.empty()) {
        const double clientMs = 1000 * medianOf(client.paintSeconds), bareMs = 1000 * medianOf(bare.paintSeconds);
        std::printf("first paint (median): velmo %.1f ms, bare %.1f ms, ratio %.2f (goal <= 1.5)\n", clientMs, bareMs,
                    clientMs / bareMs);
    }
    if (!bare.mainCpuMs.empty() && !client.mainCpuMs.empty())
        std::printf("up to the first paint (median): main-thread CPU velmo %.1f ms, bare %.1f ms; page faults velmo %.0f, "
                    "bare %.0f\n",
                    medianOf(client.mainCpuMs), medianOf(bare.mainCpuMs), medianOf(client.faults), medianOf(bare.faults));
    if (!g_pairedRatios.empty())
        std::printf("first paint, paired starts: median ratio %.2f over %zu pairs (goal <= 1.5)\n",
                    medianOf(g_pairedRatios), g_pairedRatios.size());
    if (bare.rssMiB > 0 && client.rssMiB > 0)
        std::printf("idle RSS: velmo %.1f MiB, bare %.1f MiB, ratio %.2f (goal <= 1.5)\n", client.rssMiB, bare.rssMiB,
                    client.rssMiB / bare.rssMiB);
    setup.service.terminate();
    setup.service.waitForFinished(10000);
    return 0;
}
