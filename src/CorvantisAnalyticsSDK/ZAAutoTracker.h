#pragma once
// What a page (or window) may add to its own screen event; a page adopts these by inheriting them.
#include <QString>
#include <QVariantMap>

class ZAAutoTracker {
public:
    virtual ~ZAAutoTracker() = default;
    // Extra properties of the screen event.
    virtual QVariantMap getTrackProperties() = 0;
};

class ZAScreenAutoTracker : public ZAAutoTracker {
public:
    // The screen's URL; a null text when it has none.
    virtual QString getScreenUrl() = 0;
};
