/*
 * Builds the tunnel credential for the current line. For TOBREL lines the authority key is
 * decrypted with the compress key set and parsed as JSON, and the mapper turns it into a user; the
 * user's order and user id go into a pipe-separated credential. Other providers build the
 * credential from authority fields, gated on the WS-lock preference. setGroupLine runs the same
 * decryption and parsing on every line and keeps only the lines that pass as proxy entries.
 */
#include "VIZAZA/INEProxyCredential.h"

#include "VIZAZA/INEDictJsonMapper.h"
#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEPreference.h"
#include "VIZAZA/INEStringUtil.h"

namespace {

const QString kDefaultCipher = QStringLiteral("aes-256-cfb");

QString decryptAuthKey(const QString& authKey)
{
    // An empty key skips decryption, and a failed decryption also yields the empty string, so
    // callers test one condition for both.
    if (authKey.isEmpty())
        return QString();
    return INEStringUtil::aes128DecryptString(INELibrarySettings::compressKey(), INELibrarySettings::compressIv(),
                                              INELibrarySettings::compressSalt(), authKey)
        .value_or(QString());
}

// The record behind a decrypted key: none unless it is a JSON object the mapper accepts.
std::shared_ptr<INEUser> readRecord(INEAuthParamMapper& mapper, const QString& decrypted)
{
    const std::optional<QVariantMap> record = INEDictJsonMapper::jsonStringToDict(decrypted);
    if (!record)
        return nullptr;
    return mapper.getAuthKeyParam(*record);
}

INECredentialResult authKeyError(INECredentialResult result)
{
    // The credential is cleared so the result carries only the error. directFlowInHistory stays as
    // the caller set it.
    result.credential.clear();
    result.startErrorCode = INEProxyCredential::kAuthKeyErrorCode;
    result.startErrorMessage = QStringLiteral("authKey错误");
    return result;
}

}  // namespace

INECredentialResult INEProxyCredential::tobrelConnect(INEAuthParamMapper& mapper,
                                                      const std::shared_ptr<INEAuthInfo>& authInfo,
                                                      const QString& authKey)
{
    INECredentialResult result;
    result.directFlowInHistory = false;
    if (!authInfo)
        return authKeyError(result);

    const QString decrypted = decryptAuthKey(authKey);
    // The decrypted text is written back into authInfo even when empty, so after a failure authKey
    // holds the empty string.
    authInfo->authKey = decrypted;
    if (decrypted.isEmpty())
        return authKeyError(result);

    // A record that is not an object, or whose members are of the wrong kind, would leave the
    // key, cipher or order id unset: it is refused like a key that does not decrypt.
    const std::shared_ptr<INEUser> user = readRecord(mapper, decrypted);
    if (!user)
        return authKeyError(result);

    // With token "t", package "p", order id "o" and user id 7, the credential below reads
    // "|t|p|o|7|MAC|1.0.46".
    result.user = user;
    // Joined piece by piece: a value holding "%1" must not be read as a place holder.
    result.credential = u'|' + authInfo->token + u'|' + authInfo->packageName + u'|' + user->orderId + u'|'
        + QString::number(user->userId) + QLatin1String("|MAC|") + QLatin1String(INELibrarySettings::kLibraryVersion);
    return result;
}

INECredentialResult INEProxyCredential::otherProvideConnect(const INEAuthParamMapper& mapper,
                                                            const std::shared_ptr<INEAuthInfo>& authInfo)
{
    INECredentialResult result;
    // A missing authInfo and a lock value other than 1 both give the default result: empty
    // credential, no direct-flow value and error code 0. The connect ends without reporting an
    // error.
    if (!authInfo || INEPreference::sharedINEPreference().isOpenIneWsLock() != 1)
        return result;

    // The DX_21CN provider uses the default proxy password and turns the direct-flow switch on.
    // Every other provider reuses authKey as it stands, without decrypting it here.
    if (mapper.provide() == QLatin1String(INEAuthParamMapper::kProviderDx21cn)) {
        result.directFlowInHistory = true;
        authInfo->encryptKey = INELibrarySettings::defaultProxyPassword();
        authInfo->type = QStringLiteral("telecomsocks5");
        // The multi-argument arg replaces %1 to %3 in one pass, so a token containing "%2" is not
        // substituted again.
        result.credential = QStringLiteral("|%1|%2|%3").arg(authInfo->token, authInfo->appId, authInfo->orderkey);
    } else {
        result.directFlowInHistory = false;
        authInfo->encryptKey = authInfo->authKey;
        authInfo->type = QStringLiteral("chinanet");
        result.credential =
            QStringLiteral("|%1|%2|%3").arg(authInfo->token, authInfo->packageName, authInfo->cpOrderNo);
    }
    // Both branches share the same cipher name.
    authInfo->encryptType = kDefaultCipher;
    return result;
}

QVariantMap INEProxyCredential::setGroupLine(INEAuthParamMapper& mapper, std::shared_ptr<INEAuthInfo>& authInfo,
                                             const QVariantList& lines)
{
    QVariantMap entries;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // authInfo is overwritten for every line, skipped ones included, so afterwards it holds
        // the mapper's result for the last line, which may be null.
        authInfo = mapper.getAuthParam(lines.at(i).toMap());
        if (!authInfo || authInfo->isNull)
            continue;
        const QString decrypted = decryptAuthKey(authInfo->authKey);
        authInfo->authKey = decrypted;
        if (decrypted.isEmpty())
            continue;
        // The record is only checked to see that it parses into a user; that user is then
        // discarded.
        if (!readRecord(mapper, decrypted))
            continue;
        // Keys are the line's index in lines, so skipped lines leave gaps: with three lines where
        // the second fails, the keys are "0" and "2".
        entries.insert(QString::number(i), QLatin1String("ine,") + authInfo->ip + u',' + QString::number(authInfo->port)
                                               + u',' + authInfo->encryptKey + u',' + authInfo->encryptType);
    }
    return entries;
}
