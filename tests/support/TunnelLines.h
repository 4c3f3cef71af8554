#pragma once
// Line dictionaries as the app hands them to the tunnel library, for tests that connect through
// the extension double. Header-only; the test target links VIZAZA.
#include "VIZAZA/INELibrarySettings.h"
#include "VIZAZA/INEStringUtil.h"

#include <QString>
#include <QVariantMap>

namespace testsupport {

// The authority record sealed as the service seals a "TOBREL" line's key.
inline QString sealedAuthorityRecord(const QString& json)
{
    return INEStringUtil::aes128EncryptString(INELibrarySettings::compressKey(), INELibrarySettings::compressIv(),
                                              INELibrarySettings::compressSalt(), json)
        .value_or(QString());
}

// A "TOBREL" line with a valid authority key.
inline QVariantMap tobrelLine(const QString& ip = QStringLiteral("127.0.0.1"), int port = 12000,
                              const QString& token = QStringLiteral("tok"))
{
    const QString record =
        QStringLiteral(R"({"userId": 7, "orderId": "ord-1", "encryptKey": "k3y", "encryptType": "AES-256-CFB"})");
    return {{"ip", ip},
            {"token", token},
            {"port", port},
            {"authKey", sealedAuthorityRecord(record)},
            {"packageName", "cc.pkg"},
            {"cpOrderNo", "CP-1"}};
}

}  // namespace testsupport
