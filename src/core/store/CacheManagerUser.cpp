// The user record and calling-code list of the app cache.
#include "core/model/NationPrefixInfo.h"
#include "core/model/User.h"
#include "core/store/CacheManager.h"

// The current user and the last user live under separate keys, so replacing one leaves the other
// unchanged.
bool CacheManager::setUser(const std::shared_ptr<const User>& user)
{
    return setModel(kUserKey, user.get(), User::staticClass());
}

std::shared_ptr<User> CacheManager::getUser()
{
    // dynamic_pointer_cast yields null both when nothing is stored and when the model read back is
    // not a User.
    return std::dynamic_pointer_cast<User>(model(kUserKey, User::staticClass()));
}

bool CacheManager::setLastUser(const std::shared_ptr<const User>& user)
{
    return setModel(kLastUserKey, user.get(), User::staticClass());
}

std::shared_ptr<User> CacheManager::getLastUser()
{
    return std::dynamic_pointer_cast<User>(model(kLastUserKey, User::staticClass()));
}

bool CacheManager::saveNationPrefixArray(const QList<std::shared_ptr<NationPrefixInfo>>& list, const QString& key)
{
    return setModelList(key, variantList(list), NationPrefixInfo::staticClass());
}

QList<std::shared_ptr<NationPrefixInfo>> CacheManager::getNationPrefixArrWithKey(const QString& key)
{
    return modelsOf<NationPrefixInfo>(modelList(key, NationPrefixInfo::staticClass()));
}
