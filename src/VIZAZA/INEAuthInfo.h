#pragma once
// The authority of one line as the library reads it. A null text is a field never set.
#include <QString>

struct INEAuthInfo {
    QString ip;
    qint32 port = 0;
    QString encryptKey;   // proxy key
    QString encryptType;  // cipher name
    QString type;         // proxy type name, informational
    QString token;
    QString packageName;
    QString authKey;
    QString appId;
    QString orderkey;
    QString cpOrderNo;
    bool isNull = false;  // a required key was missing
};
