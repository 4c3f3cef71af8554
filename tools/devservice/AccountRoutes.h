#pragma once
// Account endpoints: sign-in, the device guest's session, bound accounts, refresh, logout,
// registration, passwords, binding, deletion, verification codes and QR sign-in. Accounts live in
// DATA/accounts.json (owner-only), so a guest is the same guest after a restart; verification
// codes are "delivered" to DATA/outbox.jsonl. /dev/session/status?status=S plans the status of the
// next session opened (DATA/session-statuses, one a line, each used once).
// /dev/code?account=NAME&operation=OP delivers a code as a passed behaviour check would, and answers it.
#include "Expectations.h"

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

// Whether a request verify code was made from this MAC and time text (the service's own check).
using expect::verifyCodeMatches;

struct Request;
constexpr qint64 kVipGroupId = 5000000003;
constexpr qint64 kSvipGroupId = 5000000004;

// The user id of an account name (or of a bound phone or address); 0 when there is none.
qint32 accountUserId(const QString& dataDir, const QString& name);
// The user id of a coupon's receiver: a Velmo number (the decimal user id) of an account, or a
// name as accountUserId takes it; 0 when there is none.
qint32 receiverUserId(const QString& dataDir, const QString& text);
// The user id that the request's "userId" and "token" sign in; 0 when they do not.
qint32 signedInUserId(const Request& request);
// The last verification code delivered to the account; empty when none was.
QString lastVerifyCode(const QString& dataDir, const QString& account);
// The phone's answer to a QR code: sign in as the user, or refuse.
bool confirmQrcode(const QString& dataDir, const QString& tag, qint32 userId);
bool refuseQrcode(const QString& dataDir, const QString& tag);
// Adds the time to the user's membership of the group; the account's group becomes its best one.
bool grantMembership(const QString& dataDir, qint32 userId, const QString& groupName, qint64 groupId, qint64 seconds);

}  // namespace devservice
