#pragma once
// Profile changes of the current user: each becomes one record of its own type in the event
// queue, checked and completed like an event.
#include <QString>
#include <QVariant>
#include <QVariantMap>

class CorvantisAnalyticsSDK;

class CorvantisAnalyticsPeople {
public:
    // Records go to the library object that owns this one; nothing happens while it is disabled.
    explicit CorvantisAnalyticsPeople(CorvantisAnalyticsSDK* sdk) : m_sdk(sdk) {}

    void set(const QVariantMap& profileDict);
    void setTo(const QString& profile, const QVariant& content);
    void setOnce(const QVariantMap& profileDict);
    void setOnceTo(const QString& profile, const QVariant& content);
    void unset(const QString& profile);
    void increment(const QVariantMap& profileDict);
    void incrementBy(const QString& profile, const QVariant& amount);
    // Only a set or an array of texts is sent.
    void append(const QString& profile, const QVariant& content);
    void deleteUser();

    // Whether the value is a set or an array (the kinds an append takes).
    static bool isSetOrArray(const QVariant& value);

private:
    void record(const QVariantMap& properties, const QString& type);
    CorvantisAnalyticsSDK* m_sdk;
};
