/*
 * Tracks whether location updates are on, and passes the platform's callbacks to the stored block:
 * the newest coordinate of a batch with an empty error, or no coordinate with the error text.
 */
#include "CorvantisAnalyticsSDK/ZALocationManager.h"

#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "platform/Reachability.h"

void ZALocationManager::startUpdatingLocation()
{
    // With location services off, the call only logs, and the flag keeps its old value.
    if (!platform::location::servicesEnabled()) {
        ZALog(QStringLiteral("设备尚未打开定位服务"));
        return;
    }
    if (!m_isUpdatingLocation)
        m_isUpdatingLocation = true;
}

void ZALocationManager::stopUpdatingLocation()
{
    if (m_isUpdatingLocation)
        m_isUpdatingLocation = false;
}

void ZALocationManager::locationManager(const QList<ZALocationCoordinate>& didUpdateLocations)
{
    if (m_updateLocationBlock && !didUpdateLocations.isEmpty())
        m_updateLocationBlock(didUpdateLocations.last(), QString());
}

void ZALocationManager::locationManager(const QString& didFailWithError)
{
    if (m_updateLocationBlock)
        m_updateLocationBlock(std::nullopt, didFailWithError);
}
