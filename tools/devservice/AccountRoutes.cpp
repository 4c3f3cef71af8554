#include "AccountRoutes.h"

#include "DevService.h"

#include "core/account/UserViewModel.h"
#include "core/model/JsonMappers.h"
#include "core/net/WINetworkClient.h"
#include "core/util/UIUtils.h"
#include "platform/Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>

namespace devservice {

namespace {

const QString kStateFile = QStringLiteral("accounts.json");
constexpr qint32 kFirstUserId = 100001;
constexpr int kPbkdf2Iterations = 2000;
constexpr int kTokensKept = 8;

// ---- state ------------------------------------------------------------------------------------

QString statePath(const QString& dataDir)
{
    return QDir(dataDir).filePath(kStateFile);
}

QVariantMap loadState(const QString& dataDir)
{
    QFile file(statePath(dataDir));
    QVariantMap state;
    if (file.open(QIODevice::ReadOnly))
        state = WICDictJsonMapper::jsonStringToDict(QString::fromUtf8(file.readAll())).value_or(QVariantMap());
    if (!state.contains("nextUserId"))
        state.insert("nextUserId", kFirstUserId);
    return state;
}

bool saveState(const QString& dataDir, const QVariantMap& state)
{
    QSaveFile file(statePath(dataDir));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(WICDictJsonMapper::dictToJsonString(state).toUtf8());
    return file.commit();
}

QVariantList accounts(const QVariantMap& state)
{
    return state.value("accounts").toList();
}

// Index of the first account for which pred holds, or -1.
template <class Pred>
qsizetype findAccount(const QVariantList& list, Pred pred)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (pred(list.at(i).toMap()))
            return i;
    return -1;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    return bytes;
}

// Secrets are kept only as salted digests.
QString passwordDigest(const QString& password, const QByteArray& salt)
{
    return QString::fromLatin1(
        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, kPbkdf2Iterations, 32)
            .toHex());
}

QString tokenDigest(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QVariantMap newAccount(QVariantMap& state, const QString& account, const QString& password, const QString& groupName,
                       qint64 groupId)
{
    const qint32 userId = state.value("nextUserId").toInt();
    state.insert("nextUserId", userId + 1);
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
    const QByteArray salt = QByteArray::fromHex(account.value("salt").toString().toLatin1());
    return passwordDigest(password, salt) == account.value("passwordDigest").toString();
}

// A new session token for the account (the newest few stay valid).
QString issueToken(QVariantMap& account)
{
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
    QVariantMap fields{{"userId", account.value("userId")},
                       {"account", account.value("account")},
                       {"groupId", account.value("groupId")},
                       {"groupName", account.value("groupName")},
                       {"isVip", false},
                       {"vipStartTime", 0},
                       {"vipEndTime", 0},
                       {"vipGroups", QVariantList()},
                       {"vipGroupType", 0},
                       {"lastConnectionTime", QStringLiteral("")}};
    if (!token.isEmpty())
        fields.insert("token", token);
    if (loginType.isValid())
        fields.insert("loginType", loginType);
    return fields;
}

// The account that a user id and one of its tokens name, or -1.
qsizetype signedInAccount(const QVariantList& list, const Request& request)
{
    const qint64 userId = request.param("userId").toLongLong();
    const QString digest = tokenDigest(request.param("token").toString());
    return findAccount(list, [&](const QVariantMap& a) {
        return a.value("userId").toLongLong() == userId && a.value("tokens").toList().contains(digest);
    });
}

Reply signedOut()
{
    return Reply::error(-5, QStringLiteral("登录信息失效"));
}

// ---- endpoints --------------------------------------------------------------------------------

Reply login(const Request& request)
{
    const QString mac = request.param("mac").toString();
    const QString time = request.param("time").toString();
    if (!verifyCodeMatches(request.param("verify").toString(), mac, time))
        return Reply::error(-7, QStringLiteral("校验失败"));
    const QString name = request.param("account").toString();
    QVariantMap state = loadState(request.service.dataDir());
    QVariantList list = accounts(state);
    const qsizetype at = findAccount(list, [&](const QVariantMap& a) { return a.value("account").toString() == name; });
    if (name.isEmpty() || at < 0)
        return Reply::error(-3, QStringLiteral("账号不存在"));
    QVariantMap account = list.at(at).toMap();
    if (!passwordMatches(account, request.param("password").toString()))
        return Reply::error(-2, QStringLiteral("密码错误"));
    const QString token = issueToken(account);
    list[at] = account;
    state.insert("accounts", list);
    if (!saveState(request.service.dataDir(), state))
        return Reply::error(-1, QStringLiteral("服务暂不可用"));
    return Reply::ok(userFields(account, token, request.param("loginType")));
}

Reply guestSession(const Request& request)
{
    QString device = request.param("deviceId").toString();
    if (device.isEmpty())
        device = request.param("mac").toString();
    if (device.isEmpty())
        return Reply::error(-1, QStringLiteral("缺少设备信息"));
    QVariantMap state = loadState(request.service.dataDir());
    QVariantList list = accounts(state);
    qsizetype at = findAccount(list, [&](const QVariantMap& a) { return a.value("guestDevice").toString() == device; });
    if (at < 0) {
        const QString name = device + u'@' + UserViewModel::serviceEmailDomains().first();
        const QString password =
            platform::settings::text(QStringLiteral("account/touristPassword"), QStringLiteral("482957"));
        QVariantMap account = newAccount(state, name, password, QStringLiteral("vandrel_guest"), kGuestGroupId);
        account.insert("guestDevice", device);
        list.append(account);
        at = list.size() - 1;
    }
    QVariantMap account = list.at(at).toMap();
    const QString token = issueToken(account);
    list[at] = account;
    state.insert("accounts", list);
    if (!saveState(request.service.dataDir(), state))
        return Reply::error(-1, QStringLiteral("服务暂不可用"));
    return Reply::ok(userFields(account, token, UserViewModel::kLoginTypeAccount));
}

Reply boundList(const Request& request)
{
    const QVariantList list = accounts(loadState(request.service.dataDir()));
    const qsizetype at = signedInAccount(list, request);
    if (at < 0)
        return signedOut();
    return Reply::ok(QVariantMap{{"bound", list.at(at).toMap().value("bound").toList()}});
}

Reply refresh(const Request& request)
{
    const QVariantList list = accounts(loadState(request.service.dataDir()));
    const qsizetype at = signedInAccount(list, request);
    if (at < 0)
        return signedOut();
    return Reply::ok(userFields(list.at(at).toMap(), QString(), QVariant()));
}

}  // namespace

bool verifyCodeMatches(const QString& code, const QString& mac, const QString& time)
{
    const int k = WINetworkClient::kVerifyCodeRandomPos;
    const int fill = UIUtils::kVerifyCodeFillerCount;
    const int half = int(mac.size() + time.size()) / 2;
    if (half < 1 || code.size() < k + fill + 1)
        return false;
    const qsizetype splitIndex = UIUtils::base64Alphabet().indexOf(code.at(k + fill));
    if (splitIndex < 0)
        return false;
    // The split point p is half - r for odd r and half + r for even r.
    const int p = int(splitIndex) + 1;
    const int r = p >= half ? p - half : half - p;
    return UIUtils::makeVerifyCodeWith(mac, time, k, r, code.mid(k, fill)) == code;
}

qint32 addAccount(const QString& dataDir, const QString& account, const QString& password, const QString& groupName,
                  qint64 groupId)
{
    QVariantMap state = loadState(dataDir);
    QVariantList list = accounts(state);
    if (findAccount(list, [&](const QVariantMap& a) { return a.value("account").toString() == account; }) >= 0)
        return 0;
    const QVariantMap created = newAccount(state, account, password, groupName, groupId);
    list.append(created);
    state.insert("accounts", list);
    return saveState(dataDir, state) ? created.value("userId").toInt() : 0;
}

void registerAccountRoutes(DevService& service)
{
    service.route(ApiPathTable::kUserLogin, login);
    service.route(ApiPathTable::kGuestSession, guestSession);
    service.route(ApiPathTable::kBoundList, boundList);
    service.route(ApiPathTable::kUserRefresh, refresh);
}

}  // namespace devservice
