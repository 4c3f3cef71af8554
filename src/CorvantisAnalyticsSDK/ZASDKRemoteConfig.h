#pragma once
// The operator's switches for the library as last applied: off entirely, debug mode off, or a
// narrower automatic-tracking mask.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class ZASDKRemoteConfig {
public:
    ZASDKRemoteConfig() = default;
    // Reads "v" and the members of "configs"; anything missing or ill-typed keeps its default.
    explicit ZASDKRemoteConfig(const QVariantMap& dict);
    static std::shared_ptr<const ZASDKRemoteConfig> configWithDict(const QVariantMap& dict);

    QString description() const;

    // The stored form: "v" only when known, "configs" always with all three members.
    static QVariantMap storedDictionary(const QVariantMap& fetched);

    bool disableSDK = false;
    bool disableDebugMode = false;
    QString v;
    qint64 autoTrackMode = -1;
};
