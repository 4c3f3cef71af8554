#pragma once
// The main window: an 800 by 570 content view without a title of its own (the window manager
// shows the application's name). Closing it by hand only puts it away: hidden while a tray icon
// can bring it back, minimised when the status menu lives in the window instead. A close asked
// for by the program (quitting) goes through.
#include "app/VLMianViewController.h"

#include <QPointer>
#include <QWidget>

class QMenu;

class VLMainWindow : public QWidget {
    Q_OBJECT
public:
    explicit VLMainWindow(VLMianViewController::TunnelIdentity tunnel = VLMianViewController::sharedTunnel());
    ~VLMainWindow() override;

    VLMianViewController* contentViewController() const { return m_controller; }

    // For a desktop without a tray host: the status menu opens from the left bar and closing
    // the window minimises it. Null goes back to the tray behaviour.
    void setStatusMenu(QMenu* menu);
    bool menuInWindow() const;

    // Shows the window (restoring it when minimised), raises it and gives it the keyboard.
    void makeKeyAndOrderFront();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<VLMianViewController> m_controller;
};
