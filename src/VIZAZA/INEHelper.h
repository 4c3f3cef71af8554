#pragma once
// Builds the tunnel's INI configuration: the default general settings, the proxy servers of the
// lines, the proxy group that selects among them, and the routing rules. Every INI text that is
// taken consumes the configuration and the rule lines.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>
#include <optional>

class INEHelper {
public:
    static INEHelper& sharedINEHelper();

    INEHelper(const INEHelper&) = delete;
    INEHelper& operator=(const INEHelper&) = delete;

    void loadRule();
    void setProxyUser(const QString& proxyEntry);
    // Replaces the proxy servers by the entries ("ine,address,port,key,cipher") and the groups by
    // one group selecting them. An entry that is not five such fields, or whose fields hold a
    // line break or "[", is left out. Answers whether any entry was taken.
    bool setSelectLineProxy(const QVariantMap& proxyEntries);
    std::optional<QString> ineIniString();
    static QString getINEFilter(qint32 policy);
    static std::optional<QStringList> getDnsServer(const QVariantMap& iniDict);
    void setDnsServer(const QStringList& servers);
    std::optional<QStringList> getBypassTun() const;
    void setBypassTun(const QStringList& entries);
    std::optional<QStringList> getSkipProxy() const;
    void setSkipProxy(const QStringList& entries);
    QVariant getProxyServer() const;
    QVariant getProxyGroup() const;
    QVariant getUrlWrite() const;
    void setProxyServer(const QVariant& section);
    void setProxyGroupSection(const QVariant& section);
    void setURLRewrite(const QVariant& section);
    void setFinalRuel(qint32 policy);
    void setINERule(const QVariantMap& rules);
    QString matchRule(const QString& ruleFileText);
    bool setRuleFile(const QString& text);

    // A value that can stand as one field of a proxy entry or a rule line: no line break, no "["
    // and no ",".
    static bool isIniFieldValue(const QString& value);

    // Read access for callers and tests.
    std::optional<QVariantMap> iniDict() const;
    QStringList allRuleArray() const;
    qint32 customFinalRule() const;
    bool isMatchRule() const;

private:
    INEHelper() = default;

    std::optional<QStringList> generalList(const char* key) const;
    void setGeneralList(const char* key, const QStringList& entries);
    void setSection(const char* name, const QVariant& section);
    QVariant section(const char* name) const;

    // The facade's operations arrive one after the other; the lock only keeps two of them from
    // tearing a field.
    mutable std::recursive_mutex m_lock;
    std::optional<QVariantMap> m_iniDict;
    QStringList m_allRuleArray;
    QVariantMap m_allProxyDict;
    QVariantMap m_allProxyGroupDict;
    qint32 m_customFinalRule = 2;
    bool m_isMatchRule = false;
    QString m_tmpProxyRuleKey;
};
