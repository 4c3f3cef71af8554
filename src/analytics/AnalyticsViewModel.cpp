/*
 * Sets up the analytics library, keeps the user's identity, profile and super properties in step
 * with the account service, and turns the application's own events (API calls, alerts, orders,
 * payments, line measurements, the tunnel's auto-selection log and a pricing test) into tracked
 * events with named properties. Recording goes through track, which does nothing until
 * initCorvantisAnalytics has produced the library object, so events raised earlier are lost. The
 * anonymous helpers read the current line, line group and free and paid line lists from the
 * CoreHooks slots, and the smart mode from StatusViewModel. installHooks fills those CoreHooks
 * slots in the other direction, so that core code can record events through this class.
 */
#include "analytics/AnalyticsViewModel.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "VIZAZA/VIZAZA.h"
#include "core/CoreHooks.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/JsonMappers.h"
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"
#include "core/store/CacheManager.h"
#include "core/util/CCLanguageManager.h"
#include "core/util/StringUtil.h"
#include "platform/AppInfo.h"
#include "platform/Settings.h"

#include <QDebug>
#include <algorithm>

namespace {

using LinePtr = std::shared_ptr<WISDServerLineInfo>;

// Prefixes of the line name when the current line is auto-selected; the change-line title is
// matched exactly against alert titles in recordAlertPopView.
const QString kAutoFree = QStringLiteral("免费自动选路");
const QString kAutoVip = QStringLiteral("会员自动选路");
const QString kChangeLineTitle = QStringLiteral("切换线路");

// The line list's state, read through the hook slots.
struct LineState {
    // Any of these may be null: no line chosen, no game line, or no group.
    LinePtr currentLine;
    LinePtr currentGameLine;
    std::shared_ptr<WISDLineGroup> currentGroup;
    // QList::value(0) yields an empty pointer when the pool list is empty, so both pool heads are
    // null then.
    LinePtr firstFree;
    LinePtr firstVip;

    // A snapshot taken through the hook slots in one go; later changes to the line list are not
    // seen by it.
    static LineState read()
    {
        const CoreHooks& h = CoreHooks::shared();
        LineState s;
        s.currentLine = h.currentLine();
        s.currentGameLine = h.currentGameLine();
        s.currentGroup = h.currentGroup();
        s.firstFree = h.allFreeLineList().value(0);
        s.firstVip = h.allVipLineList().value(0);
        return s;
    }

    // A chosen group counts as automatic even when the current line itself has autoSelect off.
    bool autoChosen() const { return (currentLine && currentLine->autoSelect) || currentGroup; }
    // A current line with nonzero mode takes the head of the paid pool; zero mode, or no current
    // line at all, takes the head of the free pool.
    LinePtr poolFirst() const { return currentLine && currentLine->mode != 0 ? firstVip : firstFree; }
};

// Read again at every call, so a mode switch between two properties of one event is visible to the
// second.
bool gameMode()
{
    return StatusViewModel::sharedBaseViewModel().isSmart() == StatusViewModel::kModeGame;
}

// In game mode the game line wins even when an automatic choice is set; otherwise an automatic
// choice reports the pool head in place of the current line, and that head may be null.
LinePtr chosenLine(const LineState& s)
{
    if (gameMode())
        return s.currentGameLine;
    if (s.autoChosen())
        return s.poolFirst();
    return s.currentLine;
}

// Only a null string is replaced; an empty non-null string passes through unchanged.
QString textOrEmpty(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Example: an auto-selected line with mode 0 and a free pool headed by a line named "A" gives the
// free-auto prefix, "-", then "A"; with an empty pool the text ends in "-".
QString lineName(const LineState& s)
{
    if (gameMode())
        return s.currentGameLine ? textOrEmpty(s.currentGameLine->cnName) : QStringLiteral("");
    QString name = QStringLiteral("");
    if (s.currentLine) {
        if (!s.currentLine->autoSelect)
            name = textOrEmpty(s.currentLine->cnName);
        else if (s.currentLine->mode == 0)
            name = QStringLiteral("%1-%2").arg(kAutoFree, s.firstFree ? textOrEmpty(s.firstFree->cnName) : QString());
        else
            name = QStringLiteral("%1-%2").arg(kAutoVip, s.firstVip ? textOrEmpty(s.firstVip->cnName) : QString());
    }
    // A chosen group overrides every name worked out above, including the auto-selection text.
    if (s.currentGroup)
        name = textOrEmpty(s.currentGroup->groupName);
    return name;
}

// The same test feeds the profile flag directly and, combined with the user's own flag, the super
// property.
bool signedInAndPaid(const UserViewModel& userVM)
{
    return userVM.isLogin() && userVM.inTheVipTime();
}

// Decimal value of a measurement text; texts that are no number count as 0.
double numberOf(const QString& text)
{
    bool ok = false;
    // Trimming lets " 35 " read as 35, while "35ms" fails to parse and counts as 0, which sorts it
    // among the fastest.
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0;
}

// An empty non-null text is kept as empty, not turned into "0".
QString orZero(const QString& text)
{
    return text.isNull() ? QStringLiteral("0") : text;
}

}  // namespace

const QString AnalyticsViewModel::kEdition = QStringLiteral("MINOR");
const QString AnalyticsViewModel::kPromoPlatform = QStringLiteral("appstore");

// Read at each call, so a changed setting only takes effect at the next initCorvantisAnalytics.
QString AnalyticsViewModel::collectorUrl()
{
    return platform::settings::text(platform::settings::Key::AnalyticsHost);
}

// Each lambda looks up the shared instances at call time and captures nothing, so the slots stay
// usable for as long as the singletons exist.
void AnalyticsViewModel::installHooks()
{
    CoreHooks& h = CoreHooks::shared();
    h.recordApiRequest = [](int type, const QString& result, const QString& msg, double consumedTime,
                            int responseCount) {
        sharedBaseViewModel().recordApiRequest(type, result, msg, consumedTime, responseCount);
    };
    h.corvantisAnalyticsLoginUserVM = [] {
        sharedBaseViewModel().corvantisAnalyticsLoginUserVM(UserViewModel::sharedBaseViewModel());
    };
    h.recordABTestInfo = [] { sharedBaseViewModel().recordABTestInfo(); };
    h.recordAlertPopView = [](const QString& title, const std::optional<QString>& msg) {
        sharedBaseViewModel().recordAlertPopView(title, msg);
    };
    h.recordEventWithEventId = [](const QString& eventId, const QVariantMap& desc) {
        sharedBaseViewModel().recordEventWithEventId(eventId, desc);
    };
}

// ---- Set-up and identity ---------------------------------------------------------------------

void AnalyticsViewModel::initCorvantisAnalytics(const QVariantMap& launchOptions)
{
    // On failure every later setting is skipped and m_sa stays null, which turns all recording
    // into no-ops.
    m_sa = CorvantisAnalyticsSDK::sharedInstanceWithServerURL(collectorUrl(), launchOptions);
    if (!m_sa)
        return;
    m_sa->enableLog(false);
    if (CorvantisAnalyticsSDK* shared = CorvantisAnalyticsSDK::sharedInstance())
        shared->enableTrackGPSLocation(false);
    // Super properties and the profile are set before automatic tracking is switched on.
    updateSuperPropertiesUserVM(&UserViewModel::sharedBaseViewModel());
    m_sa->setFlushBulkSize(100);
    m_sa->setFlushInterval(60000);
    m_sa->enableHeatMap();
    setProfileProperties(UserViewModel::sharedBaseViewModel());
    m_sa->enableAutoTrack(CorvantisAnalyticsEventTypeAppStart | CorvantisAnalyticsEventTypeAppEnd
                          | CorvantisAnalyticsEventTypeAppClick | CorvantisAnalyticsEventTypeAppViewScreen);
}

void AnalyticsViewModel::appInstallation()
{
    if (m_sa)
        m_sa->trackInstallation(QStringLiteral("$AppInstall"));
}

// is_vip here is 1 only when the user is signed in, inside paid time, and the user record itself
// has isVip set; a missing user gives 0.
QVariantMap AnalyticsViewModel::superProperties(const UserViewModel& userVM) const
{
    const std::shared_ptr<User> user = userVM.user();
    const bool vip = signedInAndPaid(userVM) && user && user->isVip;
    return QVariantMap{{QStringLiteral("is_vip"), vip ? 1 : 0},
                       {QStringLiteral("edition"), kEdition},
                       {QStringLiteral("lang"), CCLanguageManager::shareInstance().getLangWithLanguage()}};
}

void AnalyticsViewModel::updateSuperPropertiesUserVM(UserViewModel* userVM)
{
    if (userVM && m_sa)
        m_sa->registerSuperProperties(superProperties(*userVM));
}

QVariantMap AnalyticsViewModel::profileProperties(const UserViewModel& userVM) const
{
    // Absent values are left out; the keys after them are still sent.
    const std::shared_ptr<User> user = userVM.user();
    QVariantMap profile{{QStringLiteral("promo_platform_code"), kPromoPlatform}};
    const QString version = platform::app::shortVersion();
    if (!version.isEmpty())
        profile.insert(QStringLiteral("$app_version"), version);
    // A missing user or an empty address both send an empty string, so the key is always present.
    profile.insert(QStringLiteral("email"), user && !user->emailAccount.isEmpty() ? user->emailAccount : QStringLiteral(""));
    profile.insert(QStringLiteral("phone"), user && !user->phone.isEmpty() ? user->phone : QStringLiteral(""));
    // Without a user, the group id is sent as 0.
    profile.insert(QStringLiteral("group_id"), user ? user->groupId : qint64(0));
    // Only a null group name is left out; an empty but non-null name is still sent.
    if (user && !user->groupName.isNull())
        profile.insert(QStringLiteral("group_name"), user->groupName);
    // Unlike the super property, this flag ignores the user's isVip field.
    profile.insert(QStringLiteral("is_vip"), signedInAndPaid(userVM));
    profile.insert(QStringLiteral("edition"), kEdition);
    return profile;
}

void AnalyticsViewModel::setProfileProperties(UserViewModel& userVM)
{
    if (m_sa)
        m_sa->people()->set(profileProperties(userVM));
}

// Without the library or a signed-in user nothing is sent, and the profile is not refreshed
// either.
void AnalyticsViewModel::corvantisAnalyticsLoginUserVM(UserViewModel& userVM)
{
    const std::shared_ptr<User> user = userVM.user();
    if (!m_sa || !user)
        return;
    m_sa->login(QString::number(user->userId));
    setProfileProperties(userVM);
    updateSuperPropertiesUserVM(&userVM);
}

QString AnalyticsViewModel::saLoginId() const
{
    // Empty when the library is not set up; the value comes from the library, not from
    // m_saLoginId.
    const QString loginId = m_sa ? m_sa->loginId() : QString();
    // The id itself never reaches a log line; the same mask the request log uses stands for it.
    qDebug().noquote() << QStringLiteral("saLoginId:%1").arg(loginId.isEmpty() ? QString() : QStringLiteral("******"));
    return loginId;
}

// Each call asks the account service afresh.
std::shared_ptr<User> AnalyticsViewModel::user() const
{
    return UserViewModel::sharedBaseViewModel().user();
}

// ---- Recording -------------------------------------------------------------------------------

void AnalyticsViewModel::track(const QString& eventId, const QVariantMap& properties)
{
    if (m_sa)
        m_sa->trackWithProperties(eventId, properties);
}

void AnalyticsViewModel::recordEventWithEventId(const QString& eventId, const std::optional<QVariantMap>& desc)
{
    // Only a null name is rejected; an empty but non-null name is passed on to the library.
    if (eventId.isNull())
        return;
    track(eventId, desc.value_or(QVariantMap()));
}

void AnalyticsViewModel::recordEventWithEventIdDescPropertiesKeyArray(const QString& eventId,
                                                                      const std::optional<QVariantMap>& desc,
                                                                      const std::optional<QList<int>>& propertiesKeyArray)
{
    if (eventId.isNull())
        return;
    track(eventId, getEventDictWithDesc(desc, propertiesKeyArray));
}

QVariantMap AnalyticsViewModel::getEventDictWithDesc(const std::optional<QVariantMap>& desc,
                                                     const std::optional<QList<int>>& propertiesKeyArray) const
{
    // The caller's map is copied, so adding properties never changes it.
    QVariantMap dict = desc.value_or(QVariantMap());
    if (!propertiesKeyArray)
        return dict;
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    // The line snapshot is read at most once per call, and only if one of the codes needs it, so
    // events with no line codes never touch the hooks.
    std::optional<LineState> lines;
    auto lineState = [&lines]() -> const LineState& {
        if (!lines)
            lines = LineState::read();
        return *lines;
    };
    // A repeated code inserts the same key again and overwrites its own earlier value; a key
    // already in desc is overwritten by the code's value.
    for (int code : *propertiesKeyArray) {
        switch (code) {
        case kIsFirstTime:
            dict.insert(QStringLiteral("$is_first_time"), status.isFirstToApp());
            break;
        case kManufacturer:
            // Manufacturer, province, city, longitude and latitude are fixed values, not measured
            // ones.
            dict.insert(QStringLiteral("$manufacturer"), QStringLiteral("Apple"));
            break;
        case kProvince:
            dict.insert(QStringLiteral("$province"), QStringLiteral(""));
            break;
        case kCity:
            dict.insert(QStringLiteral("$city"), QStringLiteral(""));
            break;
        case kPromoPlatformCode:
            dict.insert(QStringLiteral("promo_platform_code"), kPromoPlatform);
            break;
        case kPackageName:
            dict.insert(QStringLiteral("package_name"), platform::app::bundleIdentifier());
            break;
        case kLang:
            // The first preferred language, or an empty string when the list is empty.
            dict.insert(QStringLiteral("lang"), CCLanguageManager::preferredLanguages().value(0, QStringLiteral("")));
            break;
        case kSmartMode:
            dict.insert(QStringLiteral("smart_mode"), status.isSmart());
            break;
        case kLine: {
            const LinePtr line = chosenLine(lineState());
            dict.insert(QStringLiteral("line"), line ? textOrEmpty(line->host) : QStringLiteral(""));
            break;
        }
        case kIsAuto:
            // Always false in game mode, whatever the automatic setting of the normal line.
            dict.insert(QStringLiteral("is_auto"), !gameMode() && lineState().autoChosen());
            break;
        case kPort: {
            const LinePtr line = chosenLine(lineState());
            // Port 0 when chosenLine yields no line.
            dict.insert(QStringLiteral("port"), line ? line->port : 0);
            break;
        }
        case kLongitude:
            dict.insert(QStringLiteral("longitude"), QStringLiteral(""));
            break;
        case kLatitude:
            dict.insert(QStringLiteral("latitude"), QStringLiteral(""));
            break;
        case kVpn:
            dict.insert(QStringLiteral("vpn"), status.vpnOpened());
            break;
        case kLineName:
            dict.insert(QStringLiteral("line_name"), lineName(lineState()));
            break;
        default:
            break;
        }
    }
    return dict;
}

void AnalyticsViewModel::recordApiRequest(qint32 type, const QString& result, const QString& msg, double consumedTime,
                                          qint32)
{
    // Any type other than 0 or 1 records an empty API name.
    QString apiName = QStringLiteral("");
    if (type == 0)
        apiName = QStringLiteral("用户登录");
    else if (type == 1)
        apiName = QStringLiteral("用户注册");
    recordEventWithEventIdDescPropertiesKeyArray(QStringLiteral("ApiRequest"),
                                                 QVariantMap{{QStringLiteral("api_name"), apiName},
                                                             {QStringLiteral("result"), textOrEmpty(result)},
                                                             {QStringLiteral("msg"), textOrEmpty(msg)},
                                                             {QStringLiteral("total_time"), qint64(consumedTime * 1000)}},
                                                 std::nullopt);
}

void AnalyticsViewModel::recordClientServerWithMsg(const QString& msg)
{
    if (msg.isEmpty())
        return;
    // Unlike the null test in recordEventWithEventId, an empty message is also dropped.
    recordEventWithEventId(QStringLiteral("AlertWords"), QVariantMap{{QStringLiteral("msg"), msg}});
}

void AnalyticsViewModel::recordAlertPopView(const QString& title, const std::optional<QString>& msg)
{
    if (title.isEmpty())
        return;
    if (!msg) {
        recordEventWithEventId(QStringLiteral("AlertPopup"), QVariantMap{{QStringLiteral("page_title"), title}});
        return;
    }
    if (msg->isEmpty())
        return;
    QVariantMap desc{{QStringLiteral("page_title"), title}, {QStringLiteral("msg"), *msg}};
    // Only the change-line box adds the cached choice of its check box.
    if (title == kChangeLineTitle)
        desc.insert(QStringLiteral("is_chosen"), CacheManager::sharedManager().getChangeLineAlert());
    recordEventWithEventId(QStringLiteral("AlertPopupClick"), desc);
}

void AnalyticsViewModel::recordConfirmPaymentEventWithOrderCode(const QString& orderCode, const QString& payPlatform,
                                                                double discountPrice, qint32 discountWay,
                                                                qint32 goodsQuantity, double goodsPrice,
                                                                double payPrice, qint32 status, const QString& msg,
                                                                const QString& platformOrderId)
{
    // Sent through the plain path, so no numbered common properties are added.
    recordEventWithEventId(QStringLiteral("ConfirmPayment"),
                           QVariantMap{{QStringLiteral("order_code"), textOrEmpty(orderCode)},
                                       {QStringLiteral("pay_platform"), textOrEmpty(payPlatform)},
                                       {QStringLiteral("discount_price"), discountPrice},
                                       {QStringLiteral("discount_way"), discountWay},
                                       {QStringLiteral("goods_quantity"), goodsQuantity},
                                       {QStringLiteral("goods_price"), goodsPrice},
                                       {QStringLiteral("pay_price"), payPrice},
                                       {QStringLiteral("trade_id"), textOrEmpty(platformOrderId)},
                                       {QStringLiteral("status"), status},
                                       {QStringLiteral("msg"), textOrEmpty(msg)}});
}

void AnalyticsViewModel::recordGenerateOrderDetailEventWithOrderCode(const QString& orderCode, qint64 categoryId,
                                                                     double unitPrice, qint64 goodsId,
                                                                     const QString& goodsName, qint32 goodsQuantity,
                                                                     qint32 status, const QString& msg)
{
    recordEventWithEventIdDescPropertiesKeyArray(QStringLiteral("GenerateOrderDetail"),
                                                 QVariantMap{{QStringLiteral("order_code"), textOrEmpty(orderCode)},
                                                             {QStringLiteral("category_id"), categoryId},
                                                             {QStringLiteral("unit_price"), unitPrice},
                                                             {QStringLiteral("goods_id"), goodsId},
                                                             {QStringLiteral("goods_name"), textOrEmpty(goodsName)},
                                                             {QStringLiteral("goods_quantity"), goodsQuantity},
                                                             {QStringLiteral("goods_price"), goodsQuantity * unitPrice},
                                                             {QStringLiteral("status"), status},
                                                             {QStringLiteral("msg"), textOrEmpty(msg)}},
                                                 std::nullopt);
}

void AnalyticsViewModel::recordGenerateOrderEventWithOrderCode(const QString& orderCode, double discountPrice,
                                                               qint32 discountWay, qint32 goodsQuantity,
                                                               double goodsPrice, double pyPrice, qint32 status,
                                                               const QString& msg)
{
    recordEventWithEventIdDescPropertiesKeyArray(QStringLiteral("GenerateOrder"),
                                                 QVariantMap{{QStringLiteral("order_code"), textOrEmpty(orderCode)},
                                                             {QStringLiteral("discount_price"), discountPrice},
                                                             {QStringLiteral("discount_way"), discountWay},
                                                             {QStringLiteral("goods_quantity"), goodsQuantity},
                                                             {QStringLiteral("pay_price"), pyPrice},
                                                             {QStringLiteral("goods_price"), goodsQuantity * goodsPrice},
                                                             {QStringLiteral("status"), status},
                                                             {QStringLiteral("msg"), textOrEmpty(msg)}},
                                                 std::nullopt);
}

void AnalyticsViewModel::recordLinePingCacheWithArray(const QVariantList& lines, qint32 recordType)
{
    // Entries that do not map to a line model do not appear; an empty result records nothing.
    QList<LinePtr> list = modelsOf<WISDServerLineInfo>(lines);
    if (list.isEmpty())
        return;
    QString sort;
    if (recordType == 0) {
        StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
        // A day-first start records nothing and leaves the flag alone; any other start saves the
        // flag as false before recording.
        if (status.isDayFirstStartApp())
            return;
        status.saveIsDayFirstStartApp(false);
        // Fastest first, by the number the text holds ("20" before "100").
        std::stable_sort(list.begin(), list.end(), [](const LinePtr& a, const LinePtr& b) {
            return numberOf(a->pingTime) < numberOf(b->pingTime);
        });
        // mid keeps at most kMaxLineRecords entries; shorter lists are kept whole.
        list = list.mid(0, kMaxLineRecords);
        sort = QStringLiteral("pingTime");
    } else {
        // Speed kind: the eight with the largest speedTime are chosen first, then reordered by
        // speed, so a line with a high speed but a low speedTime can be left out.
        std::stable_sort(list.begin(), list.end(), [](const LinePtr& a, const LinePtr& b) {
            return numberOf(a->speedTime) > numberOf(b->speedTime);
        });
        list = list.mid(0, kMaxLineRecords);
        std::stable_sort(list.begin(), list.end(), [](const LinePtr& a, const LinePtr& b) {
            return numberOf(a->speed) > numberOf(b->speed);
        });
        sort = QStringLiteral("speed");
    }

    QVariantList records;
    for (const LinePtr& line : list) {
        // A line counts as unmeasured when its ping text is null or exactly "0"; "0.0" does not
        // count.
        const bool unmeasured = line->pingTime.isNull() || line->pingTime == u"0";
        records.append(QVariantMap{
            {QStringLiteral("ip"), textOrEmpty(line->host)},
            {QStringLiteral("pingTime"), orZero(line->pingTime)},
            {QStringLiteral("pingDelay"), unmeasured && line->pingDelay == 0 ? kUnmeasuredPingDelay : line->pingDelay},
            {QStringLiteral("speedTime"), orZero(line->speedTime)},
            {QStringLiteral("ttfb"), orZero(line->speed)},
            {QStringLiteral("weight"), QString::asprintf("%f", line->weight)}});
    }
    if (records.isEmpty())
        return;
    QString result = WICArrayJsonMapper::arrayToJsonString(records).trimmed();
    // Every space is removed, including any inside host texts, not only the JSON layout.
    result.remove(u' ');
    result.remove(u'\n');
    recordEventWithEventId(QStringLiteral("LinePingCache"),
                           QVariantMap{{QStringLiteral("result"), result}, {QStringLiteral("sort"), sort}});
}

// For "yyyy-MM-ddTHH:mm:ss" (19 characters), removing 'T' and the two '-' leaves 16; left(19 - 5 =
// 14) keeps up to the ':' before the seconds, and removing ':' gives 12 digits. Input without 'T'
// gives an empty string; input without '-' comes back with only the 'T' taken out.
QString AnalyticsViewModel::sessionIdFromTimestamp(const QString& timestamp)
{
    if (timestamp.isEmpty() || !timestamp.contains(u'T'))
        return QStringLiteral("");
    QString id = timestamp;
    id.remove(u'T');
    if (id.contains(u'-')) {
        id.remove(u'-');
        if (id.size() >= 6) {
            // Drops the seconds (":ss") and whatever follows a date-and-time of the usual shape.
            id = id.left(std::max<qsizetype>(0, timestamp.size() - 5));
            id.remove(u':');
        }
    }
    return id;
}

void AnalyticsViewModel::recordAutoChoseTest()
{
    // The log arrives in a callback; this is captured, so the view model has to outlive the
    // request, which the shared instance does.
    VIZAZA::sharedVIZAZA().getIneRuntimeLog([this](const QStringList& log) {
        for (const QString& text : log) {
            const QVariantMap entry = WICDictJsonMapper::jsonStringToDict(text).value_or(QVariantMap());
            const QVariant target = entry.value(QStringLiteral("target"));
            const QVariant target2 = entry.value(QStringLiteral("target2"));
            // An unparsable line gives an empty map and is skipped here, as is any entry whose
            // target fields are missing or JSON null.
            if (!target.isValid() || json::isNull(target) || !target2.isValid() || json::isNull(target2))
                continue;
            const QVariant timestamp = entry.value(QStringLiteral("timestamp"));
            const QString address = entry.value(QStringLiteral("line")).toString();
            // The line address is split at ':'; a port that is not a number is sent as 0.
            const std::optional<QString> host = StringUtil::substringToString(address, QStringLiteral(":"));
            const std::optional<QString> port = StringUtil::substringFromString(address, QStringLiteral(":"));
            recordEventWithEventId(
                QStringLiteral("AutoChoseTest"),
                QVariantMap{{QStringLiteral("session_id"),
                             sessionIdFromTimestamp(timestamp.typeId() == QMetaType::QString ? timestamp.toString() : QString())},
                            {QStringLiteral("domain"), target.toString()},
                            {QStringLiteral("domainip"), target2.toString()},
                            {QStringLiteral("line"), host.value_or(QStringLiteral(""))},
                            {QStringLiteral("port"), port ? port->toInt() : 0},
                            {QStringLiteral("delay"), entry.value(QStringLiteral("delay")).toInt()},
                            {QStringLiteral("is_chosen"), entry.value(QStringLiteral("first")).toBool()}});
        }
    });
}

void AnalyticsViewModel::recordABTestInfo()
{
    // No goods list, or an empty one, means every product is offered.
    const std::optional<QVariantList>& list = ClientManagerViewModel::sharedBaseViewModel().appleGoodsList();
    QString msg;
    if (!list || list->isEmpty()) {
        msg = QStringLiteral("所有商品");
    } else {
        const std::shared_ptr<User> current = user();
        const QString id = QString::number(current ? current->userId : 0);
        // Only the last digit of the user id is compared with the list entries, as text; without a
        // user the id is 0, so the digit compared is "0".
        const QString last = id.right(1);
        const bool listed = std::any_of(list->begin(), list->end(),
                                        [&last](const QVariant& entry) { return entry.toString() == last; });
        msg = listed ? QStringLiteral("仅订阅商品") : QStringLiteral("连续包月和普通会员");
    }
    recordEventWithEventId(QStringLiteral("ABTestInfo"),
                           QVariantMap{{QStringLiteral("page_title"), QStringLiteral("价格调整")}, {QStringLiteral("msg"), msg}});
}
