#pragma once
// Account endpoints: sign-in, the device guest's session, bound accounts and refresh. Accounts
// live in DATA/accounts.json (owner-only), so a guest is the same guest after a restart.
#include <QString>

namespace devservice {

class DevService;

void registerAccountRoutes(DevService& service);

// Group ids of the accounts the stand-in makes; both are wider than 32 bits.
constexpr qint64 kGuestGroupId = 5000000001;
constexpr qint64 kCommonGroupId = 5000000002;

// Adds an account with a password (tests and demos); answers its user id, or 0 when the name is taken.
qint32 addAccount(const QString& dataDir, const QString& account, const QString& password,
                  const QString& groupName = QStringLiteral("vandrel_common"), qint64 groupId = kCommonGroupId);

// Whether a request verify code was made from this MAC and time text.
bool verifyCodeMatches(const QString& code, const QString& mac, const QString& time);

}  // namespace devservice
