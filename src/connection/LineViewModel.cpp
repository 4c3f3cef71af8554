/*
 * Fetches the signed-in user's line list, or falls back to the encrypted bundled list, and turns
 * either into the grouped lists and the choice held by the view model. A fetched reply is checked
 * on the main thread, then mapped, grouped and written to the cache and share data on m_workQueue
 * by prepareReply. applyReply then puts the result in place back on the main thread and hands the
 * rule plan to the rule manager, after which a refresh notification is posted. The constructor
 * starts from the cached lines and groups, or from the bundle when either is missing; clearLine
 * empties the lists and the cache and then reloads the bundle. The three choice setters write
 * through to WIShareData, while the measurement and log helpers work on m_serverLines.
 */
#include "connection/LineViewModel.h"

#include "VIZAZA/VIZAZA.h"
#include "analytics/AnalyticsViewModel.h"
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/JsonMappers.h"
#include "core/crypto/WICEncryptHelper.h"
#include "core/crypto/WICKeySets.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Resources.h"

#include <QCoreApplication>

#include <QStringList>

namespace {

// Resource name of the bundled, encrypted start list read by initLocalLines.
const QString kBundleLineList = QStringLiteral("line.txt");
const QString kLines = QStringLiteral("lines");
const QString kGroups = QStringLiteral("groups");
const QString kFields = QStringLiteral("fields");

// Turns a null message into an empty string before it goes into notification and analytics
// payloads.
QString orEmpty(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

// A missing cache entry gives an empty list, which sends the constructor to the bundled list.
LineList linesOf(const std::optional<QVariantList>& stored)
{
    return stored ? modelsOf<WISDServerLineInfo>(*stored) : LineList();
}

QString joinedDescriptions(const LineList& lines)
{
    QStringList texts;
    // A null entry shows as "(null)", so the log keeps one row per entry.
    for (const LinePtr& line : lines)
        texts.append(line ? line->description() : QStringLiteral("(null)"));
    return texts.join(u'\n');
}

}  // namespace

const QString LineViewModel::kRefershAllLineNotification = QStringLiteral("RefershAllLineNotification");
const QString LineViewModel::kFailRequestLine = QStringLiteral("FailRequestLine");

LineViewModel::TunnelControl LineViewModel::tunnelFacade()
{
    // Both lambdas look up the shared VIZAZA instance at the moment they are called.
    return {[](std::function<void(qint32)> block) { VIZAZA::sharedVIZAZA().getVPNStatus(std::move(block)); },
            [] { VIZAZA::sharedVIZAZA().disconnect(); }};
}

LineViewModel::LineViewModel() : LineViewModel(CacheManager::sharedManager(), WIShareData::sharedWIShareData()) {}

LineViewModel::LineViewModel(CacheManager& cache, WIShareData& shareData)
    : m_cache(&cache), m_shareData(&shareData), m_userVM(&UserViewModel::sharedBaseViewModel()),
      m_tunnel(tunnelFacade())
{
    // The choice is read back from share data before grouping, so sortGroups can re-link it to the
    // objects of the cached list.
    m_currentLine = m_shareData->currentLine();
    m_currentGroup = m_shareData->currentGroup();
    m_currentGameLine = m_shareData->currentGameLine();

    WICPreference& store = m_cache->preference();
    m_serverLines = linesOf(store.getInfoArrayWithkey(CacheManager::kAllLineKey, WISDServerLineInfo::staticClass()));
    const std::optional<QVariantList> groups =
        store.getInfoArrayWithkey(CacheManager::kLineGroupsKey, WISDLineGroup::staticClass());
    // A missing dict becomes an empty map, so no group starts expanded.
    m_openedGroupDict = store.getDictWithKey(CacheManager::kOpenedGroupKey).value_or(QVariantMap());
    // Both cached lines and cached groups are needed; if either is missing, the bundled list is
    // loaded instead.
    if (!m_serverLines.isEmpty() && groups)
        sortGroups(modelsOf<WISDLineGroup>(*groups));
    else
        initLocalLines();
}

void LineViewModel::installHooks()
{
    CoreHooks& h = CoreHooks::shared();
    // Each hook resolves the shared instance when it runs, not when it is installed.
    h.clearLine = [] { sharedBaseViewModel().clearLine(); };
    h.getServerLine = [](bool shouldRequest) {
        sharedBaseViewModel().getServerLineWithShouldRequest(shouldRequest, nullptr, nullptr);
    };
    h.getAuthorityInfo = [](CoreHooks::StatusCompletion completion) {
        sharedBaseViewModel().getAuthorityInfoCompletion(std::move(completion));
    };
    h.removeAuthInfo = [] { sharedBaseViewModel().removeAuthInfo(); };
    h.currentLine = [] { return sharedBaseViewModel().currentLine(); };
    h.currentGameLine = [] { return sharedBaseViewModel().currentGameLine(); };
    h.currentGroup = [] { return sharedBaseViewModel().currentGroup(); };
    h.allFreeLineList = [] { return sharedBaseViewModel().allFreeLineList(); };
    h.allVipLineList = [] { return sharedBaseViewModel().allVipLineList(); };
}

RuleManager& LineViewModel::ruleManager() const
{
    // An injected rule manager wins; without one the shared manager is used.
    return m_rules ? *m_rules : RuleManager::sharedManager();
}

LineList LineViewModel::cnServerList() const
{
    std::lock_guard lock(m_listMutex);
    // Hands out a copy taken under the lock, so a reader on another thread never sees the list
    // while applyGrouping is replacing it.
    return m_cnServerList;
}

void LineViewModel::postRefresh(int status, const QString& msg, bool success)
{
    platform::NotificationCenter::defaultCenter().postNotification(
        kRefershAllLineNotification,
        QVariantMap{{QStringLiteral("status"), status}, {QStringLiteral("msg"), orEmpty(msg)},
                    {QStringLiteral("success"), success}});
}

// ---- Fetch ------------------------------------------------------------------------------------

void LineViewModel::getServerLineWithShouldRequest(bool shouldRequest, RequestingBlock isRequestingCom,
                                                   Completion completion)
{
    // Without a login the completion gets failure, status 0 and an empty message; isRequestingCom
    // is not called and no refresh is posted.
    if (!m_userVM->isLogin()) {
        if (completion)
            completion(false, 0, QStringLiteral(""));
        return;
    }
    if (!shouldRequest) {
        const std::optional<QString> next = m_cache->getLastUpdateServerLineInfoDate();
        // The cached list counts as fresh while today's date text compares less than or equal to
        // the stored expiry text. In that case no request is made, but a successful refresh is
        // still posted and the completion is answered with status 1.
        if (next && !next->isEmpty() && CacheManager::dateText(platform::clock::now()) <= *next) {
            if (isRequestingCom)
                isRequestingCom(false);
            postRefresh(1, QString(), true);
            if (completion)
                completion(true, 1, QString());
            return;
        }
    }
    if (isRequestingCom)
        isRequestingCom(true);
    const std::shared_ptr<User> user = m_userVM->user();
    client().getServerLinesWithUserId(
        user->userId, user->token,
        [this, life = std::weak_ptr<bool>(m_life),
         completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            // Once the view model is gone, neither the notification nor the completion runs.
            if (!life.lock())
                return;
            const QString text = msg.value_or(QString());
            // A failed call or any status other than 1 is recorded as an analytics event carrying
            // the status and message, then posted as a refresh with the server's values.
            if (!success || status != 1) {
                const QVariantMap desc{{QStringLiteral("status"), status}, {QStringLiteral("msg"), orEmpty(text)}};
                AnalyticsViewModel::sharedBaseViewModel().recordEventWithEventIdDescPropertiesKeyArray(
                    kFailRequestLine, desc, QList<int>{AnalyticsViewModel::kSmartMode});
                postRefresh(status, text, success);
                if (completion)
                    completion(success, status, text);
                return;
            }
            // Mapped, grouped and stored into new objects off the main thread, one reply at a time;
            // the results are applied in that order.
            platform::async(
                *m_workQueue,
                [cache = m_cache, shareData = m_shareData, fields] { return prepareReply(fields, *cache, *shareData); },
                QCoreApplication::instance(), [this, life, completion](PreparedReply prepared) {
                    if (!life.lock())
                        return;
                    applyReply(std::move(prepared));
                    // Posted as success even when the reply had no lines and applyReply changed
                    // nothing.
                    postRefresh(1, QString(), true);
                    if (completion)
                        completion(true, 1, QString());
                });
        });
}

LineViewModel::PreparedReply LineViewModel::prepareReply(const QVariant& fields, CacheManager& cache,
                                                         WIShareData& shareData)
{
    PreparedReply prepared;
    // Fields that are not a map are treated as empty, which yields no lines.
    const QVariantMap dict = fields.typeId() == QMetaType::QVariantMap ? fields.toMap() : QVariantMap();
    const LineList lines = WISDServerLineInfo::dictToInfoArrayWithFields(dict, kLines);
    // With no lines, hasLines stays false: nothing is cached, the expiry is not moved and
    // applyReply leaves everything as it was.
    if (lines.isEmpty())
        return prepared;
    const GroupList groups = WISDLineGroup::dictToInfoArrayWithFields(dict, kGroups);
    prepared.hasLines = true;
    prepared.grouped = LineGrouping::group(lines, groups);
    cache.setInfoArray(variantList(lines), CacheManager::kAllLineKey, WISDServerLineInfo::staticClass());
    // Cached groups are overwritten only when the reply has groups; otherwise the earlier cached
    // groups stay next to the new lines.
    if (!groups.isEmpty())
        cache.setInfoArray(variantList(groups), CacheManager::kLineGroupsKey, WISDLineGroup::staticClass());
    shareData.setChinaLineArray(prepared.grouped.cnServerList);
    prepared.rulePlan = RuleManager::planWithLines(lines);
    // The next update is due kNextUpdateSeconds (86400) after now; until then a call with
    // shouldRequest false skips the request.
    cache.setLastUpdateServerLineInfoDate(CacheManager::expiryText(kNextUpdateSeconds, platform::clock::now()));
    return prepared;
}

void LineViewModel::applyReply(PreparedReply prepared)
{
    if (!prepared.hasLines)
        return;
    // serverLines is replaced only here, on the main thread, before the grouping re-links the
    // choice.
    m_serverLines = prepared.grouped.serverLines;
    applyGrouping(std::move(prepared.grouped));
    // Rule downloads are planned off the main thread but started only after the new grouping is in
    // place.
    ruleManager().removeAndDwonloadRule(prepared.rulePlan);
}

// ---- Bundled list and clearing ----------------------------------------------------------------

void LineViewModel::initLocalLines()
{
    const QString path = platform::resources::pathForResource(kBundleLineList);
    // Without the bundled file, the current lists and choice stay as they are.
    if (path.isNull())
        return;
    // Decrypted with the normal key set; a failed or empty result returns before any state
    // changes.
    const std::optional<QString> plain =
        WICEncryptHelper(WICKeySets::normal()).aes128DecryptString(QString::fromUtf8(platform::resources::read(path)));
    if (!plain || plain->isEmpty())
        return;
    const std::optional<QVariantMap> reply = WICDictJsonMapper::jsonStringToDict(*plain);
    if (!reply)
        return;
    const QVariant fieldsValue = reply->value(kFields);
    const QVariantMap fields = fieldsValue.typeId() == QMetaType::QVariantMap ? fieldsValue.toMap() : QVariantMap();
    // An empty bundled list makes sortGroups return at once, so the old groups and choice stay in
    // place.
    m_serverLines = WISDServerLineInfo::dictToInfoArrayWithFields(fields, kLines);
    sortGroups(WISDLineGroup::dictToInfoArrayWithFields(fields, kGroups));
    // Bundled lines start unmeasured, then take the stored measurements of matching lines, and the
    // merged list is saved back as the ping cache.
    markServerLinesUnmeasured();
    m_cache->setLastSingeTest(QString());
    savePingCache(matchPingArray(m_shareData->pingLineResultArr().value_or(LineList())));
}

void LineViewModel::clearLine()
{
    StatusViewModel::sharedBaseViewModel().setIsShowErrorView(false);
    m_serverLines.clear();
    {
        std::lock_guard lock(m_listMutex);
        m_cnServerList.clear();
    }
    m_freeGroup.clear();
    m_vipGroup.clear();
    m_superVipGroup.clear();
    m_vipGameGroup.clear();
    m_superVipGameGroup.clear();
    m_cnNotVipAutoLine = nullptr;
    m_cnVipAutoLine = nullptr;
    // The share data and the cache entries are emptied too, so the next start also falls back to
    // the bundle.
    m_shareData->setChinaLineArray({});
    m_cache->setInfoArray({}, CacheManager::kAllLineKey, WISDServerLineInfo::staticClass());
    m_cache->setInfoArray({}, CacheManager::kLineGroupsKey, WISDLineGroup::staticClass());
    // Reloading the bundle regroups and re-links the choice, or clears it when the chosen line and
    // group are gone.
    initLocalLines();
}

// ---- The choice -------------------------------------------------------------------------------

void LineViewModel::setCurrentLine(const LinePtr& line)
{
    // The outgoing auto-select line loses its auto-select info first, even when the same line is
    // being set again.
    if (m_currentLine && m_currentLine->autoSelect)
        m_currentLine->removeAutoSelectInfo();
    m_currentLine = line;
    m_shareData->setCurrentLine(line);
}

void LineViewModel::setCurrentGroup(const GroupPtr& group)
{
    m_currentGroup = group;
    m_shareData->setCurrentGroup(group);
}

void LineViewModel::setCurrentGameLine(const LinePtr& line)
{
    m_currentGameLine = line;
    m_shareData->setCurrentGameLine(line);
}

void LineViewModel::updateCurrentLine()
{
    // The line is taken from share data as it is, even when null, without writing back; the group
    // is written back only when it is cleared.
    m_currentLine = m_shareData->currentLine();
    if (GroupPtr group = m_shareData->currentGroup())
        m_currentGroup = std::move(group);
    else
        setCurrentGroup(nullptr);
}

void LineViewModel::setAutoSelectInfoWithAnotherInfo(const LinePtr& line)
{
    // Copies the given line into the current auto-select line and republishes it; with no current
    // line, null is published.
    if (m_currentLine)
        m_currentLine->setAutoSelectInfoWithAnotherInfo(line);
    m_shareData->setCurrentLine(m_currentLine);
}

void LineViewModel::removeAutoSelectInfo()
{
    // While a group is chosen, the line is dropped entirely instead of only losing its auto-select
    // info.
    if (m_currentGroup) {
        setCurrentLine(nullptr);
        return;
    }
    if (m_currentLine && m_currentLine->autoSelect) {
        m_currentLine->removeAutoSelectInfo();
        m_shareData->setCurrentLine(m_currentLine);
    }
}

// ---- Measurements, expanded groups and the diagnostic log -------------------------------------

void LineViewModel::markServerLinesUnmeasured()
{
    for (const LinePtr& line : std::as_const(m_serverLines)) {
        line->pingTime = QStringLiteral("0");
        line->pingDelay = WISDServerLineInfo::kUnmeasuredPing;
        line->newDelay = 0;
        line->signal = 0;
        line->speed = QStringLiteral("0");
        line->speedTime = QStringLiteral("0");
    }
}

const LineList& LineViewModel::matchPingArray(const LineList& lines)
{
    for (const LinePtr& measured : lines) {
        if (!measured)
            continue;
        // Every server line that matches takes the measured values; when several measured entries
        // match one line, the last one wins. The return value is m_serverLines itself, not the
        // input list.
        for (const LinePtr& line : std::as_const(m_serverLines)) {
            if (!line || !line->isSameToLineInfo(measured))
                continue;
            line->pingTime = measured->pingTime;
            line->pingDelay = measured->pingDelay;
            line->newDelay = measured->newDelay;
            line->signal = measured->signal;
            line->speed = measured->speed;
            line->speedTime = measured->speedTime;
        }
    }
    return m_serverLines;
}

void LineViewModel::savePingCache(const LineList& lines)
{
    m_shareData->setPingLineResultArr(lines);
}

void LineViewModel::setGroupOpened(bool opened, qint32 groupId)
{
    // Opening a group replaces the dict with that single id, so at most one group is expanded;
    // closing changes nothing, and nothing is stored until saveOpenedGroup.
    if (opened)
        m_openedGroupDict = QVariantMap{{QString::number(groupId), true}};
}

void LineViewModel::saveOpenedGroup()
{
    m_cache->preference().setDict(m_openedGroupDict, CacheManager::kOpenedGroupKey);
}

void LineViewModel::initLogTest(const LineList& lines, const QString& name)
{
    // With logging off, no text is built.
    if (!m_isOpenLineLog)
        return;
    // Starts a new log as "name:" followed by one line description per row.
    m_logText = QStringLiteral("%1:\n%2").arg(name, joinedDescriptions(lines));
}

void LineViewModel::addLogText(const LineList& lines, const QString& name)
{
    if (!m_isOpenLineLog)
        return;
    // An empty list is logged as dashes, and the text follows the colon on the same line, unlike
    // in initLogTest.
    const QString text = lines.isEmpty() ? QStringLiteral("--------") : joinedDescriptions(lines);
    m_logText += QStringLiteral("\n%1:%2").arg(name, text);
}
