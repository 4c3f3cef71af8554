#pragma once
// Turns line authority into what the tunnel needs: the credential text of the current
// provider and the proxy entries of all lines. The facade applies the results: it sets its
// controller's direct-flow switch, keeps the user and reports the start error.
#include "VIZAZA/INEAuthParamMapper.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

struct INECredentialResult {
    QString credential;                        // empty: the connect ends here
    std::optional<bool> directFlowInHistory;   // value for the controller's switch, when it is set
    qint32 startErrorCode = 0;                 // 3044 when the authority key is unusable
    QString startErrorMessage;
    std::shared_ptr<INEUser> user;             // TOBREL: the user the credential was made for
};

class INEProxyCredential {
public:
    static constexpr qint32 kAuthKeyErrorCode = 3044;

    // TOBREL: decrypts the line's authority key with the compress key set.
    static INECredentialResult tobrelConnect(INEAuthParamMapper& mapper, const std::shared_ptr<INEAuthInfo>& authInfo,
                                             const QString& authKey);
    // Every other provider; an empty credential while the WS-lock preference is not 1.
    static INECredentialResult otherProvideConnect(const INEAuthParamMapper& mapper,
                                                   const std::shared_ptr<INEAuthInfo>& authInfo);
    // Proxy entries "ine,<ip>,<port>,<key>,<cipher>" keyed by line index; unusable lines are
    // skipped. authInfo is left holding the last line's authority.
    static QVariantMap setGroupLine(INEAuthParamMapper& mapper, std::shared_ptr<INEAuthInfo>& authInfo,
                                    const QVariantList& lines);
};
