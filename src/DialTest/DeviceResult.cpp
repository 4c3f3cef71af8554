/*
 * Copies a dictionary of device facts into a DeviceResult, reading one named key per field.
 */
#include "DialTest/DeviceResult.h"

DeviceResult DeviceResult::setDeviceResultMapper(const QVariantMap& dict)
{
    DeviceResult r;
    // A missing key leaves the field empty; a present one overwrites it with the value's text
    // form, so numbers become digits.
    const auto text = [&dict](const char* key, QString& field) {
        const auto it = dict.constFind(QLatin1String(key));
        if (it != dict.cend())
            field = it->toString();
    };
    text("Operator", r.Operator);
    text("ISOCountryCode", r.ISOCountryCode);
    text("MobileCountryCode", r.MobileCountryCode);
    text("MobileNetCode", r.MobileNetCode);
    text("deviceType", r.deviceType);
    text("osVersion", r.osVersion);
    text("deviceID", r.deviceID);
    text("imei", r.imei);
    text("idfa", r.idfa);
    text("manufacture", r.manufacture);
    text("CPURate", r.CPURate);
    text("memoryRate", r.memoryRate);
    return r;
}
