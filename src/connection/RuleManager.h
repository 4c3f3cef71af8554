#pragma once
// Routing-rule files: after each line list the rule files its lines name are downloaded one name
// after another and kept under their file name; the text of the chosen line and routing mode
// (else the bundled file of the mode, else everything through the proxy) goes to the tunnel
// library, and the DNS settings are read from it. Main thread only, except planWithLines().
#include "connection/LineGrouping.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CacheManager;
class LineViewModel;
class WIShareData;

class RuleManager {
public:
    static const QString kBuiltInRule;           // "[Rule]\r\nFINAL,PROXY"
    static const QString kAppModeRuleFile;       // "vandrel_rule.ini"
    static const QString kDefaultRuleFile;       // "default_rule.ini"
    static const QString kFailDownloadRulesFile;  // event name
    // Keys of getDnsInfo().
    static const QString kDnsServerKey;   // "dns-server"
    static const QString kDnsTypeKey;     // "dns-type"
    static const QString kDnsOverTcpKey;  // "dns-over-tcp"
    static constexpr double kDownloadTimeout = 15.0;

    static RuleManager& sharedManager();

    // A manager over other stores (tests and tools); the app uses sharedManager().
    RuleManager(CacheManager& cache, WIShareData& shareData);
    RuleManager(const RuleManager&) = delete;
    RuleManager& operator=(const RuleManager&) = delete;

    // Where the chosen line comes from: the shared line view model unless another is set.
    void setLineViewModel(LineViewModel* lineVM) { m_lineVM = lineVM; }
    // Reads a bundled rule file by name (a null text when there is none); the app's resources by default.
    using BundleReader = std::function<QString(const QString& fileName)>;
    void setBundleReader(BundleReader reader) { m_bundleReader = std::move(reader); }

    // The rule files of a line list: every address with the line it came from (first appearance
    // decides the order, a later line takes over the address) and the distinct file names.
    struct RulePlan {
        QStringList names;
        QList<std::pair<QString, LinePtr>> urlMap;
    };
    static RulePlan planWithLines(const LineList& lines);
    // The last component of the address's path; the empty text for none.
    static QString ruleFileName(const QString& url);

    void removeAndDwonloadRule(const LineList& lines);
    void removeAndDwonloadRule(const RulePlan& plan);
    // Runs the download chain from its current position.
    void startDownload(const QStringList& names, const QList<std::pair<QString, LinePtr>>& urlMap);
    void downRuleUrlContent(const QString& url, const LinePtr& line,
                            std::function<void(bool success, const QString& text)> completion);
    bool haveServerlineRuleWithLine(const LinePtr& line, qint32 mode);

    QString ruleFileDataStr();
    void setRuleFileDataStr(const QString& text) { m_ruleFileDataStr = text; }
    // The bundled rule file of the current routing mode; a null text when there is none.
    QString setInitLocalRule();
    void setCurrentRuleForVIZAza();
    QVariantMap getDnsInfo();
    // The text between the first begin and the next end after it, both found ignoring case.
    static std::optional<QString> substring(const QString& text, const QString& begin, const QString& end);

    int udateCount() const { return m_udateCount; }
    int urlCount() const { return m_urlCount; }

private:
    LineViewModel& lineVM() const;
    void addName(const QString& name);
    void recordFailure(const LinePtr& line, const QString& url, const QString& msg, int status);

    CacheManager* m_cache;
    WIShareData* m_shareData;
    LineViewModel* m_lineVM = nullptr;
    BundleReader m_bundleReader;
    QString m_ruleFileDataStr;
    int m_udateCount = 0;
    int m_urlCount = 0;
    // A new line list starts a new chain; answers that arrive for an older one are dropped.
    quint64 m_chain = 0;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};
