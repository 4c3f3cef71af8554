#pragma once
// The client's model of the service's line list: every line and group the signed-in user may
// see, the chosen line, group and game line, and the automatic pools. It fetches the list,
// keeps it in the app cache (with the encrypted copy in the bundle as the start), groups it into
// areas, builds the authority entries of the connect line list and announces every load with
// "RefershAllLineNotification".
//
// Threads: everything here is read and written on the main thread, except that a fetched list is
// mapped, grouped and stored on a background queue into new objects (one reply at a time, in the
// order the replies take the work lock), and cnServerList() may be read from any thread.
#include "connection/LineGrouping.h"
#include "connection/RuleManager.h"
#include "core/account/BaseViewModel.h"

#include "platform/Dispatch.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CacheManager;
class UserViewModel;
class WIShareData;

class LineViewModel : public ViewModel<LineViewModel> {
public:
    using Completion = std::function<void(bool success, int status, const QString& msg)>;
    using RequestingBlock = std::function<void(bool requesting)>;

    static const QString kRefershAllLineNotification;  // "RefershAllLineNotification"
    static const QString kFailRequestLine;             // event name
    static constexpr qint64 kNextUpdateSeconds = 86400;

    // The tunnel operations the grouping needs; the shared tunnel facade unless a test wraps it.
    struct TunnelControl {
        std::function<void(std::function<void(qint32)>)> getVPNStatus;
        std::function<void()> disconnect;
    };

    static TunnelControl tunnelFacade();

    // A view model over other stores (tests and tools); the app uses sharedBaseViewModel().
    LineViewModel(CacheManager& cache, WIShareData& shareData);

    // Fills core's line slots with the shared instance's operations.
    static void installHooks();

    UserViewModel& userVM() const { return *m_userVM; }
    WIShareData& shareData() const { return *m_shareData; }
    CacheManager& cache() const { return *m_cache; }
    void setRuleManager(RuleManager* rules) { m_rules = rules; }
    RuleManager& ruleManager() const;
    void setTunnel(TunnelControl tunnel) { m_tunnel = std::move(tunnel); }

    // ---- The list ------------------------------------------------------------------------------
    const LineList& serverLines() const { return m_serverLines; }
    void setServerLines(const LineList& lines) { m_serverLines = lines; }
    // Read under the lock the grouping publishes with; safe from any thread.
    LineList cnServerList() const;
    const GroupList& freeGroup() const { return m_freeGroup; }
    const GroupList& vipGroup() const { return m_vipGroup; }
    const GroupList& superVipGroup() const { return m_superVipGroup; }
    const GroupList& vipGameGroup() const { return m_vipGameGroup; }
    const GroupList& superVipGameGroup() const { return m_superVipGameGroup; }
    LinePtr cnNotVipAutoLine() const { return m_cnNotVipAutoLine; }
    LinePtr cnVipAutoLine() const { return m_cnVipAutoLine; }
    const LineList& allFreeLineList() const { return m_allFreeLineList; }
    void setAllFreeLineList(const LineList& lines) { m_allFreeLineList = lines; }
    const LineList& allVipLineList() const { return m_allVipLineList; }
    void setAllVipLineList(const LineList& lines) { m_allVipLineList = lines; }

    void getServerLineWithShouldRequest(bool shouldRequest, RequestingBlock isRequestingCom, Completion completion);
    void initLocalLines();
    void clearLine();

    // The two halves of storing an accepted reply. prepareReply maps, groups and stores into new
    // objects and touches nothing of the view model, so it runs off the main thread; applyReply
    // puts the result in place on the main thread.
    struct PreparedReply {
        GroupedLines grouped;
        bool hasLines = false;
        RuleManager::RulePlan rulePlan;
    };
    static PreparedReply prepareReply(const QVariant& fields, CacheManager& cache, WIShareData& shareData);
    void applyReply(PreparedReply prepared);

    // ---- Grouping ------------------------------------------------------------------------------
    void sortGroups(const GroupList& groups);
    GroupPtr queryGroupPrivilegeWithLineGroupId(qint32 groupId) const;

    // ---- The choice ----------------------------------------------------------------------------
    LinePtr currentLine() const { return m_currentLine; }
    void setCurrentLine(const LinePtr& line);
    GroupPtr currentGroup() const { return m_currentGroup; }
    void setCurrentGroup(const GroupPtr& group);
    LinePtr currentGameLine() const { return m_currentGameLine; }
    void setCurrentGameLine(const LinePtr& line);
    void updateCurrentLine();
    void setAutoSelectInfoWithAnotherInfo(const LinePtr& line);
    void removeAutoSelectInfo();

    // ---- Authority -----------------------------------------------------------------------------
    void getAuthorityInfoCompletion(Completion completion);
    std::optional<QVariantMap> getAuthorityInfoWithCurrentLine(const LinePtr& line);
    QVariantList getAllFreeLine();
    QVariantList getAllVipLine();
    void removeAuthInfo();

    // ---- Measurements and expanded groups ------------------------------------------------------
    // Every line of serverLines without a measurement ("0", not measured).
    void markServerLinesUnmeasured();
    const LineList& matchPingArray(const LineList& lines);
    void savePingCache(const LineList& lines);
    const QVariantMap& openedGroupDict() const { return m_openedGroupDict; }
    void setGroupOpened(bool opened, qint32 groupId);
    void saveOpenedGroup();

    // ---- Diagnostic log of the automatic choice ------------------------------------------------
    bool isOpenLineLog() const { return m_isOpenLineLog; }
    void setIsOpenLineLog(bool on) { m_isOpenLineLog = on; }
    const QString& logText() const { return m_logText; }
    void initLogTest(const LineList& lines, const QString& name);
    void addLogText(const LineList& lines, const QString& name);

private:
    friend class ViewModel<LineViewModel>;
    LineViewModel();

    // The grouping's effects on the lists and the choice, on the main thread.
    void applyGrouping(GroupedLines grouped);
    QVariantList authorityEntries(const LineList& pool);
    void postRefresh(int status, const QString& msg, bool success);

    CacheManager* m_cache;
    WIShareData* m_shareData;
    UserViewModel* m_userVM;
    RuleManager* m_rules = nullptr;
    TunnelControl m_tunnel;

    LineList m_serverLines;
    LineList m_cnServerList;  // written under m_listMutex
    GroupList m_freeGroup, m_vipGroup, m_superVipGroup, m_vipGameGroup, m_superVipGameGroup;
    LinePtr m_cnNotVipAutoLine, m_cnVipAutoLine;
    LineList m_allFreeLineList, m_allVipLineList;
    LinePtr m_currentLine;
    GroupPtr m_currentGroup;
    LinePtr m_currentGameLine;
    QVariantMap m_openedGroupDict;
    bool m_isOpenLineLog = false;
    QString m_logText;

    mutable std::mutex m_listMutex;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
    // Stores accepted replies one at a time, off the main thread; their results come back in that
    // order. Last, so it finishes its work before the rest goes.
    std::unique_ptr<platform::SerialQueue> m_workQueue = std::make_unique<platform::SerialQueue>(QStringLiteral("lines.store"));
};
