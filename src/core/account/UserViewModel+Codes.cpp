// Calling codes, verification and picture codes, and the region check with the bind-phone rule.
#include "core/CoreHooks.h"
#include "core/account/CompletionSupport.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"
#include "core/util/CCLanguageManager.h"
#include "platform/Settings.h"

namespace {

using account_detail::finish;

// Phone accounts use type 3, the same value the bind list uses for phone entries.
constexpr qint32 kPhoneAccountType = 3;

// A reply value handed on as text: the empty text when absent or not a scalar.
QString fieldText(const QVariantMap& fields, const QString& key)
{
    // Example: {"ip": 1234} gives "1234", while a nested map or list, or a missing key, gives "".
    const QVariant value = fields.value(key);
    if (!value.isValid() || value.isNull() || value.typeId() == QMetaType::QVariantMap
        || value.typeId() == QMetaType::QVariantList)
        return QStringLiteral("");
    return value.toString();
}

// Hong Kong, Macao and Taiwan are not counted as mainland.
bool isOutsideMainland(const QString& province)
{
    // Each listed name is a substring test, so a province text that contains one anywhere matches.
    static const QStringList contained{QStringLiteral("香港"), QStringLiteral("澳门"), QStringLiteral("台湾"),
                                       QStringLiteral("澳門"), QStringLiteral("臺灣"), QStringLiteral("台灣")};
    // Codes must match the whole text, ignoring case: "hk" matches, "HKG" does not.
    static const QStringList equal{QStringLiteral("HK"), QStringLiteral("MO"), QStringLiteral("TW")};
    static const QStringList englishContained{QStringLiteral("Hong Kong"), QStringLiteral("Macao"),
                                              QStringLiteral("Taiwan")};
    for (const QString& name : contained)
        if (province.contains(name))
            return true;
    for (const QString& code : equal)
        if (province.compare(code, Qt::CaseInsensitive) == 0)
            return true;
    // The English names are substring tests and case-sensitive, so "Hong Kong SAR" matches and
    // "hong kong" does not.
    for (const QString& name : englishContained)
        if (province.contains(name))
            return true;
    return false;
}

}  // namespace

QString UserViewModel::captchaId()
{
    // Read from platform settings on each call; nothing is cached here.
    return platform::settings::text(platform::settings::Key::CaptchaId);
}

// ---- Calling codes ----------------------------------------------------------------------------

void UserViewModel::getNationPrefixCompletion(Completion completion)
{
    // With no current language, the key uses an empty text; otherwise each language keeps its own
    // list and expiry.
    const QString language = CCLanguageManager::shareInstance().currentLanguage().value_or(QString());
    const QString dateKey = CacheManager::kNationPrefixDateKeyFormat.arg(language);
    const QString listKey = CacheManager::kNationPrefixArrKeyFormat.arg(language);
    // The list is emptied first, so a failed fetch leaves no calling codes rather than the
    // previous ones.
    m_nationPrefixArr = {};

    CacheManager& cache = CacheManager::sharedManager();
    const std::optional<QString> expiry = cache.getLastUpdateNationPrefixInfoDateWithKey(dateKey);
    // A missing expiry or one that has passed leads to a fetch; an unexpired cache answers success
    // 1 with no request.
    if (expiry && !CacheManager::isExpired(*expiry)) {
        m_nationPrefixArr = cache.getNationPrefixArrWithKey(listKey);
        finish(completion, true, 1, QStringLiteral(""));
        return;
    }
    client().getNationPrefixCompletion(
        [this, dateKey, listKey, completion](bool success, int status, const std::optional<QString>& msg,
                                             const QVariant& fields) {
            // On success the in-memory list is replaced even by an empty one; only the saved copy
            // is protected below.
            if (status > 0) {
                const auto list =
                    NationPrefixInfo::dictArrayToInfoArrayWithDictArray(fields.toMap().value(QStringLiteral("countries")));
                m_nationPrefixArr = list;
                // A reply without entries must not replace a good list for fifteen days.
                if (!list.isEmpty()) {
                    CacheManager& cache = CacheManager::sharedManager();
                    cache.setLastUpdateNationPrefixInfoDate(
                        CacheManager::expiryText(CacheManager::kNationPrefixExpirySeconds), dateKey);
                    cache.saveNationPrefixArray(list, listKey);
                }
            }
            finish(completion, success, status, msg.value_or(QStringLiteral("")));
        });
}

// ---- Verification and picture codes -----------------------------------------------------------

void UserViewModel::getVerifyCodeWithAccount(const QString& account, qint32 accountType, const QString& operation,
                                             bool latest, const QString& captchaId, const QString& validate,
                                             Completion completion)
{
    client().getVerifyCodeWithAccount(
        account, accountType, operation, latest, captchaId, validate,
        [account, accountType, completion](bool success, int status, const std::optional<QString>& msg,
                                           const QVariant&) {
            const QString message = msg.value_or(QStringLiteral(""));
            QVariantMap desc;
            if (accountType == kPhoneAccountType) {
                // Calling code, "-", number; without the separator both parts are unknown.
                const qsizetype dash = account.indexOf(u'-');
                desc.insert(QStringLiteral("country_code"), dash < 0 ? QStringLiteral("") : account.left(dash));
                desc.insert(QStringLiteral("phone"), dash < 0 ? QStringLiteral("") : account.mid(dash + 1));
            } else {
                desc.insert(QStringLiteral("country_code"), QStringLiteral(""));
                // Email accounts record an empty calling code and the address, with a null account
                // recorded as empty.
                desc.insert(QStringLiteral("email"), account.isNull() ? QStringLiteral("") : account);
            }
            // The event keeps only success or failure, with 1 for any positive status and 0
            // otherwise.
            desc.insert(QStringLiteral("status"), status > 0 ? 1 : 0);
            desc.insert(QStringLiteral("msg"), message);
            // The event is recorded before the caller's completion runs.
            CoreHooks::shared().recordEventWithEventId(QStringLiteral("GetVerificationCode"), desc);
            finish(completion, success, status, message);
        });
}

void UserViewModel::getImageCodeCompletion(Completion completion)
{
    client().getImageCodeCompletion(
        [this, completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            // A failed status keeps the current picture code as well.
            if (status > 0) {
                // A reply without a picture keeps the one shown.
                if (auto info = FFImageCodeInfo::dictToInfoWithDict(fields))
                    m_imageCodeInfo = std::move(info);
            }
            finish(completion, success, status, msg.value_or(QStringLiteral("")));
        });
}

void UserViewModel::getVerfyImageCodeWithKey(const QString& key, const QString& code, Completion completion)
{
    // The check result goes to the caller unchanged.
    client().getVerifyImageCodeWithKey(key, code, account_detail::passThrough(std::move(completion)));
}

// ---- Region and the bind-phone rule -----------------------------------------------------------

void UserViewModel::queryIpCompletion(IpCompletion completion)
{
    // The current session's id and token are sent, or 0 and a null text when signed out.
    const std::shared_ptr<User> user = m_user;
    client().queryIpWithUserId(
        user ? user->userId : 0, user ? user->token : QString(),
        [completion](bool success, int status, const std::optional<QString>&, const QVariant& fields) {
            QString nation = QStringLiteral(""), ip = QStringLiteral(""), province = QStringLiteral("");
            // A failed status gives three empty texts; the status itself is passed on unchanged.
            if (status >= 1) {
                const QVariantMap map = fields.toMap();
                nation = fieldText(map, QStringLiteral("nation"));
                ip = fieldText(map, QStringLiteral("ip"));
                province = fieldText(map, QStringLiteral("province"));
            }
            finish(completion, success, status, nation, ip, province);
        });
}

void UserViewModel::querySafetyIsLogin(bool isLogin, std::function<void(bool)> completion)
{
    // Adapts the one-flag form by dropping the answered flag; a null completion is skipped.
    querySafetyIsLogin(isLogin, std::function<void(bool, bool)>([completion](bool result, bool) {
                           if (completion)
                               completion(result);
                       }));
}

void UserViewModel::querySafetyIsLogin(bool isLogin, std::function<void(bool result, bool answered)> completion)
{
    queryIpCompletion([this, isLogin, completion](bool, int status, const QString& nation, const QString&,
                                                  const QString& province) {
        // A failed region query reports the rule as not answered, so callers can tell it apart
        // from a real "no".
        if (status < 1) {
            finish(completion, false, false);
            return;
        }
        // The nation must equal "cn", ignoring case, so "CN" counts and an empty nation does not.
        bool mainland = !nation.isEmpty() && nation.compare(QStringLiteral("cn"), Qt::CaseInsensitive) == 0;
        if (mainland && isOutsideMainland(province))
            mainland = false;
        // Without a login check, the answer is whether the user is in the mainland.
        if (!isLogin) {
            finish(completion, mainland, true);
            return;
        }
        // A login check with no stored user answers false, but as answered.
        if (!m_user) {
            finish(completion, false, true);
            return;
        }
        // A bound phone entry fills the in-memory user's phone, and the last such entry wins;
        // setUser is not called, so the cached copy is not rewritten.
        if (m_bindInfoArr)
            for (const auto& entry : *m_bindInfoArr)
                if (entry->accountType == kPhoneAccountType)
                    m_user->phone = entry->account;
        // True only for a mainland user whose id is at least kBindPhoneFirstUserId and who has no
        // phone; a mainland user below that id answers false.
        finish(completion, mainland && m_user->userId >= kBindPhoneFirstUserId && m_user->phone.isEmpty(), true);
    });
}
