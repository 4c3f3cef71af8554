#pragma once
// The user record decrypted from a TOBREL authority key.
#include <QString>

struct INEUser {
    QString token;
    qint32 userId = 0;
    QString sdkPartnerKey;
    QString sdkPartnerUserId;
    QString orderId;
    qint64 total = 0;
};
