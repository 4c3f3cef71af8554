#pragma once
// The system-extension layer's approval dialog: where the user allows the extensions that wait
// for it (what a system settings pane does elsewhere). It lists the registry; "允许" enables an
// entry through ExtensionManager::approve, which finishes the requests waiting for it.
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace platform::sysext {

class ExtensionApprovalDialog : public QWidget {
    Q_OBJECT
public:
    // The one dialog, built on first use, filled with the registry as it is now and shown in
    // front. It does not take the focus from the window that opened it.
    static ExtensionApprovalDialog* open();
    // The dialog when one was built; null before.
    static ExtensionApprovalDialog* existing();

    // Rebuilds the rows from the registry.
    void reload();
    // The allow button of a waiting entry; null when the entry is not listed or not waiting.
    QPushButton* allowButton(const QString& identifier) const;
    // The text shown when the registry cannot be read or lists nothing; empty otherwise.
    QString notice() const;

private:
    ExtensionApprovalDialog();
    void allow(const QString& identifier);

    QWidget* m_list = nullptr;
    QLabel* m_notice = nullptr;
};

}  // namespace platform::sysext
