#pragma once
// What the stand-in service expects of a client, written down on the service's side as
// literals. The service checks requests with these and never with the client's own code or
// settings, so a fault in the client cannot be mirrored here and pass unnoticed.
#include <QString>

namespace devservice::expect {

// "loginType" of a sign-in.
constexpr int kLoginTypeAccount = 4;
constexpr int kLoginTypePhoneCode = 10;
// Statuses the client reads specially.
constexpr int kRegistAcceptedStatus = -117;
constexpr int kQrcodeExpiredStatus = 120;

// The device guest's account is "<device>@" this domain, with the fixed tourist password.
inline const QString kGuestDomain = QStringLiteral("guest.vandrel.cc");
inline const QString kTouristPassword = QStringLiteral("482957");

// The request verify code: at this position of the digest stand the random filler and the
// split-point character.
constexpr int kVerifyCodeDigestPrefix = 9;
constexpr int kVerifyCodeFillerLength = 4;

// An address "local@domain.tld": local part of letters, digits and ._%+-, a domain of letters,
// digits, '.' and '-', and a top level of 2 to 4 letters.
bool isEmailAddress(const QString& text);

// Whether a request verify code was made from this MAC and time text.
bool verifyCodeMatches(const QString& code, const QString& mac, const QString& time);

}  // namespace devservice::expect
