#pragma once
// The device facts of a probe run; every field is a text, empty when not given.
#include <QString>
#include <QVariantMap>

struct DeviceResult {
    QString Operator;
    QString ISOCountryCode;
    QString MobileCountryCode;
    QString MobileNetCode;
    QString deviceType;
    QString osVersion;
    QString deviceID;
    QString imei;
    QString idfa;
    QString manufacture;
    QString CPURate;
    QString memoryRate;

    // Reads the keys at the top level of the dictionary; each key present sets its field.
    static DeviceResult setDeviceResultMapper(const QVariantMap& dict);
};
