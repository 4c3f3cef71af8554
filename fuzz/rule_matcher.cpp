// Feeds arbitrary text to the rule matcher: all lines but the last are the "Rule" section, the
// last is the requested host. A decision names a rule that exists; a literal address never asks
// for a look-up; once addresses are given, the matcher never asks again.
#include "RuleEngine.h"

#include <cstdint>
#include <cstdlib>

using namespace tunnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList lines = text.split(u'\n');
    const QByteArray host = lines.takeLast().toUtf8();
    const RuleEngine engine = RuleEngine::fromLines(lines);
    if (engine.rules().size() + engine.skipped() > lines.size())
        std::abort();
    const RuleEngine::Decision first = engine.match(host, std::nullopt);
    if (first.rule >= engine.rules().size())
        std::abort();
    if (first.needsAddresses && !QHostAddress(QString::fromLatin1(host)).isNull() && !host.contains('%'))
        std::abort();
    for (const QList<QHostAddress>& addresses :
         {QList<QHostAddress>{}, QList<QHostAddress>{QHostAddress("10.1.2.3"), QHostAddress("2001:db8::1")}}) {
        const RuleEngine::Decision d = engine.match(host, addresses);
        if (d.needsAddresses || d.rule >= engine.rules().size())
            std::abort();
        // Rules before the one that first asked for addresses decide the same with them.
        if (!first.needsAddresses && (d.rule != first.rule || d.policy != first.policy))
            std::abort();
    }
    return 0;
}
