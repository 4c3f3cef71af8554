// Runs one probe and prints its result, for tests that run it inside a network namespace:
//   dialtest_netns_helper nslookup NAME   -> {"domain","ip","dns","localIp","consum"} as JSON
//   dialtest_netns_helper localip         -> the device address
#include "DialTest/DnsParser.h"
#include "DialTest/TaskManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstring>
#include <sched.h>

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "nslookup") == 0) {
        // Timed lookups are measured on a loaded machine: ask for the CPU first (root may).
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        sched_setscheduler(0, SCHED_FIFO, &param);
        NSLookUpResult result;
        TaskManager().nslookUp(QString::fromLocal8Bit(argv[2]), [&](const NSLookUpResult& r) { result = r; });
        const QJsonObject json{{"domain", result.domain},
                               {"ip", result.ip},
                               {"dns", result.dns},
                               {"localIp", result.localIp},
                               {"consum", result.consum}};
        std::fputs(QJsonDocument(json).toJson(QJsonDocument::Compact).constData(), stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "localip") == 0) {
        std::fputs(DnsParser().deviceIPAdress().toLocal8Bit().constData(), stdout);
        return 0;
    }
    std::fputs("usage: dialtest_netns_helper nslookup NAME | localip\n", stderr);
    return 2;
}
