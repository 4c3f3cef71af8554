// The user's tunnel credentials and the entries of the connect line list built from them.
#include "connection/LineViewModel.h"

#include "core/account/UserViewModel.h"
#include "core/model/AuthorityInfoMapper.h"
#include "core/store/CacheManager.h"
#include "core/store/WIShareData.h"

namespace {

// The line's address, port and provider over a copy of the credentials; a missing host or
// provider leaves its key out.
void addLine(QVariantMap& entry, const LinePtr& line)
{
    // A null line gives a null host, so any "ip" already in the copied credentials is removed
    // rather than set to an empty string; the provider below works the same way.
    const QString host = line ? line->host : QString();
    if (host.isNull())
        entry.remove(QStringLiteral("ip"));
    else
        entry.insert(QStringLiteral("ip"), host);
    // The port is always written, and is 0 when there is no line.
    entry.insert(QStringLiteral("port"), line ? line->port : 0);
    const QString provider = line ? line->provider : QString();
    if (provider.isNull())
        entry.remove(QStringLiteral("provider"));
    else
        entry.insert(QStringLiteral("provider"), provider);
}

}  // namespace

void LineViewModel::getAuthorityInfoCompletion(Completion completion)
{
    const std::shared_ptr<User> user = m_userVM->user();
    // Without a signed-in user, no request is made and the completion gets failure, status 0 and
    // an empty message.
    if (!user) {
        if (completion)
            completion(false, 0, QStringLiteral(""));
        return;
    }
    client().getAuthorityInfoWithUserId(
        user->userId, user->token,
        [life = std::weak_ptr<bool>(m_life), cache = m_cache, shareData = m_shareData,
         completion](bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            // Only status 1, with the view model still alive, stores the mapped info in the cache
            // and the share data; the completion is called in every case.
            if (life.lock() && status == 1) {
                const QVariantMap info = AuthorityInfoMapper::dictToInfoWithDict(fields);
                cache->setAuthorityInfo(info);
                shareData->setAuthInfo(info);
            }
            if (completion)
                completion(success, status, msg.value_or(QString()));
        });
}

std::optional<QVariantMap> LineViewModel::getAuthorityInfoWithCurrentLine(const LinePtr& line)
{
    QVariantMap entry = m_cache->getAuthorityInfo();
    // An empty stored map means there are no credentials, so nothing is merged or published.
    if (entry.isEmpty())
        return std::nullopt;
    addLine(entry, line);
    // The merged entry also replaces the shared auth info.
    m_shareData->setAuthInfo(entry);
    return entry;
}

QVariantList LineViewModel::authorityEntries(const LineList& pool)
{
    const QVariantMap stored = m_cache->getAuthorityInfo();
    QVariantList entries;
    entries.reserve(pool.size());
    for (const LinePtr& line : pool) {
        // Each entry is its own copy of the stored credentials with that line's address; a null
        // line yields port 0 and no ip or provider.
        QVariantMap entry = stored;
        addLine(entry, line);
        entries.append(entry);
    }
    return entries;
}

QVariantList LineViewModel::getAllFreeLine() { return authorityEntries(m_allFreeLineList); }

QVariantList LineViewModel::getAllVipLine() { return authorityEntries(m_allVipLineList); }

void LineViewModel::removeAuthInfo()
{
    m_cache->setAuthorityInfo(std::nullopt);
}
