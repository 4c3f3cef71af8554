/*
 * Keeps the routing-rule files that the lines' rule addresses name. removeAndDwonloadRule turns a
 * line list into a plan and drops stored files the plan no longer names. startDownload then
 * fetches each missing name in turn, trying every address ending in that name until one yields
 * text. Text is stored in the share data under its file name, and the name is added to the
 * preference name map that the next plan compares against. ruleFileDataStr chooses and caches the
 * text for the current mode and line; answers check a weak pointer to m_life and the chain number.
 */
#include "connection/RuleManager.h"

#include "VIZAZA/VIZAZA.h"
#include "analytics/AnalyticsViewModel.h"
#include "connection/LineViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/net/WINetworkClient.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"
#include "platform/Resources.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

namespace {

const QString kEmptyAddress = QStringLiteral("地址为空");
const QString kEmptyContent = QStringLiteral("内容为空");
constexpr int kFileTag = 1;

// Turns a null text into an empty one, so the analytics properties always hold a string value.
QString orEmpty(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

// Returns null when the resource is missing or its bytes are not valid UTF-8, so a broken file
// falls through to the next fallback just like an absent one.
QString bundledRuleFile(const QString& fileName)
{
    const QString path = platform::resources::pathForResource(fileName);
    if (path.isNull())
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(platform::resources::read(path));
    return utf8.hasError() ? QString() : text;
}

// The value of a DNS key: the first occurrence of "key = " (any letter case) counts; the value
// runs to the end of its line, and of a comma-separated value the first non-empty part is used.
std::optional<QString> dnsValue(const QString& text, const QString& key)
{
    const QString begin = key + QStringLiteral(" = ");
    // Example: in "DNS-Server = ,a,b\r\n" the key matches ignoring case and the value runs to the
    // \r. The first non-empty part, "a", is returned; a value made only of commas gives nothing.
    const qsizetype at = text.indexOf(begin, 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + begin.size();
    qsizetype end = start;
    while (end < text.size() && text.at(end) != u'\r' && text.at(end) != u'\n')
        ++end;
    // The last line of a file may have no line break: its value runs to the end of the text.
    for (const QString& part : text.mid(start, end - start).split(u','))
        if (!part.isEmpty())
            return part;
    return std::nullopt;
}

}  // namespace

const QString RuleManager::kBuiltInRule = QStringLiteral("[Rule]\r\nFINAL,PROXY");
const QString RuleManager::kAppModeRuleFile = QStringLiteral("vandrel_rule.ini");
const QString RuleManager::kDefaultRuleFile = QStringLiteral("default_rule.ini");
const QString RuleManager::kFailDownloadRulesFile = QStringLiteral("FailDownloadRulesFile");
const QString RuleManager::kDnsServerKey = QStringLiteral("dns-server");
const QString RuleManager::kDnsTypeKey = QStringLiteral("dns-type");
const QString RuleManager::kDnsOverTcpKey = QStringLiteral("dns-over-tcp");

RuleManager& RuleManager::sharedManager()
{
    // Built once on first use and never deleted, so the shared manager and its m_life stay alive
    // through static destruction.
    static RuleManager* const instance =
        new RuleManager(CacheManager::sharedManager(), WIShareData::sharedWIShareData());
    return *instance;
}

// Rule files are read from the app's resources unless setBundleReader replaces the reader.
RuleManager::RuleManager(CacheManager& cache, WIShareData& shareData)
    : m_cache(&cache), m_shareData(&shareData), m_bundleReader(bundledRuleFile)
{
}

LineViewModel& RuleManager::lineVM() const
{
    return m_lineVM ? *m_lineVM : LineViewModel::sharedBaseViewModel();
}

QString RuleManager::ruleFileName(const QString& url)
{
    if (url.isEmpty())
        return QStringLiteral("");
    const QString path = QUrl(url).path();
    return path.mid(path.lastIndexOf(u'/') + 1);
}

RuleManager::RulePlan RuleManager::planWithLines(const LineList& lines)
{
    RulePlan plan;
    QHash<QString, qsizetype> index;
    QSet<QString> names;
    // An address is placed once, at its first appearance. A later line naming it replaces the
    // paired line, so lines A and B that both name u give the single entry (u, B).
    auto add = [&](const QString& url, const LinePtr& line) {
        if (url.isEmpty())
            return;
        const auto it = index.constFind(url);
        if (it != index.cend()) {
            plan.urlMap[*it].second = line;
        } else {
            index.insert(url, plan.urlMap.size());
            plan.urlMap.append({url, line});
        }
        // The name is gathered even from a repeated address, but the set keeps each name once, in
        // first-seen order.
        const QString name = ruleFileName(url);
        if (!name.isEmpty() && !names.contains(name)) {
            names.insert(name);
            plan.names.append(name);
        }
    };
    // Each line contributes its rule address and then its default rule address; add skips empty
    // ones.
    for (const LinePtr& line : lines) {
        if (!line)
            continue;
        add(line->ruleUrl, line);
        add(line->defaultRuleUrl, line);
    }
    return plan;
}

void RuleManager::removeAndDwonloadRule(const LineList& lines)
{
    removeAndDwonloadRule(planWithLines(lines));
}

void RuleManager::removeAndDwonloadRule(const RulePlan& plan)
{
    WICPreference& store = m_cache->preference();
    QVariantMap nameMap = store.getDictWithKey(CacheManager::kNameMapKey).value_or(QVariantMap());
    QStringList kept;
    QStringList dropped;
    // With an empty plan nothing is dropped. Example: stored names {a, b} and plan names [b, c]
    // drop a, keep b and leave c to download.
    for (auto it = nameMap.cbegin(); it != nameMap.cend(); ++it) {
        if (plan.names.isEmpty() || plan.names.contains(it.key()))
            kept.append(it.key());
        else
            dropped.append(it.key());
    }
    if (!dropped.isEmpty()) {
        for (const QString& name : std::as_const(dropped)) {
            nameMap.remove(name);
            m_shareData->removeRuleFileStrWithRuleUrlStr(name);
        }
        // The preference is written back only when something was removed.
        store.setDict(nameMap, CacheManager::kNameMapKey);
    }
    QStringList missing;
    for (const QString& name : plan.names)
        if (!kept.contains(name))
            missing.append(name);
    // The counters are reset and the chain number raised before the first download, so any answer
    // still on its way for a previous plan is ignored.
    m_udateCount = 0;
    m_urlCount = 0;
    ++m_chain;
    startDownload(missing, plan.urlMap);
}

void RuleManager::startDownload(const QStringList& names, const QList<std::pair<QString, LinePtr>>& urlMap)
{
    const quint64 chain = m_chain;
    // m_udateCount indexes the current name and m_urlCount the address being tried for it. Both
    // are members so that an answer block can resume the chain. Example: if addresses u1 and u2
    // both end in name x, an empty answer from u1 moves on to u2, and text from u2 moves on to the
    // next name.
    for (;;) {
        if (names.isEmpty() || m_udateCount >= names.size())
            return;
        // Every address has been tried for this name without getting text, so the name is given up
        // and the next one starts from the first address.
        if (m_urlCount >= urlMap.size()) {
            ++m_udateCount;
            m_urlCount = 0;
            continue;
        }
        const QString name = names.at(m_udateCount);
        const auto& [url, line] = urlMap.at(m_urlCount);
        // Only an address whose file is this name: "rule.ini" must never come from ".../game_rule.ini".
        if (ruleFileName(url) != name) {
            ++m_urlCount;
            continue;
        }
        // Records whether the answer arrived inside downRuleUrlContent, as it does for a stored
        // file or an empty address. In that case the loop continues here instead of recursing;
        // otherwise the answer block restarts the chain.
        struct Step {
            bool inCall = true;
            bool done = false;
        };
        auto step = std::make_shared<Step>();
        // The lists are captured by value, since the caller's lists, such as the plan built from a
        // line list, may be gone when a network answer arrives.
        downRuleUrlContent(url, line, [this, life = std::weak_ptr<bool>(m_life), chain, step, name, names,
                                       urlMap](bool, const QString& text) {
            if (!life.lock() || chain != m_chain)
                return;
            if (!text.isEmpty()) {
                addName(name);
                m_shareData->addRuleFileStrWithRuleUrlStr(name, text);
                ++m_udateCount;
                m_urlCount = 0;
            } else {
                ++m_urlCount;
            }
            step->done = true;
            if (!step->inCall)
                startDownload(names, urlMap);
        });
        step->inCall = false;
        if (!step->done)
            return;  // the answer continues the chain
    }
}

void RuleManager::downRuleUrlContent(const QString& url, const LinePtr& line,
                                     std::function<void(bool success, const QString& text)> completion)
{
    // An empty address is answered at once with failure. It is reported to analytics only when the
    // line has a host.
    if (url.isEmpty()) {
        if (completion)
            completion(false, QString());
        if (line && !line->host.isEmpty())
            recordFailure(line, url, kEmptyAddress, 0);
        return;
    }
    const QString name = ruleFileName(url);
    // A file already stored under this name is returned at once, without using the network.
    const QString stored = m_shareData->ruleFileStrWithRuleUrlStr(name).value_or(QString());
    if (!stored.isEmpty()) {
        if (completion)
            completion(true, stored);
        return;
    }
    WINetworkClient::sharedWINetworkClient().getFileUrlStr(
        url, kDownloadTimeout, kFileTag,
        [this, life = std::weak_ptr<bool>(m_life), url, line, completion](bool ok, const std::optional<QString>& text,
                                                                         int code) {
            if (!life.lock())
                return;
            const QString body = text.value_or(QString());
            if (code == 200)
                recordFailure(line, url, kEmptyContent, body.isEmpty() ? 0 : 1);
            else if (line && !line->host.isNull())
                recordFailure(line, url, QString::number(code), 0);
            // The caller gets the body, empty when there is no text, together with the client's
            // success flag.
            if (completion)
                completion(ok, body);
        });
}

void RuleManager::recordFailure(const LinePtr& line, const QString& url, const QString& msg, int status)
{
    // Missing line fields become empty text and port 0.
    const QVariantMap desc{{QStringLiteral("line"), orEmpty(line ? line->host : QString())},
                           {QStringLiteral("port"), line ? line->port : 0},
                           {QStringLiteral("line_name"), orEmpty(line ? line->cnName : QString())},
                           {QStringLiteral("download_url"), orEmpty(url)},
                           {QStringLiteral("msg"), msg},
                           {QStringLiteral("status"), status}};
    AnalyticsViewModel::sharedBaseViewModel().recordEventWithEventIdDescPropertiesKeyArray(
        kFailDownloadRulesFile, desc, QList<int>{AnalyticsViewModel::kSmartMode});
}

void RuleManager::addName(const QString& name)
{
    WICPreference& store = m_cache->preference();
    // Reads the whole name map, changes it and writes it back. Each name maps to itself, so adding
    // a name twice leaves one entry.
    QVariantMap nameMap = store.getDictWithKey(CacheManager::kNameMapKey).value_or(QVariantMap());
    nameMap.insert(name, name);
    store.setDict(nameMap, CacheManager::kNameMapKey);
}

bool RuleManager::haveServerlineRuleWithLine(const LinePtr& line, qint32 mode)
{
    if (!line)
        return false;
    // App and game modes use the line's rule address; every other mode uses its default rule
    // address.
    const QString url = mode == StatusViewModel::kModeApp || mode == StatusViewModel::kModeGame ? line->ruleUrl
                                                                                               : line->defaultRuleUrl;
    const QString name = ruleFileName(url);
    if (!m_shareData->ruleFileStrWithRuleUrlStr(name).value_or(QString()).isEmpty())
        return true;
    // Without a stored file, the answer is false in game mode and otherwise says whether the
    // mode's bundled file has text. The download below only fills the store for a later call.
    const bool answer = mode != StatusViewModel::kModeGame && !setInitLocalRule().isEmpty();
    downRuleUrlContent(url, line, [this, life = std::weak_ptr<bool>(m_life), name](bool, const QString& text) {
        if (!life.lock() || text.isEmpty() || name.isEmpty())
            return;
        addName(name);
        m_shareData->addRuleFileStrWithRuleUrlStr(name, text);
    });
    return answer;
}

QString RuleManager::ruleFileDataStr()
{
    // The chosen text is cached. New downloads, or a change of line or mode, do not show until
    // setCurrentRuleForVIZAza or setRuleFileDataStr replaces it.
    if (!m_ruleFileDataStr.isEmpty())
        return m_ruleFileDataStr;
    const qint32 mode = StatusViewModel::sharedBaseViewModel().isSmart();
    LineViewModel& lines = lineVM();
    QString url;
    if (mode == StatusViewModel::kModeApp) {
        if (const LinePtr line = lines.currentLine())
            url = line->ruleUrl;
    } else if (mode == StatusViewModel::kModeGame) {
        if (const LinePtr line = lines.currentGameLine())
            url = line->ruleUrl;
    } else if (const LinePtr line = lines.currentLine()) {
        url = line->defaultRuleUrl;
    }
    QString text;
    if (const QString name = ruleFileName(url); !name.isEmpty())
        text = m_shareData->ruleFileStrWithRuleUrlStr(name).value_or(QString());
    // The fallback order is the stored file of the chosen address, then the bundled file of the
    // mode, then kBuiltInRule, so the result is never empty.
    if (text.isEmpty())
        text = setInitLocalRule();
    if (text.isEmpty())
        text = kBuiltInRule;
    m_ruleFileDataStr = text;
    return text;
}

QString RuleManager::setInitLocalRule()
{
    const bool appMode = StatusViewModel::sharedBaseViewModel().isSmart() == StatusViewModel::kModeApp;
    // App mode reads kAppModeRuleFile and any other mode kDefaultRuleFile; without a reader the
    // text is null.
    return m_bundleReader ? m_bundleReader(appMode ? kAppModeRuleFile : kDefaultRuleFile) : QString();
}

void RuleManager::setCurrentRuleForVIZAza()
{
    // Clearing first forces ruleFileDataStr to choose again for the current mode and line.
    m_ruleFileDataStr.clear();
    const QString text = ruleFileDataStr();
    VIZAZA& tunnel = VIZAZA::sharedVIZAZA();
    // The text goes through matchRule before it is handed to setRuleFile.
    tunnel.setRuleFile(tunnel.matchRule(text));
}

QVariantMap RuleManager::getDnsInfo()
{
    // Each key appears in the map only when the rule text names it.
    const QString text = ruleFileDataStr();
    QVariantMap info;
    if (const auto server = dnsValue(text, kDnsServerKey))
        info.insert(kDnsServerKey, *server);
    if (const auto type = dnsValue(text, kDnsTypeKey))
        info.insert(kDnsTypeKey, *type);
    if (const auto overTcp = dnsValue(text, kDnsOverTcpKey))
        info.insert(kDnsOverTcpKey, overTcp->contains(QStringLiteral("true")));
    return info;
}

std::optional<QString> RuleManager::substring(const QString& text, const QString& begin, const QString& end)
{
    // Null inputs give nothing; an empty but non-null begin matches at the start.
    if (text.isNull() || begin.isNull() || end.isNull())
        return std::nullopt;
    const qsizetype at = text.indexOf(begin, 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + begin.size();
    // The end is searched for only after the begin, so "a[X]b" with "[" and "]" gives "X", and a
    // missing end gives nothing.
    const qsizetype stop = text.indexOf(end, start, Qt::CaseInsensitive);
    if (stop < 0)
        return std::nullopt;
    return text.mid(start, stop - start);
}
