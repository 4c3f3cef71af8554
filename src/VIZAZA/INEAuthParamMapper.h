#pragma once
// Reads line authority dictionaries and decrypted authority records.
#include "VIZAZA/INEAuthInfo.h"
#include "VIZAZA/INEUser.h"

#include <QString>
#include <QVariantMap>
#include <memory>

class INEAuthParamMapper {
public:
    // Provider codes told apart by the library.
    static constexpr char kProviderTobrel[] = "TOBREL";
    static constexpr char kProviderDx21cn[] = "DX_21CN";

    // One line's authority. None for an empty dictionary (authInfo() becomes none too); with a
    // required key missing, the partly read result with isNull set (authInfo() unchanged).
    std::shared_ptr<INEAuthInfo> getAuthParam(const QVariantMap& line);

    // The user of a decrypted record; completes authInfo()'s key, cipher and type and stores the
    // partner status preference. None for an empty record or one whose text members are not
    // texts (nothing is changed then).
    std::shared_ptr<INEUser> getAuthKeyParam(const QVariantMap& record);

    QString provide() const { return m_provide; }
    void setProvide(const QString& provide) { m_provide = provide; }
    std::shared_ptr<INEAuthInfo> authInfo() const { return m_authInfo; }
    void setAuthInfo(std::shared_ptr<INEAuthInfo> authInfo) { m_authInfo = std::move(authInfo); }

private:
    QString m_provide;
    std::shared_ptr<INEAuthInfo> m_authInfo;
};
