/*
 * Keeps one shared INI configuration dictionary and a list of rule lines, both guarded by m_lock.
 * loadRule fills the default General, Proxy, Proxy Group and Rule sections. The setters then
 * replace or edit sections and the General lists, which requires a loaded dictionary, while
 * setINERule and setRuleFile collect rule lines in m_allRuleArray. ineIniString merges those
 * rules, with a FINAL line at the end, into the Rule section, writes the text, and then clears
 * both the dictionary and the rules. So loadRule must run again before the next configuration is
 * built.
 */
#include "VIZAZA/INEHelper.h"

#include "VIZAZA/INEArrayJsonMapper.h"
#include "VIZAZA/INEDictMapper.h"
#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEPreference.h"
#include "platform/Settings.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

constexpr char kGeneral[] = "General";
constexpr char kProxy[] = "Proxy";
constexpr char kProxyGroup[] = "Proxy Group";
constexpr char kRule[] = "Rule";
constexpr char kUrlRewrite[] = "URL Rewrite";
// Any rule line that contains this text counts as the final rule, wherever the text appears in it.
const QString kFinal = QStringLiteral("FINAL");

// Builds the default proxy line: the address and the library's default password are put into a
// fixed five-field entry.
QString defaultProxyEntry(const QString& address)
{
    return QStringLiteral("ine,%1,12000,%2,aes-256-cfb").arg(address, INELibrarySettings::defaultProxyPassword());
}

// An invalid value, an empty map or an empty list counts as empty. A value of any other type
// counts as filled.
bool isEmptySection(const QVariant& section)
{
    if (!section.isValid())
        return true;
    const int type = section.metaType().id();
    if (type == QMetaType::QVariantMap)
        return section.toMap().isEmpty();
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList)
        return section.toList().isEmpty();
    return false;
}

// The whole key must be an IPv4 address, with an optional prefix length.
bool isAddressKey(const QString& key)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(?:\d{1,3}\.){3}\d{1,3}(?:/\d{1,2})?$)"));
    return pattern.match(key).hasMatch();
}

}  // namespace

INEHelper& INEHelper::sharedINEHelper()
{
    static INEHelper instance;
    return instance;
}

bool INEHelper::isIniFieldValue(const QString& value)
{
    // A field must contain no line break, "[" or ",", so that it cannot start a section, split a
    // line or add a field.
    return !value.contains(u'\n') && !value.contains(u'\r') && !value.contains(u'[') && !value.contains(u',');
}

void INEHelper::loadRule()
{
    std::lock_guard lock(m_lock);
    // A loaded, non-empty dictionary is kept as it is, so edits made since the last load are not
    // overwritten.
    if (m_iniDict && !m_iniDict->isEmpty())
        return;
    QVariantMap dict;
    dict.insert(kGeneral, QVariantMap{
                              {"bypass-tun", "0.0.0.0/0,192.168.0.0/16, 10.0.0.0/8,"},
                              {"dns-server", "8.8.8.8, 8.8.4.4"},
                              {"skip-proxy", "192.168.0.0/16, 10.0.0.0/8,localhost, *.local"},
                              {"bypass-system", "true"},
                          });
    dict.insert(kProxy, QVariantMap{
                            {"A", defaultProxyEntry(platform::settings::text(platform::settings::Key::DefaultProxyA))},
                            {"B", defaultProxyEntry(platform::settings::text(platform::settings::Key::DefaultProxyB))},
                            {"C", defaultProxyEntry(platform::settings::text(platform::settings::Key::DefaultProxyC))},
                        });
    dict.insert(kProxyGroup, QVariantMap{{"ProxyA", "select,A"}, {"ProxyB", "select,B"}, {"ProxyC", "select,C"}});
    // The Rule section starts with only the final rule, whose policy comes from m_customFinalRule
    // as set by setFinalRuel or setINERule.
    dict.insert(kRule, QStringList{QStringLiteral("FINAL, %1").arg(getINEFilter(m_customFinalRule))});
    m_iniDict = dict;
}

void INEHelper::setProxyUser(const QString& proxyEntry)
{
    std::lock_guard lock(m_lock);
    // Needs a loaded dictionary. A null entry changes nothing, but an empty, non-null entry is
    // stored.
    if (!m_iniDict || proxyEntry.isNull())
        return;
    QVariant proxy = m_iniDict->value(kProxy);
    // The preference and Proxy are updated only when Proxy is a non-empty map. The group below may
    // still be pointed at PROXY_USER even when this step is skipped.
    if (!isEmptySection(proxy) && proxy.metaType().id() == QMetaType::QVariantMap) {
        INEPreference::sharedINEPreference().setProxyUser(proxyEntry);
        QVariantMap map = proxy.toMap();
        map.insert("PROXY_USER", proxyEntry);
        m_iniDict->insert(kProxy, map);
    }
    QVariant group = m_iniDict->value(kProxyGroup);
    if (!isEmptySection(group) && group.metaType().id() == QMetaType::QVariantMap) {
        QVariantMap map = group.toMap();
        map.insert("PROXY", "select, PROXY_USER");
        m_iniDict->insert(kProxyGroup, map);
    }
}

bool INEHelper::setSelectLineProxy(const QVariantMap& proxyEntries)
{
    std::lock_guard lock(m_lock);
    if (!m_iniDict)
        return false;
    // A line whose values would break the INI text (a line break or "[" in a field, or a ","
    // that adds a field) is dropped like a line with a missing key.
    QVariantMap usable;
    for (auto it = proxyEntries.begin(); it != proxyEntries.end(); ++it) {
        const QString entry = it.value().toString();
        const QStringList fields = entry.split(u',');
        const bool sound = fields.size() == 5 && std::all_of(fields.begin(), fields.end(), &INEHelper::isIniFieldValue) &&
                           isIniFieldValue(it.key()) && !it.key().contains(u'=');
        if (sound)
            usable.insert(it.key(), entry);
    }
    // Proxy is replaced even when no entry is usable, which leaves the section empty.
    m_iniDict->insert(kProxy, usable);
    const QString joined = usable.keys().join(u',');
    // When nothing is usable, the old Proxy Group stays in place even though Proxy is now empty.
    if (joined.isEmpty())
        return false;
    // QVariantMap keys come out sorted, so the group lists the names in order, for example
    // "select, A,B".
    m_iniDict->insert(kProxyGroup, QVariantMap{{"PROXY", QStringLiteral("select, %1").arg(joined)}});
    return true;
}

std::optional<QString> INEHelper::ineIniString()
{
    std::lock_guard lock(m_lock);
    if (!m_iniDict)
        return std::nullopt;
    QStringList rules = m_allRuleArray;
    // With no collected rules, the Rule section from loadRule stays as it is.
    if (!rules.isEmpty()) {
        const bool hasFinal = std::any_of(rules.begin(), rules.end(), [](const QString& r) { return r.contains(kFinal); });
        // The default final rule is appended only when no collected line already contains FINAL.
        if (!hasFinal)
            rules.append(QStringLiteral("FINAL, %1").arg(getINEFilter(m_customFinalRule)));
        m_iniDict->insert(kRule, rules);
    }
    const auto text = INEDictMapper::dictToIniString(*m_iniDict);
    // The dictionary and the rules are cleared even when writing yields none, so each built
    // configuration produces text only once.
    m_iniDict.reset();
    m_allRuleArray.clear();
    return text;
}

QString INEHelper::getINEFilter(qint32 policy)
{
    switch (policy) {
    // 1 means REJECT and 2 means PROXY; 0 and every other value fall back to DIRECT.
    case 1: return QStringLiteral("REJECT");
    case 2: return QStringLiteral("PROXY");
    default: return QStringLiteral("DIRECT");
    }
}

std::optional<QStringList> INEHelper::getDnsServer(const QVariantMap& iniDict)
{
    const QVariantMap general = iniDict.value(kGeneral).toMap();
    if (!general.contains("dns-server"))
        return std::nullopt;
    return general.value("dns-server").toString().split(u',');
}

std::optional<QStringList> INEHelper::generalList(const char* key) const
{
    std::lock_guard lock(m_lock);
    if (!m_iniDict)
        return std::nullopt;
    // Reads the loaded dictionary the same way getDnsServer reads a given one. The result is none
    // when nothing is loaded or the key is absent.
    const QVariantMap general = m_iniDict->value(kGeneral).toMap();
    if (!general.contains(QLatin1String(key)))
        return std::nullopt;
    return general.value(QLatin1String(key)).toString().split(u',');
}

void INEHelper::setGeneralList(const char* key, const QStringList& entries)
{
    std::lock_guard lock(m_lock);
    if (!m_iniDict)
        return;
    QVariantMap general = m_iniDict->value(kGeneral).toMap();
    // The entries are joined with "," and no blank, replacing the whole key.
    general.insert(QLatin1String(key), entries.join(u','));
    m_iniDict->insert(kGeneral, general);
}

void INEHelper::setDnsServer(const QStringList& servers) { setGeneralList("dns-server", servers); }
std::optional<QStringList> INEHelper::getBypassTun() const { return generalList("bypass-tun"); }
void INEHelper::setBypassTun(const QStringList& entries) { setGeneralList("bypass-tun", entries); }
std::optional<QStringList> INEHelper::getSkipProxy() const { return generalList("skip-proxy"); }
void INEHelper::setSkipProxy(const QStringList& entries) { setGeneralList("skip-proxy", entries); }

QVariant INEHelper::section(const char* name) const
{
    std::lock_guard lock(m_lock);
    return m_iniDict ? m_iniDict->value(QLatin1String(name)) : QVariant();
}

void INEHelper::setSection(const char* name, const QVariant& value)
{
    std::lock_guard lock(m_lock);
    // An invalid value is ignored rather than clearing the section.
    if (!m_iniDict || !value.isValid())
        return;
    m_iniDict->insert(QLatin1String(name), value);
}

QVariant INEHelper::getProxyServer() const { return section(kProxy); }
QVariant INEHelper::getProxyGroup() const { return section(kProxyGroup); }
QVariant INEHelper::getUrlWrite() const { return section(kUrlRewrite); }
void INEHelper::setProxyServer(const QVariant& value) { setSection(kProxy, value); }
void INEHelper::setProxyGroupSection(const QVariant& value) { setSection(kProxyGroup, value); }
void INEHelper::setURLRewrite(const QVariant& value) { setSection(kUrlRewrite, value); }

void INEHelper::setFinalRuel(qint32 policy)
{
    std::lock_guard lock(m_lock);
    m_customFinalRule = policy;
}

void INEHelper::setINERule(const QVariantMap& rules)
{
    std::lock_guard lock(m_lock);
    if (rules.isEmpty())
        return;
    INEPreference& preference = INEPreference::sharedINEPreference();
    QString finalLine;
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        const QString& key = it.key();
        const qint32 code = it.value().toInt();
        // A code is skipped when its policy's preference switch is 0. Codes other than 0, 1 and 2
        // are never skipped here and become DIRECT.
        if ((code == 0 && preference.isOpenIneRuleDirect() == 0) || (code == 2 && preference.isOpenIneRuleProxy() == 0) ||
            (code == 1 && preference.isOpenIneRuleReject() == 0))
            continue;
        // An empty key, or one that would break the rule line or the INI text, makes no rule.
        if (key.isEmpty() || !isIniFieldValue(key))
            continue;
        const QString policy = getINEFilter(code);
        if (isAddressKey(key)) {
            m_allRuleArray.append(key.contains(u'/') ? QStringLiteral("IP-CIDR,%1,%2").arg(key, policy)
                                                     : QStringLiteral("IP-CIDR,%1/32,%2").arg(key, policy));
        } else if (key == kFinal) {
            // A FINAL key also sets the default final policy. Its line is appended after the loop,
            // so it follows the other rules from this call.
            m_customFinalRule = code;
            finalLine = QStringLiteral("%1,%2").arg(key, policy);
        } else {
            m_allRuleArray.append(QStringLiteral("DOMAIN-SUFFIX,%1,%2").arg(key, policy));
        }
    }
    if (!finalLine.isEmpty())
        m_allRuleArray.append(finalLine);
}

QString INEHelper::matchRule(const QString& ruleFileText)
{
    std::lock_guard lock(m_lock);
    const auto dict = INEDictMapper::iniStringToDic(ruleFileText);
    // Without a Rule section the empty text is returned, and m_isMatchRule is left unchanged.
    if (!dict || !dict->contains(kRule))
        return QString();
    const QVariant section = dict->value(kRule);
    QStringList lines;
    if (section.metaType().id() == QMetaType::QStringList || section.metaType().id() == QMetaType::QVariantList)
        for (const QVariant& v : section.toList())
            lines.append(v.toString());

    QVariantList emitted;
    bool emittedWithoutValue = false;
    for (const QString& line : lines) {
        const QStringList fields = line.split(u',');
        // Only lines with two or three fields are considered.
        if (fields.size() < 2 || fields.size() > 3)
            continue;
        const QString kind = fields.at(0).toUpper();
        std::optional<QString> policy;
        std::optional<QString> value;
        // A FINAL line takes its policy from the second field. IP-CIDR and DOMAIN lines need three
        // fields, the value and then the policy. Any other kind gets no policy and is skipped.
        if (kind.contains(kFinal)) {
            policy = fields.at(1).toUpper();
        } else if (kind.contains(QStringLiteral("IP-CIDR")) || kind.contains(QStringLiteral("DOMAIN"))) {
            if (fields.size() == 3) {
                value = fields.at(1);
                policy = fields.at(2).toUpper();
            }
        }
        // Policies are upper-cased and matched by containment, so "direct" and " DIRECT" both
        // pass.
        if (!policy || !(policy->contains(QStringLiteral("DIRECT")) || policy->contains(QStringLiteral("REJECT")) ||
                         policy->contains(QStringLiteral("PROXY"))))
            continue;
        // A rule with a value is kept, with the value lower-cased;
        // "domain-suffix,Example.COM,proxy" becomes "DOMAIN-SUFFIX,example.com,PROXY". Of the
        // rules without a value, only the first is kept.
        if (value && !value->isEmpty()) {
            emitted.append(QStringLiteral("%1,%2,%3").arg(kind, value->toLower(), *policy));
        } else if (!emittedWithoutValue) {
            emittedWithoutValue = true;
            emitted.append(QStringLiteral("%1,%2").arg(kind, *policy));
        }
    }
    // Marks the result as already matched, so the next setRuleFile takes its text as the JSON
    // array without matching it again.
    m_isMatchRule = true;
    return INEArrayJsonMapper::arrayToJsonString(emitted);
}

bool INEHelper::setRuleFile(const QString& text)
{
    std::lock_guard lock(m_lock);
    QString rules = text;
    // Raw rule-file text is normalised through matchRule unless matchRule ran just before. The
    // flag is reset either way, so it covers one call only.
    if (!m_isMatchRule)
        rules = matchRule(text);
    m_isMatchRule = false;
    if (!rules.isEmpty()) {
        const auto parsed = INEArrayJsonMapper::jsonStringToArray(rules);
        QStringList lines;
        bool texts = parsed && parsed->metaType().id() == QMetaType::QVariantList;
        if (texts) {
            for (const QVariant& v : parsed->toList()) {
                if (v.metaType().id() != QMetaType::QString) {
                    texts = false;
                    break;
                }
                lines.append(v.toString());
            }
        }
        // Anything other than a JSON array of texts clears all rules and fails.
        if (!texts) {
            m_allRuleArray.clear();
            return false;
        }
        QString finalLine;
        bool hasFinal = false;
        for (const QString& line : lines) {
            // When several lines contain FINAL, the last of them is taken as the final line.
            if (line.contains(kFinal)) {
                finalLine = line;
                hasFinal = true;
            }
        }
        if (hasFinal) {
            // removeAll drops every copy of that line, and then one copy goes to the end, so the
            // final rule comes last.
            lines.removeAll(finalLine);
            lines.append(finalLine);
        }
        m_allRuleArray = lines;
    }
    // An empty rules text keeps the previous rules. The result is true whenever at least one rule
    // is held.
    return !m_allRuleArray.isEmpty();
}

std::optional<QVariantMap> INEHelper::iniDict() const
{
    std::lock_guard lock(m_lock);
    return m_iniDict;
}

QStringList INEHelper::allRuleArray() const
{
    std::lock_guard lock(m_lock);
    return m_allRuleArray;
}

qint32 INEHelper::customFinalRule() const
{
    std::lock_guard lock(m_lock);
    return m_customFinalRule;
}

bool INEHelper::isMatchRule() const
{
    std::lock_guard lock(m_lock);
    return m_isMatchRule;
}
