// A small program the crash and extension-store tests run as a child process:
//   segv | throw                 switch crash tracking on, then crash
//   siginfo | plain              the same over an earlier handler of SIGBUS (three arguments) or
//                                SIGFPE (one argument) that lets the process go on
//   write GROUP COUNT TAG        append COUNT events named TAG to the group's event file
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsExceptionHandler.h"
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZAAppExtensionDataManager.h"

#include <QCoreApplication>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

void say(const char* text) { (void)!::write(STDOUT_FILENO, text, std::strlen(text)); }

void withInfo(int, siginfo_t* info, void* context) { say(info && context ? "previous:3\n" : "previous:bad\n"); }
void plain(int) { say("previous:1\n"); }

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);

    if (mode == QLatin1String("write")) {
        const QString group = args.value(1);
        const int count = args.value(2).toInt();
        for (int i = 0; i < count; ++i)
            if (!ZAAppExtensionDataManager::sharedInstance().writeEvent(args.value(3), QVariantMap{{"i", i}}, group))
                return 2;
        return 0;
    }

    if (mode == QLatin1String("siginfo") || mode == QLatin1String("plain")) {
        struct sigaction previous;
        std::memset(&previous, 0, sizeof previous);
        sigemptyset(&previous.sa_mask);
        if (mode == QLatin1String("siginfo")) {
            previous.sa_sigaction = &withInfo;
            previous.sa_flags = SA_SIGINFO;
        } else {
            previous.sa_handler = &plain;
        }
        ::sigaction(mode == QLatin1String("siginfo") ? SIGBUS : SIGFPE, &previous, nullptr);
    }

    CorvantisAnalyticsSDK sdk(QStringLiteral("http://127.0.0.1:9/za?project=velmo"), QVariantMap(), 0);
    sdk.trackAppCrash();

    if (mode == QLatin1String("segv"))
        ::raise(SIGSEGV);
    if (mode == QLatin1String("throw")) {
        std::thread([] { throw std::runtime_error("boom from a thread"); }).join();
    }
    if (mode == QLatin1String("siginfo"))
        ::raise(SIGBUS);
    if (mode == QLatin1String("plain"))
        ::raise(SIGFPE);
    say("survived\n");
    return 0;
}
