#include "app/VLMainWindow.h"

#include "ui/UiStyle.h"

#include <QCloseEvent>
#include <QMenu>

VLMainWindow::VLMainWindow(VLMianViewController::TunnelIdentity tunnel) : QWidget(nullptr)
{
    setObjectName(QStringLiteral("VLMainWindow"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(VLMianViewController::kContentWidth, VLMianViewController::kContentHeight);
    m_controller = new VLMianViewController(std::move(tunnel), this);
    m_controller->setObjectName(QStringLiteral("VLMianViewController"));
    ui::pinEdges(m_controller);
    m_controller->show();
}

VLMainWindow::~VLMainWindow() = default;

void VLMainWindow::setStatusMenu(QMenu* menu) { m_controller->setStatusMenu(menu); }

bool VLMainWindow::menuInWindow() const { return m_controller->statusMenu() != nullptr; }

void VLMainWindow::makeKeyAndOrderFront()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void VLMainWindow::closeEvent(QCloseEvent* event)
{
    // Only the user's close (the window manager's button) is turned aside; the application's
    // own close when it quits must succeed or the quit is refused.
    if (!event->spontaneous()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (menuInWindow())
        showMinimized();
    else
        hide();
}
