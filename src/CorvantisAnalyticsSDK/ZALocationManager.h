#pragma once
// Optional location tracking: the last coordinate the tracker delivered, and the tracker itself.
#include <QList>
#include <QString>
#include <functional>
#include <optional>

struct ZALocationCoordinate {
    double latitude = -180.0;
    double longitude = -180.0;

    // The "no coordinate" value is -180, -180, as are latitudes beyond +-90 and longitudes beyond +-180.
    bool isValid() const
    {
        return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0 &&
               !(latitude == -180.0 && longitude == -180.0);
    }
};

class ZAGPSLocationConfig {
public:
    bool enableGPSLocation() const { return m_enableGPSLocation; }
    void setEnableGPSLocation(bool enable) { m_enableGPSLocation = enable; }
    ZALocationCoordinate coordinate() const { return m_coordinate; }
    void setCoordinate(const ZALocationCoordinate& coordinate) { m_coordinate = coordinate; }

private:
    bool m_enableGPSLocation = false;
    ZALocationCoordinate m_coordinate;
};

class ZALocationManager {
public:
    // A location or none, and an error text or none.
    using UpdateLocationBlock =
        std::function<void(const std::optional<ZALocationCoordinate>& location, const QString& error)>;

    void startUpdatingLocation();
    void stopUpdatingLocation();

    // Callbacks of the platform's location service.
    void locationManager(const QList<ZALocationCoordinate>& didUpdateLocations);
    void locationManager(const QString& didFailWithError);

    bool isUpdatingLocation() const { return m_isUpdatingLocation; }
    UpdateLocationBlock updateLocationBlock() const { return m_updateLocationBlock; }
    void setUpdateLocationBlock(UpdateLocationBlock block) { m_updateLocationBlock = std::move(block); }

private:
    bool m_isUpdatingLocation = false;
    UpdateLocationBlock m_updateLocationBlock;
};
