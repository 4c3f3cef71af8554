#pragma once
// The control store: the texts that decide which tunnel reports the facade passes on, kept in
// the app group's shared defaults (named by the stored group id) so that they survive restarts.
// Without a stored group id the application's standard defaults stand in.
#include <QString>
#include <QVariant>

class INEControlCallback {
public:
    // Stores the value and writes it through at once.
    void setKey(const QString& key, const QVariant& value);
    // The stored value, or the empty text when there is none.
    QVariant getValueForKey(const QString& key);
};
