/*
 * Registers the account record with the model mapping and attaches a custom read and write for the
 * two VIP times. Reading maps the dictionary plainly, then divides those millisecond values by
 * 1000. Writing maps plainly, then replaces the same two entries with millisecond values. Each
 * vipGroups dictionary is read as a VipGroupInfo through that class's own custom read, so its
 * times also arrive in seconds.
 */
#include "core/model/User.h"

#include "core/model/VipGroupInfo.h"

#include <cmath>

namespace {

const QString kVipStartTime = QStringLiteral("vipStartTime");
const QString kVipEndTime = QStringLiteral("vipEndTime");

// Nothing further happens when the plain mapping yields no User, as for a non-dictionary or an
// empty one. Example: vipEndTime 1700000000500 becomes 1700000000.5, since the field is a double
// and keeps the fraction.
ModelPtr readUser(const QVariant& dict)
{
    auto user = std::dynamic_pointer_cast<User>(User::staticClass().mapFromDict(dict));
    if (!user)
        return nullptr;
    user->vipStartTime /= 1000;
    user->vipEndTime /= 1000;
    return user;
}

// Whole milliseconds go out as integers, so the JSON text carries them in full rather than in
// exponent form.
QVariant millis(double seconds)
{
    // Example: 1700000000.5 s gives 1700000000500, a whole number, sent as qlonglong; 0.0005 s
    // gives 0.5 ms and stays a double. The 9e15 bound lies under 2^53, below which doubles hold
    // every integer exactly.
    const double ms = seconds * 1000;
    if (std::trunc(ms) == ms && std::fabs(ms) < 9.0e15)
        return qlonglong(ms);
    return ms;
}

QVariantMap writeUser(const WICBaseModel& model)
{
    QVariantMap dict = User::staticClass().mapToDict(model);
    const auto* user = dynamic_cast<const User*>(&model);
    if (!user)
        return dict;
    // These inserts overwrite the seconds that the plain mapping wrote under the same keys.
    dict.insert(kVipStartTime, millis(user->vipStartTime));
    dict.insert(kVipEndTime, millis(user->vipEndTime));
    return dict;
}

}  // namespace

WIC_MODEL_DEFINE(User, ModelClassBuilder<User>("User", WICBaseModel::staticClass())
                           .field("token", &User::token)
                           .field("emailAccount", &User::emailAccount)
                           .field("sinaNickName", &User::sinaNickName)
                           .field("phone", &User::phone)
                           .field("phonePwd", &User::phonePwd)
                           .field("account", &User::account)
                           .field("password", &User::password)
                           .field("userId", &User::userId)
                           .field("loginType", &User::loginType)
                           .field("isVip", &User::isVip)
                           .field("vipStartTime", &User::vipStartTime)
                           .field("vipEndTime", &User::vipEndTime)
                           .field("lastConnectionTime", &User::lastConnectionTime)
                           .field("currentExp", &User::currentExp)
                           .field("nextExp", &User::nextExp)
                           .field("lvMinExp", &User::lvMinExp)
                           .field("groupId", &User::groupId)
                           .field("groupName", &User::groupName)
                           .field("isTourist", &User::isTourist)
                           .field("isAutoEmail", &User::isAutoEmail)
                           .field("vipGroups", &User::vipGroups)
                           .field("vipGroupType", &User::vipGroupType)
                           .arrayOf("vipGroups", &VipGroupInfo::staticClass)
                           .customRead(readUser)
                           .customWrite(writeUser))
