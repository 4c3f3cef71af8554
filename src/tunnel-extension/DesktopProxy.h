#pragma once
// The desktop's proxy setting while the tunnel runs: GNOME's (GSettings, org.gnome.system.proxy)
// and KDE's (the [Proxy Settings] group of kioslaverc in the user's config folder) point at the
// local proxy, with the configuration's "skip-proxy" entries as exceptions. What was there
// before is saved first, to a file that stays until it has been put back, so that a run that
// ended without its restore (a crash, a kill) is repaired by the next one. A setting that had
// no value of the user's is reset, not written, on restore.
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tunnel {

class DesktopProxy {
public:
    // savePath: where the previous setting is kept (owner-only).
    explicit DesktopProxy(QString savePath);

    // Which desktops' settings are present here ("gnome", "kde").
    static QStringList desktops();

    // Puts back a setting that a previous run saved and did not restore. True when there was one.
    bool restoreLeftover(QString* error = nullptr);
    // Saves the present setting, then points it at 127.0.0.1:port and reads it back. Answers the
    // desktops set; those present that did not take it are added to failed. Nothing is changed
    // when the saved copy cannot be written.
    QStringList apply(quint16 port, const QStringList& exceptions, QString* error = nullptr, QStringList* failed = nullptr);
    // Puts back what apply saved and removes the saved copy; nothing when there is none.
    bool restore(QString* error = nullptr);

    // The KDE configuration file in use (for tests and the log).
    static QString kdeFile();

private:
    QString m_savePath;
};

// The exceptions as the two desktops take them: "192.168.0.0/16, 10.0.0.0/8,localhost, *.local"
// gives four entries, trimmed, empty ones left out.
QStringList proxyExceptions(const QString& skipProxy);

}  // namespace tunnel
