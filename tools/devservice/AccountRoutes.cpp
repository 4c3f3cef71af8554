/*
 * Implements account endpoints over one JSON state file in the service's data directory: password
 * and code sign-in, device guest sessions, registration, password reset, binding and deleting
 * phones and e-mail addresses, verification codes and QR sign-in, plus /dev routes that act as the
 * phone or mailbox. Every handler loads the whole state with loadState, edits its own copy of the
 * accounts list, "codes" and "qrcodes", and writes the whole map back with saveState or
 * saveAccount. A step that changes the state in memory (takeCode, issueCode, newAccount) therefore
 * lasts only if a save follows. Passwords, session tokens and codes are stored only as digests,
 * while plain codes are appended to an outbox file that the dev routes read back. Signed-in calls
 * name their account by userId plus token.
 */
#include "AccountRoutes.h"

#include "DevService.h"
#include "StateFiles.h"

#include "Expectations.h"

#include "core/model/JsonMappers.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <algorithm>

#include <qrencode.h>

namespace devservice {

namespace {

// State file name, joined to the data directory by statePath.
const QString kStateFile = QStringLiteral("accounts.json");
// User ids are handed out from here upward: loadState seeds "nextUserId" with it when the file
// lacks the key, and newAccount advances it by one per account.
constexpr qint32 kFirstUserId = 100001;
// PBKDF2 rounds for passwordDigest. The count is not stored per account, so changing it makes
// every stored digest stop matching.
constexpr int kPbkdf2Iterations = 2000;
// Cap on live session token digests per account. issueToken drops the oldest beyond it, so a ninth
// sign-in invalidates the first token.
constexpr int kTokensKept = 8;

// ---- state ------------------------------------------------------------------------------------

QString statePath(const QString& dataDir)
{
    return QDir(dataDir).filePath(kStateFile);
}

QVariantMap loadState(const QString& dataDir)
{
    // A missing or unopenable file, or text that does not parse to a map, gives an empty state
    // rather than an error; the first save then creates the file.
    QFile file(statePath(dataDir));
    QVariantMap state;
    if (file.open(QIODevice::ReadOnly))
        state = WICDictJsonMapper::jsonStringToDict(QString::fromUtf8(file.readAll())).value_or(QVariantMap());
    // Seeding only when the key is absent keeps the counter running across restarts once it has
    // been saved.
    if (!state.contains("nextUserId"))
        state.insert("nextUserId", kFirstUserId);
    return state;
}

bool saveState(const QString& dataDir, const QVariantMap& state)
{
    // This boolean is the only signal the handlers use to answer "unavailable".
    return writePrivateFile(dataDir, kStateFile, WICDictJsonMapper::dictToJsonString(state).toUtf8());
}

QVariantList accounts(const QVariantMap& state)
{
    // A state without "accounts" yields an empty list, so lookups simply return -1.
    return state.value("accounts").toList();
}

QByteArray randomBytes(int count)
{
    // Filled as count / 4 32-bit words from the system generator; every caller here passes 16,
    // which is four words.
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    return bytes;
}

// Secrets are kept only as salted digests.
QString passwordDigest(const QString& password, const QByteArray& salt)
{
    // PBKDF2 with SHA-256, kPbkdf2Iterations rounds and a 32-byte key, hex-encoded, so the stored
    // digest is 64 characters. The same password with another salt gives a different digest.
    return QString::fromLatin1(
        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, kPbkdf2Iterations, 32)
            .toHex());
}

QString tokenDigest(const QString& token)
{
    // Unsalted SHA-256 in hex, used for session tokens and, through codeDigest, for verification
    // codes. Lookups compare these digests and never the plain values.
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QVariantMap newAccount(QVariantMap& state, const QString& account, const QString& password, const QString& groupName,
                       qint64 groupId)
{
    // Takes the next id and advances the counter in the caller's state, so the caller must save
    // that state for the id to stay reserved. For example, nextUserId 100001 gives this account
    // 100001 and leaves 100002.
    const qint32 userId = state.value("nextUserId").toInt();
    state.insert("nextUserId", userId + 1);
    // Each account gets its own 16-byte salt, stored as hex beside the digest; "tokens" and
    // "bound" start empty.
    const QByteArray salt = randomBytes(16);
    return {{"userId", userId},
            {"account", account},
            {"salt", QString::fromLatin1(salt.toHex())},
            {"passwordDigest", passwordDigest(password, salt)},
            {"groupId", groupId},
            {"groupName", groupName},
            {"tokens", QVariantList()},
            {"bound", QVariantList()}};
}

bool passwordMatches(const QVariantMap& account, const QString& password)
{
    // Re-derives the digest with the stored salt and compares the hex strings.
    const QByteArray salt = QByteArray::fromHex(account.value("salt").toString().toLatin1());
    return passwordDigest(password, salt) == account.value("passwordDigest").toString();
}

// The account whose name or one of whose bound phones and e-mail addresses is name, or -1.
qsizetype findByName(const QVariantList& list, const QString& name)
{
    // Returns the first account whose primary name matches or whose bound entries include the
    // name, so a phone bound to an account also signs that account in. List order decides ties.
    return indexWhere(list, [&](const QVariantMap& a) {
        if (a.value("account").toString() == name)
            return true;
        for (const QVariant& bound : a.value("bound").toList())
            if (bound.toMap().value("account").toString() == name)
                return true;
        return false;
    });
}

void setPassword(QVariantMap& account, const QString& password)
{
    // Every change gets a fresh salt, so both salt and digest are replaced; session tokens are
    // left untouched.
    const QByteArray salt = randomBytes(16);
    account.insert("salt", QString::fromLatin1(salt.toHex()));
    account.insert("passwordDigest", passwordDigest(password, salt));
}

// ---- verification codes -----------------------------------------------------------------------
// A code lives ten minutes; the state keeps only its digest, and the code itself goes to
// DATA/outbox.jsonl, which stands in for the SMS and e-mail delivery.

const QString kOutboxFile = QStringLiteral("outbox.jsonl");
// Ten minutes in milliseconds (600000), added to the issue time to form "expires".
constexpr qint64 kCodeLifetimeMs = 10 * 60 * 1000;

QString codeDigest(const QString& account, const QString& code)
{
    // Hashing the account together with the code makes the same six digits issued to two accounts
    // give different digests, so a code only matches the name it was issued for.
    return tokenDigest(account + u'|' + code);
}

QString newCode(int digits)
{
    // Each digit comes from bounded(10) on the system generator, so newCode(6) gives strings such
    // as "042917" with leading zeros kept.
    QString code;
    for (int i = 0; i < digits; ++i)
        code.append(QChar(u'0' + QRandomGenerator::system()->bounded(10)));
    return code;
}

void issueCode(QVariantMap& state, const QString& dataDir, const QString& account, const QString& operation)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString code = newCode(6);
    // Rebuilding the list prunes every expired code and any earlier code for the same account and
    // operation, so only the newest code per pair stays live. Asking twice for PHONE_LOGIN leaves
    // just the second code.
    QVariantList codes;
    for (const QVariant& entry : state.value("codes").toList()) {
        const QVariantMap m = entry.toMap();
        const bool replaced = m.value("account") == account && m.value("operation") == operation;
        if (!replaced && m.value("expires").toLongLong() > now)
            codes.append(m);
    }
    // Only the digest goes into the state, and the caller must save the state or the new code is
    // lost. The outbox line below is written regardless.
    codes.append(QVariantMap{{"account", account},
                             {"operation", operation},
                             {"digest", codeDigest(account, code)},
                             {"expires", now + kCodeLifetimeMs}});
    state.insert("codes", codes);

    // Appends one JSON line per code, holding the plain code, for lastVerifyCode to read back.
    // Permissions are narrowed to the owner on each open, and a failed open silently skips the
    // line.
    QFile outbox(QDir(dataDir).filePath(kOutboxFile));
    if (outbox.open(QIODevice::WriteOnly | QIODevice::Append)) {
        outbox.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        outbox.write(json::write(QVariantMap{{"account", account}, {"operation", operation}, {"code", code}}, false)
                     + '\n');
    }
}

// Takes a live code of one of the operations for the account; a code is good once.
bool takeCode(QVariantMap& state, const QString& account, const QStringList& operations, const QString& code)
{
    // An empty code is refused before any lookup.
    if (code.isEmpty())
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVariantList codes = state.value("codes").toList();
    // The first entry that matches the account, one of the allowed operations, an unexpired time
    // and the digest is removed, which makes the code single-use. Expired entries are pruned only
    // by issueCode, not here. The removal lives in the caller's state and needs a later save.
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const QVariantMap m = codes.at(i).toMap();
        if (m.value("account") == account && operations.contains(m.value("operation").toString())
            && m.value("expires").toLongLong() > now && m.value("digest") == codeDigest(account, code)) {
            codes.removeAt(i);
            state.insert("codes", codes);
            return true;
        }
    }
    return false;
}

bool isPhoneAccount(const QString& account)
{
    // Accepts digits with a dash that is neither first nor last, such as "86-13800000000"; "-138",
    // "138-" and "13800000000" are refused. Only the first dash's position is checked, so
    // "86-138-0" also passes.
    const qsizetype dash = account.indexOf(u'-');
    if (dash <= 0 || dash == account.size() - 1)
        return false;
    for (const QChar c : account)
        if (!c.isDigit() && c != u'-')
            return false;
    return true;
}

// A new session token for the account (the newest few stay valid).
QString issueToken(QVariantMap& account)
{
    // The caller gets the 32-hex-character token once and only its digest is stored. The digest is
    // appended last, so the removeFirst loop drops the oldest.
    const QString token = QString::fromLatin1(randomBytes(16).toHex());
    QVariantList tokens = account.value("tokens").toList();
    tokens.append(tokenDigest(token));
    while (tokens.size() > kTokensKept)
        tokens.removeFirst();
    account.insert("tokens", tokens);
    return token;
}

// The user fields of a sign-in, session or refresh reply (VIP times in milliseconds).
QVariantMap userFields(const QVariantMap& account, const QString& token, const QVariant& loginType)
{
    // "isVip" is true whenever "vipGroups" is non-empty, whatever its end times. Accounts never
    // granted a membership report 0 for both VIP times.
    const QVariantList memberships = account.value("vipGroups").toList();
    QVariantMap fields{{"userId", account.value("userId")},
                       {"account", account.value("account")},
                       {"groupId", account.value("groupId")},
                       {"groupName", account.value("groupName")},
                       {"isVip", !memberships.isEmpty()},
                       {"vipStartTime", account.value("vipStartTime", 0)},
                       {"vipEndTime", account.value("vipEndTime", 0)},
                       {"vipGroups", memberships},
                       {"vipGroupType", 0},
                       {"lastConnectionTime", QStringLiteral("")}};
    // refresh passes an empty token and an invalid loginType, so its reply omits both keys.
    if (!token.isEmpty())
        fields.insert("token", token);
    if (loginType.isValid())
        fields.insert("loginType", loginType);
    return fields;
}

// The account that a user id and one of its tokens name, or -1.
qsizetype signedInAccount(const QVariantList& list, const Request& request)
{
    // A token matches only together with its own userId: another account's token or an unknown
    // userId gives -1.
    const qint64 userId = request.param("userId").toLongLong();
    const QString digest = tokenDigest(request.param("token").toString());
    return indexWhere(list, [&](const QVariantMap& a) {
        return a.value("userId").toLongLong() == userId && a.value("tokens").toList().contains(digest);
    });
}

Reply signedOut()
{
    // Code -5, answered by every signed-in endpoint when userId and token do not resolve.
    return Reply::error(-5, QStringLiteral("登录信息失效"));
}

Reply unavailable()
{
    // Code -1, answered whenever saving the state fails.
    return Reply::error(-1, QStringLiteral("服务暂不可用"));
}

// Puts the changed account back into the list, the list into the state, and saves the state.
bool saveAccount(const QString& dataDir, QVariantMap& state, QVariantList& list, qsizetype at,
                 const QVariantMap& account)
{
    // `at` must be a valid index into list. The whole state is written in one go, including any
    // codes or qrcodes changed earlier in the request.
    list[at] = account;
    state.insert("accounts", list);
    return saveState(dataDir, state);
}

// Opens a session for the account at `at`: a new token, saved, answered with the user fields.
// The status is the next one planned in DATA/session-statuses (say 119, a sign-in that earned
// the activation offer), else 1.
Reply sessionReply(const Request& request, QVariantMap& state, QVariantList& list, qsizetype at,
                   const QVariant& loginType)
{
    // The token is saved before the reply is built. If saving fails the client gets "unavailable"
    // and the unsaved token is never handed out.
    QVariantMap account = list.at(at).toMap();
    const QString token = issueToken(account);
    if (!saveAccount(request.service.dataDir(), state, list, at, account))
        return unavailable();
    Reply reply = Reply::ok(userFields(account, token, loginType));
    // A planned status below 1 is ignored and the reply keeps status 1.
    if (const std::optional<int> planned = takePlannedStatus(request.service.dataDir(), QStringLiteral("session-statuses"));
        planned && *planned >= 1)
        reply.status = *planned;
    return reply;
}

// /dev/session/status?status=S: the next session opened (sign-in or the device guest's) answers S.
HttpResponse sessionStatusDevRoute(const Request& request)
{
    const QString dataDir = request.service.dataDir();
    bool number = false;
    // A missing, non-numeric or below-1 status is refused with 400 before the file is touched.
    const int status = request.http.query.queryItemValue(QStringLiteral("status")).toInt(&number);
    HttpResponse response;
    if (!number || status < 1) {
        response.status = 400;
        response.body = "status=S, S 1 or more\n";
        return response;
    }
    // Appends by reading the whole file and rewriting it. A last line lacking its newline gets one
    // first, so "119" followed by status 2 becomes "119\n2\n".
    QFile planned(QDir(dataDir).filePath(QStringLiteral("session-statuses")));
    QByteArray lines = planned.open(QIODevice::ReadOnly) ? planned.readAll() : QByteArray();
    planned.close();
    if (!lines.isEmpty() && !lines.endsWith('\n'))
        lines += '\n';
    const bool ok = writePrivateFile(dataDir, QStringLiteral("session-statuses"), lines + QByteArray::number(status) + '\n');
    response.status = ok ? 200 : 500;
    response.body = ok ? "planned\n" : "not saved\n";
    return response;
}

// ---- endpoints --------------------------------------------------------------------------------

Reply login(const Request& request)
{
    const QString mac = request.param("mac").toString();
    const QString time = request.param("time").toString();
    // The verify value is checked against mac and time before any account lookup, answering -7 on
    // mismatch.
    if (!expect::verifyCodeMatches(request.param("verify").toString(), mac, time))
        return Reply::error(-7, QStringLiteral("校验失败"));
    const QString name = request.param("account").toString();
    QVariantMap state = loadState(request.service.dataDir());
    QVariantList list = accounts(state);
    // Through findByName a bound phone or address signs in its account; an empty or unknown name
    // answers -3.
    const qsizetype at = findByName(list, name);
    if (name.isEmpty() || at < 0)
        return Reply::error(-3, QStringLiteral("账号不存在"));
    if (request.param("loginType").toInt() == expect::kLoginTypePhoneCode) {
        // The code travels in the extra {"prefix", "verifyCode"}; older clients sent it as the password.
        QString code = request.param("extra").toMap().value("verifyCode").toString();
        // The code is matched against codes issued for the name exactly as sent here, so it must
        // be the same name that verifyCode was called with.
        if (code.isEmpty())
            code = request.param("password").toString();
        // Taking the code changes only the in-memory state; sessionReply's save persists the
        // removal together with the new token.
        if (!takeCode(state, name, {QStringLiteral("PHONE_LOGIN")}, code))
            return Reply::error(-6, QStringLiteral("验证码错误"));
    } else if (!passwordMatches(list.at(at).toMap(), request.param("password").toString())) {
        return Reply::error(-2, QStringLiteral("密码错误"));
    }
    // Every other loginType takes the password path against the salted digest, and the request's
    // loginType is echoed in the reply.
    return sessionReply(request, state, list, at, request.param("loginType"));
}

Reply guestSession(const Request& request)
{
    // The device is named by deviceId, else by mac; with neither the call answers -1.
    QString device = request.param("deviceId").toString();
    if (device.isEmpty())
        device = request.param("mac").toString();
    if (device.isEmpty())
        return Reply::error(-1, QStringLiteral("缺少设备信息"));
    QVariantMap state = loadState(request.service.dataDir());
    QVariantList list = accounts(state);
    // Each device has one guest account, found by its "guestDevice" key. leaveGuestGroup removes
    // that key on registration, so the next call here creates a new guest.
    qsizetype at = indexWhere(list, [&](const QVariantMap& a) { return a.value("guestDevice").toString() == device; });
    if (at < 0) {
        // New guests get the device name plus the guest domain, the fixed tourist password and the
        // guest group. The account and the consumed user id are saved only through sessionReply.
        const QString name = device + u'@' + expect::kGuestDomain;
        QVariantMap account =
            newAccount(state, name, expect::kTouristPassword, QStringLiteral("vandrel_guest"), kGuestGroupId);
        account.insert("guestDevice", device);
        list.append(account);
        at = list.size() - 1;
    }
    return sessionReply(request, state, list, at, expect::kLoginTypeAccount);
}

Reply boundList(const Request& request)
{
    const QVariantList list = accounts(loadState(request.service.dataDir()));
    const qsizetype at = signedInAccount(list, request);
    if (at < 0)
        return signedOut();
    // Returns the bound entries as stored, each with "account", "accountType" (3 phone, 4 e-mail)
    // and "nickname".
    return Reply::ok(QVariantMap{{"bound", list.at(at).toMap().value("bound").toList()}});
}

Reply refresh(const Request& request)
{
    const QVariantList list = accounts(loadState(request.service.dataDir()));
    const qsizetype at = signedInAccount(list, request);
    if (at < 0)
        return signedOut();
    // Same user fields as a sign-in, but no token is issued and nothing is saved.
    return Reply::ok(userFields(list.at(at).toMap(), QString(), QVariant()));
}

// ---- session end and account changes ------------------------------------------------------------

// Loads the state and finds the signed-in account of the request; answers the error otherwise.
struct SignedIn {
    // The full state as loaded. save writes all of it, so codes taken from it by takeCode persist
    // together with the account.
    QVariantMap state;
    QVariantList list;
    // signIn never returns a SignedIn with this -1; it returns nullopt instead.
    qsizetype at = -1;
    // Returns a copy, so edits must be passed back through save.
    QVariantMap account() const { return list.at(at).toMap(); }
    bool save(const Request& request, const QVariantMap& account)
    {
        return saveAccount(request.service.dataDir(), state, list, at, account);
    }
};

std::optional<SignedIn> signIn(const Request& request)
{
    // Filled in dependency order: the state, the accounts list read from it, then the index into
    // that list.
    SignedIn s;
    s.state = loadState(request.service.dataDir());
    s.list = accounts(s.state);
    s.at = signedInAccount(s.list, request);
    if (s.at < 0)
        return std::nullopt;
    return s;
}

Reply logout(const Request& request)
{
    auto s = signIn(request);
    if (!s)
        return signedOut();
    QVariantMap account = s->account();
    // Only the token sent with this request is dropped; the account's other sessions stay signed
    // in.
    QVariantList tokens = account.value("tokens").toList();
    tokens.removeAll(tokenDigest(request.param("token").toString()));
    account.insert("tokens", tokens);
    return s->save(request, account) ? Reply::ok() : unavailable();
}

// Registration: an e-mail address with a password, or a phone with its registration code.
// -117: the account exists with this very password.
Reply regist(const Request& request)
{
    const QString name = request.param("account").toString();
    const QString password = request.param("password").toString();
    const QString smsCode = request.param("smsCode").toString();
    if (name.isEmpty() || password.isEmpty())
        return Reply::error(-1, QStringLiteral("账号或密码不能为空"));
    // Whether smsCode is present alone chooses a phone registration (name checked by
    // isPhoneAccount) over an e-mail one.
    const bool phone = !smsCode.isEmpty();
    if (phone ? !isPhoneAccount(name) : !expect::isEmailAddress(name))
        return Reply::error(-1, QStringLiteral("账号格式不正确"));
    QVariantMap state = loadState(request.service.dataDir());
    QVariantList list = accounts(state);
    // An existing account with this very password answers kRegistAcceptedStatus, and any other
    // password answers -4. Both checks run before takeCode, so a duplicate registration does not
    // consume its code.
    if (const qsizetype at = findByName(list, name); at >= 0) {
        if (passwordMatches(list.at(at).toMap(), password))
            return Reply::error(expect::kRegistAcceptedStatus, QStringLiteral("账号已注册"));
        return Reply::error(-4, QStringLiteral("账号已存在"));
    }
    if (phone && !takeCode(state, name, {QStringLiteral("PHONE_REGISTRY")}, smsCode))
        return Reply::error(-6, QStringLiteral("验证码错误"));
    // New accounts join the common group and bind their own name, type 3 for a phone or 4 for an
    // e-mail address, so findByName finds them through either field.
    QVariantMap account = newAccount(state, name, password, QStringLiteral("vandrel_common"), kCommonGroupId);
    account.insert("bound", QVariantList{QVariantMap{{"account", name}, {"accountType", phone ? 3 : 4}, {"nickname", ""}}});
    list.append(account);
    state.insert("accounts", list);
    if (!saveState(request.service.dataDir(), state))
        return unavailable();
    return Reply::ok(QVariantMap{{"userId", account.value("userId")}});
}

Reply updatePassword(const Request& request)
{
    auto s = signIn(request);
    if (!s)
        return signedOut();
    QVariantMap account = s->account();
    // The current password is required on top of the token. The new password gets a fresh salt,
    // and existing tokens stay valid.
    if (!passwordMatches(account, request.param("password").toString()))
        return Reply::error(-2, QStringLiteral("原密码错误"));
    const QString newPassword = request.param("newPassword").toString();
    if (newPassword.isEmpty())
        return Reply::error(-1, QStringLiteral("新密码不能为空"));
    setPassword(account, newPassword);
    return s->save(request, account) ? Reply::ok() : unavailable();
}

bool verified(const Request& request)
{
    // Checks only that both behaviour-check fields are non-empty; their values are not examined.
    return !request.param("validate").toString().isEmpty() && !request.param("captchaId").toString().isEmpty();
}

// The recovery code goes to the account's phone or address.
Reply forgetPassword(const Request& request)
{
    if (!verified(request))
        return Reply::error(-1, QStringLiteral("请先完成安全验证"));
    const QString name = request.param("account").toString();
    QVariantMap state = loadState(request.service.dataDir());
    // Codes are keyed by the name as given, so forgetUpdatePassword must be called with the same
    // name, whether primary or bound.
    if (name.isEmpty() || findByName(accounts(state), name) < 0)
        return Reply::error(-3, QStringLiteral("账号不存在"));
    issueCode(state, request.service.dataDir(), name, QStringLiteral("FORGET_PASSWORD"));
    return saveState(request.service.dataDir(), state) ? Reply::ok() : unavailable();
}

Reply forgetUpdatePassword(const Request& request)
{
    const QString name = request.param("account").toString();
    const QString newPassword = request.param("newPassword").toString();
    QVariantMap state = loadState(request.service.dataDir());
    QVariantList list = accounts(state);
    // Checks run in the order account, new password, code, so the code is consumed only when the
    // other two already pass.
    const qsizetype at = name.isEmpty() ? -1 : findByName(list, name);
    if (at < 0)
        return Reply::error(-3, QStringLiteral("账号不存在"));
    if (newPassword.isEmpty())
        return Reply::error(-1, QStringLiteral("新密码不能为空"));
    if (!takeCode(state, name, {QStringLiteral("FORGET_PASSWORD")}, request.param("verifyCode").toString()))
        return Reply::error(-6, QStringLiteral("验证码错误"));
    QVariantMap account = list.at(at).toMap();
    setPassword(account, newPassword);
    return saveAccount(request.service.dataDir(), state, list, at, account) ? Reply::ok() : unavailable();
}

// Replaces the account's bound entry of the type.
void bindEntry(QVariantMap& account, const QString& name, int accountType)
{
    // Drops every entry of this type and appends the new one, keeping at most one bound entry per
    // type; entries of other types keep their order.
    QVariantList bound;
    for (const QVariant& entry : account.value("bound").toList())
        if (entry.toMap().value("accountType").toInt() != accountType)
            bound.append(entry);
    bound.append(QVariantMap{{"account", name}, {"accountType", accountType}, {"nickname", ""}});
    account.insert("bound", bound);
}

bool takenByAnother(const QVariantList& list, const QString& name, qsizetype self)
{
    // Because findByName returns the first match, a name held only by this account does not count
    // as taken.
    const qsizetype other = findByName(list, name);
    return other >= 0 && other != self;
}

// Registration turns the device's guest into a real account, by e-mail or by phone alike: it
// joins the common group and the device gets a fresh guest next time.
void leaveGuestGroup(QVariantMap& account)
{
    // guestDevice is removed in every case, but the group changes only for guest-group accounts,
    // so a VIP or common group is kept.
    account.remove("guestDevice");
    if (account.value("groupId").toLongLong() == kGuestGroupId) {
        account.insert("groupId", kCommonGroupId);
        account.insert("groupName", QStringLiteral("vandrel_common"));
    }
}

// A guest becomes an e-mail account.
Reply bindEmail(const Request& request)
{
    auto s = signIn(request);
    if (!s)
        return signedOut();
    QVariantMap account = s->account();
    // A device guest proves itself with its current password, which is the tourist password.
    if (!passwordMatches(account, request.param("password").toString()))
        return Reply::error(-2, QStringLiteral("密码错误"));
    const QString newName = request.param("newAccount").toString();
    const QString newPassword = request.param("newPassword").toString();
    if (!expect::isEmailAddress(newName) || newPassword.isEmpty())
        return Reply::error(-1, QStringLiteral("邮箱或密码格式不正确"));
    if (takenByAnother(s->list, newName, s->at))
        return Reply::error(-4, QStringLiteral("该邮箱已被绑定"));
    // The primary name becomes the address, the password is replaced and the e-mail bound entry is
    // swapped, all in one save.
    account.insert("account", newName);
    leaveGuestGroup(account);
    setPassword(account, newPassword);
    bindEntry(account, newName, 4);
    return s->save(request, account) ? Reply::ok() : unavailable();
}

QStringList bindOperations(int accountType)
{
    // Type 3 accepts phone codes issued for registration or binding, and any other type gets the
    // e-mail pair. bind only reaches here with 3 or 4.
    return accountType == 3 ? QStringList{QStringLiteral("PHONE_REGISTRY"), QStringLiteral("PHONE_BIND")}
                            : QStringList{QStringLiteral("EMAIL_REGISTRY"), QStringLiteral("EMAIL_BIND")};
}

// Binds a phone or e-mail address with the code that was sent to it (extra "verifyCode").
Reply bind(const Request& request)
{
    auto s = signIn(request);
    if (!s)
        return signedOut();
    const QString name = request.param("account").toString();
    const int accountType = request.param("accountType").toInt();
    // Type 3 needs a phone name, type 4 an e-mail address, and any other type is refused.
    if (name.isEmpty() || (accountType == 3 ? !isPhoneAccount(name) : accountType != 4 || !expect::isEmailAddress(name)))
        return Reply::error(-1, QStringLiteral("账号格式不正确"));
    if (takenByAnother(s->list, name, s->at))
        return Reply::error(-4, QStringLiteral("该账号已被绑定"));
    // The code comes from extra.verifyCode, and its removal is saved with the account below.
    const QString code = request.param("extra").toMap().value("verifyCode").toString();
    if (!takeCode(s->state, name, bindOperations(accountType), code))
        return Reply::error(-6, QStringLiteral("验证码错误"));
    QVariantMap account = s->account();
    // Unlike bindEmail this keeps the primary name, yet it still moves a guest into the common
    // group.
    bindEntry(account, name, accountType);
    leaveGuestGroup(account);
    return s->save(request, account) ? Reply::ok() : unavailable();
}

// Deletes the signed-in account with a removal code sent to one of its own phones or addresses.
Reply cancel(const Request& request)
{
    auto s = signIn(request);
    if (!s)
        return signedOut();
    const QString name = request.param("account").toString();
    // accountType 3 picks PHONE_REMOVE and any other value picks EMAIL_REMOVE.
    const QString operation = request.param("accountType").toInt() == 3 ? QStringLiteral("PHONE_REMOVE")
                                                                         : QStringLiteral("EMAIL_REMOVE");
    // The name, primary or bound, must resolve to the signed-in account itself; a name belonging
    // to a different account answers -3.
    if (name.isEmpty() || findByName(s->list, name) != s->at)
        return Reply::error(-3, QStringLiteral("账号不存在"));
    if (!takeCode(s->state, name, {operation}, request.param("verifyCode").toString()))
        return Reply::error(-6, QStringLiteral("验证码错误"));
    // Removing the entry discards its tokens too, which ends every session of the account. The
    // consumed code is saved in the same state.
    s->list.removeAt(s->at);
    s->state.insert("accounts", s->list);
    return saveState(request.service.dataDir(), s->state) ? Reply::ok() : unavailable();
}

// An SMS or e-mail code after the behaviour verification.
Reply verifyCode(const Request& request)
{
    if (!verified(request))
        return Reply::error(-1, QStringLiteral("请先完成安全验证"));
    const QString name = request.param("account").toString();
    const int accountType = request.param("accountType").toInt();
    const QString operation = request.param("operation").toString();
    // accountType 3 expects a phone name and any other value an e-mail address.
    if (accountType == 3 ? !isPhoneAccount(name) : !expect::isEmailAddress(name))
        return Reply::error(-1, QStringLiteral("账号格式不正确"));
    QVariantMap state = loadState(request.service.dataDir());
    const bool exists = findByName(accounts(state), name) >= 0;
    // Registration codes are refused for existing names, and login or removal codes for unknown
    // ones. Other operations, such as binding or FORGET_PASSWORD, are issued either way.
    if (operation.endsWith(QLatin1String("_REGISTRY")) && exists)
        return Reply::error(-4, QStringLiteral("该账号已被注册"));
    if ((operation.endsWith(QLatin1String("_LOGIN")) || operation.endsWith(QLatin1String("_REMOVE"))) && !exists)
        return Reply::error(-3, QStringLiteral("账号不存在"));
    // An empty operation passes the suffix checks and is refused only here.
    if (operation.isEmpty())
        return Reply::error(-1, QStringLiteral("参数错误"));
    issueCode(state, request.service.dataDir(), name, operation);
    return saveState(request.service.dataDir(), state) ? Reply::ok() : unavailable();
}

// ---- QR sign-in ---------------------------------------------------------------------------------
// A code waits for the phone for two minutes; the phone's confirmation is a dev call.

constexpr qint64 kQrcodeLifetimeMs = 120000;

QVariantList liveQrcodes(const QVariantMap& state)
{
    // Drops every QR code past its "expires" time. Callers write this filtered list back, so
    // expired codes disappear at the next save.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVariantList live;
    for (const QVariant& entry : state.value("qrcodes").toList())
        if (entry.toMap().value("expires").toLongLong() > now)
            live.append(entry);
    return live;
}

QByteArray pngBase64(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    // Writes into the in-memory buffer; the result is the PNG bytes as base64 text.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64();
}

// The page as a QR symbol, four pixels a module with a quiet zone of four modules.
QImage qrImage(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // Encodes the UTF-8 bytes in 8-bit mode at error-correction level M, with version 0 so the
    // library picks the smallest version that fits. A null result gives a null image.
    QRcode* code = QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                                     QR_ECLEVEL_M);
    if (!code)
        return {};
    constexpr int kScale = 4;
    constexpr int kQuiet = 4;
    // The side is (modules + 2 × quiet) × scale, so a 21-module symbol gives (21 + 8) × 4 = 116
    // pixels.
    const int side = (code->width + 2 * kQuiet) * kScale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    // Bit 0 of each module byte marks a dark module. Each dark module is painted as a 4×4 black
    // block, shifted by the quiet zone, on a white background.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                for (int dy = 0; dy < kScale; ++dy)
                    std::fill_n(image.scanLine((y + kQuiet) * kScale + dy) + (x + kQuiet) * kScale, kScale, uchar(0));
    // Freed after drawing, since the image holds its own pixels.
    QRcode_free(code);
    return image;
}

Reply qrcode(const Request& request)
{
    const QString source = request.param("source").toString();
    const QVariant data = json::parse(request.param("data").toString().toUtf8());
    // "data" must parse as a JSON object, though its contents are not used further.
    if (source.isEmpty() || data.typeId() != QMetaType::QVariantMap)
        return Reply::error(-1, QStringLiteral("参数错误"));
    // A random 32-hex tag names the wait, and every ${tag} in source is replaced with it before
    // encoding.
    const QString tag = QString::fromLatin1(randomBytes(16).toHex());
    QVariantMap state = loadState(request.service.dataDir());
    // Each new code also prunes expired ones from the saved state.
    QVariantList codes = liveQrcodes(state);
    codes.append(QVariantMap{{"tag", tag},
                             {"expires", QDateTime::currentMSecsSinceEpoch() + kQrcodeLifetimeMs},
                             {"state", "waiting"},
                             {"userId", 0}});
    state.insert("qrcodes", codes);
    if (!saveState(request.service.dataDir(), state))
        return unavailable();
    QString page = source;
    page.replace(QStringLiteral("${tag}"), tag);
    const QImage image = qrImage(page);
    // "expire" is the lifetime in milliseconds, 120000.
    return Reply::ok(QVariantMap{{"qrcode", QString::fromLatin1(pngBase64(image))},
                                 {"tag", tag},
                                 {"expire", kQrcodeLifetimeMs}});
}

// 120: refused, expired or unknown; 0 while the phone has not answered; 1 with the account.
Reply loginResult(const Request& request)
{
    const QString tag = request.param("tag").toString();
    QVariantMap state = loadState(request.service.dataDir());
    QVariantList codes = liveQrcodes(state);
    // An empty tag, an expired or unknown code and a refused code all answer kQrcodeExpiredStatus.
    const qsizetype at = tag.isEmpty() ? -1 : indexWhere(codes, [&](const QVariantMap& c) { return c.value("tag") == tag; });
    if (at < 0 || codes.at(at).toMap().value("state") == "refused")
        return Reply::error(expect::kQrcodeExpiredStatus, QStringLiteral("二维码已失效"));
    const QVariantMap code = codes.at(at).toMap();
    // Status 0 tells the client to keep polling.
    if (code.value("state") != "confirmed")
        return Reply::error(0, QStringLiteral("等待扫码确认"));
    QVariantList list = accounts(state);
    const qint64 userId = code.value("userId").toLongLong();
    const qsizetype who = indexWhere(list, [&](const QVariantMap& a) { return a.value("userId").toLongLong() == userId; });
    // A confirmed code is removed before the session opens, so each confirmation yields one
    // session. The removal is saved by sessionReply, or by the save below when the account is
    // gone.
    codes.removeAt(at);
    state.insert("qrcodes", codes);
    if (who < 0) {
        // The save result is ignored, since the reply is the same either way.
        saveState(request.service.dataDir(), state);
        return Reply::error(expect::kQrcodeExpiredStatus, QStringLiteral("二维码已失效"));
    }
    return sessionReply(request, state, list, who, expect::kLoginTypeAccount);
}

bool answerQrcode(const QString& dataDir, const QString& tag, qint32 userId, bool confirm)
{
    QVariantMap state = loadState(dataDir);
    QVariantList codes = liveQrcodes(state);
    const qsizetype at = indexWhere(codes, [&](const QVariantMap& c) { return c.value("tag") == tag; });
    // Any live code can be answered again, so a later refuse overrides a confirm that loginResult
    // has not yet collected.
    if (tag.isEmpty() || at < 0)
        return false;
    // Confirming needs an existing account with that user id, while refusing stores 0.
    if (confirm && indexWhere(accounts(state), [&](const QVariantMap& a) { return a.value("userId").toInt() == userId; }) < 0)
        return false;
    QVariantMap code = codes.at(at).toMap();
    code.insert("state", confirm ? "confirmed" : "refused");
    code.insert("userId", userId);
    codes[at] = code;
    state.insert("qrcodes", codes);
    return saveState(dataDir, state);
}

// The phone's side, for demos: /dev/qrcode/confirm?tag=T&account=NAME and /dev/qrcode/refuse?tag=T.
HttpResponse qrcodeDevRoute(const Request& request)
{
    const QString tag = request.http.query.queryItemValue(QStringLiteral("tag"));
    // Both dev paths share this handler. Only the /confirm suffix makes it a confirmation, and
    // only then is the account name looked up.
    const bool confirm = request.path().endsWith(QLatin1String("/confirm"));
    const qint32 userId =
        confirm ? accountUserId(request.service.dataDir(), request.http.query.queryItemValue(QStringLiteral("account"),
                                                                                             QUrl::FullyDecoded))
                : 0;
    HttpResponse response;
    const bool ok = answerQrcode(request.service.dataDir(), tag, userId, confirm);
    // 404 covers an unknown or expired tag and a name that resolves to no account alike.
    response.status = ok ? 200 : 404;
    response.body = ok ? "ok\n" : "no such code or account\n";
    return response;
}

// The phone's or mailbox's side of a code asked for past the behaviour check, for runs that cannot
// drag the check's slider: /dev/code?account=NAME&operation=OP delivers a code and answers it.
HttpResponse codeDevRoute(const Request& request)
{
    const QString account = request.http.query.queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded);
    const QString operation = request.http.query.queryItemValue(QStringLiteral("operation"));
    HttpResponse response;
    if (account.isEmpty() || operation.isEmpty()) {
        response.status = 400;
        response.body = "account=NAME&operation=OP\n";
        return response;
    }
    const QString dataDir = request.service.dataDir();
    QVariantMap state = loadState(dataDir);
    // Issues the code without verifyCode's format or existence checks. The outbox line is written
    // even when the save below fails.
    issueCode(state, dataDir, account, operation);
    const bool ok = saveState(dataDir, state);
    response.status = ok ? 200 : 500;
    // Reads back the newest outbox code for the account, which is the one just issued when the
    // outbox write succeeded.
    response.body = ok ? lastVerifyCode(dataDir, account).toUtf8() + '\n' : QByteArray("not saved\n");
    return response;
}

}  // namespace

qint32 addAccount(const QString& dataDir, const QString& account, const QString& password, const QString& groupName,
                  qint64 groupId)
{
    QVariantMap state = loadState(dataDir);
    QVariantList list = accounts(state);
    // Duplicates are checked against primary names only, not bound entries. The result 0 means the
    // name exists or the save failed.
    if (indexWhere(list, [&](const QVariantMap& a) { return a.value("account").toString() == account; }) >= 0)
        return 0;
    const QVariantMap created = newAccount(state, account, password, groupName, groupId);
    list.append(created);
    state.insert("accounts", list);
    return saveState(dataDir, state) ? created.value("userId").toInt() : 0;
}

qint32 accountUserId(const QString& dataDir, const QString& name)
{
    const QVariantList list = accounts(loadState(dataDir));
    // Resolves primary or bound names; an empty or unknown name gives 0.
    const qsizetype at = name.isEmpty() ? -1 : findByName(list, name);
    return at < 0 ? 0 : list.at(at).toMap().value("userId").toInt();
}

qint32 receiverUserId(const QString& dataDir, const QString& text)
{
    bool number = false;
    const qint64 userId = text.toLongLong(&number);
    // Names are e-mail addresses and "code-phone": a text of digits alone is a Velmo number.
    if (!number || text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return accountUserId(dataDir, text);
    // Only an all-digit text that fits in 64 bits is read as a user id, such as "100001";
    // "86-138…" has a dash and goes to name lookup. An unknown id gives 0 without falling back to
    // names.
    const QVariantList list = accounts(loadState(dataDir));
    const qsizetype at = indexWhere(list, [&](const QVariantMap& a) { return a.value("userId").toLongLong() == userId; });
    return at < 0 ? 0 : list.at(at).toMap().value("userId").toInt();
}

qint32 signedInUserId(const Request& request)
{
    const QVariantList list = accounts(loadState(request.service.dataDir()));
    const qsizetype at = signedInAccount(list, request);
    // 0 when userId and token do not name an account.
    return at < 0 ? 0 : list.at(at).toMap().value("userId").toInt();
}

QString lastVerifyCode(const QString& dataDir, const QString& account)
{
    // Scans the whole outbox and keeps the last code for the account, whatever its operation.
    // Lines that do not parse as objects are skipped, and a missing file gives an empty string.
    QFile outbox(QDir(dataDir).filePath(kOutboxFile));
    QString code;
    if (outbox.open(QIODevice::ReadOnly))
        while (!outbox.atEnd()) {
            const QVariantMap line = json::parse(outbox.readLine().trimmed()).toMap();
            if (line.value("account").toString() == account)
                code = line.value("code").toString();
        }
    return code;
}

bool confirmQrcode(const QString& dataDir, const QString& tag, qint32 userId)
{
    // Confirm path of answerQrcode; false for an unknown tag, an unknown user id or a failed save.
    return answerQrcode(dataDir, tag, userId, true);
}

bool refuseQrcode(const QString& dataDir, const QString& tag)
{
    // Refuse path of answerQrcode, storing userId 0 on the code.
    return answerQrcode(dataDir, tag, 0, false);
}

bool grantMembership(const QString& dataDir, qint32 userId, const QString& groupName, qint64 groupId, qint64 seconds)
{
    QVariantMap state = loadState(dataDir);
    QVariantList list = accounts(state);
    const qsizetype at = indexWhere(list, [&](const QVariantMap& a) { return a.value("userId").toInt() == userId; });
    // An unknown user or a non-positive number of seconds changes nothing.
    if (at < 0 || seconds <= 0)
        return false;
    QVariantMap account = list.at(at).toMap();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVariantList memberships = account.value("vipGroups").toList();
    qsizetype mine = indexWhere(memberships, [&](const QVariantMap& m) { return m.value("groupId").toLongLong() == groupId; });
    // A first grant starts with both start and end at now.
    if (mine < 0) {
        memberships.append(QVariantMap{{"groupId", groupId}, {"groupName", groupName}, {"start", now}, {"end", now}});
        mine = memberships.size() - 1;
    }
    QVariantMap membership = memberships.at(mine).toMap();
    // Time is added to the later of now and the current end, so a running membership is extended
    // and an expired one restarts from now. For example, an end of now + 1 day plus 86400 seconds
    // gives now + 2 days.
    membership.insert("end", std::max(now, membership.value("end").toLongLong()) + seconds * 1000);
    memberships[mine] = membership;
    account.insert("vipGroups", memberships);
    // The account's group is its best running membership: super VIP over VIP.
    QVariantMap best;
    // 0 marks start as not yet set.
    qint64 start = 0, end = 0;
    for (const QVariant& m : memberships) {
        const QVariantMap g = m.toMap();
        if (g.value("end").toLongLong() <= now)
            continue;
        // The first running membership is taken, then any running super VIP group replaces it. The
        // membership just extended ends after now, so best is never empty.
        if (best.isEmpty() || g.value("groupName") == QStringLiteral("vandrel_svip"))
            best = g;
        // The account's VIP window runs from the earliest running start to the latest running end.
        // Expired memberships stay in "vipGroups" but count for neither.
        start = start == 0 ? g.value("start").toLongLong() : std::min(start, g.value("start").toLongLong());
        end = std::max(end, g.value("end").toLongLong());
    }
    account.insert("groupName", best.value("groupName"));
    account.insert("groupId", best.value("groupId"));
    account.insert("vipStartTime", start);
    account.insert("vipEndTime", end);
    return saveAccount(dataDir, state, list, at, account);
}

void registerAccountRoutes(DevService& service)
{
    // route handlers return a Reply, while rawRoute handlers build the HTTP response themselves.
    // /dev/qrcode/confirm and /dev/qrcode/refuse share qrcodeDevRoute, which tells them apart by
    // path.
    service.route(QStringLiteral("/v4/user/login.do"), login);
    service.route(QStringLiteral("/v4/user/guest/session.do"), guestSession);
    service.route(QStringLiteral("/v4/user/account/bound/list.do"), boundList);
    service.route(QStringLiteral("/v4/user/refresh.do"), refresh);
    service.route(QStringLiteral("/v4/user/logout.do"), logout);
    service.route(QStringLiteral("/v4/user/regist.do"), regist);
    service.route(QStringLiteral("/v4/user/updatePassword.do"), updatePassword);
    service.route(QStringLiteral("/v4/user/forgetPassword.do"), forgetPassword);
    service.route(QStringLiteral("/v4/user/forgetUpdatePassword.do"), forgetUpdatePassword);
    service.route(QStringLiteral("/v4/user/account/bindEmail.do"), bindEmail);
    service.route(QStringLiteral("/v4/user/account/bind.do"), bind);
    service.route(QStringLiteral("/v4/user/cancel.do"), cancel);
    service.route(QStringLiteral("/v4/user/verifyCode.do"), verifyCode);
    service.route(QStringLiteral("/v4/utils/qrcode.do"), qrcode);
    service.route(QStringLiteral("/v4/user/userIdLoginResult.do"), loginResult);
    service.rawRoute(QStringLiteral("/dev/qrcode/confirm"), qrcodeDevRoute);
    service.rawRoute(QStringLiteral("/dev/session/status"), sessionStatusDevRoute);
    service.rawRoute(QStringLiteral("/dev/qrcode/refuse"), qrcodeDevRoute);
    service.rawRoute(QStringLiteral("/dev/code"), codeDevRoute);
}

}  // namespace devservice
