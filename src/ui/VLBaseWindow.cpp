#include "ui/VLBaseWindow.h"

#include "ui/LayerView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// One of the three title-bar buttons: a small circle with its sign. The boxes keep their designed
// size, so the zoom button is shown as on a window that cannot be resized: greyed, and a click on
// it does nothing.
class TitleBarButton : public QWidget {
public:
    enum Kind { Close, Minimise, Zoom };
    TitleBarButton(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
    {
        setFixedSize(12, 12);
        setCursor(Qt::ArrowCursor);
        setObjectName(kind == Close ? "closeButton" : kind == Minimise ? "miniaturizeButton" : "zoomButton");
    }

protected:
    void enterEvent(QEnterEvent*) override { m_hover = true; update(); }
    void leaveEvent(QEvent*) override { m_hover = false; update(); }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        if (!rect().contains(event->position().toPoint()))
            return;
        QWidget* w = window();
        if (m_kind == Close)
            w->close();
        else if (m_kind == Minimise)
            w->showMinimized();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fill = m_kind == Close ? ui::rgb(226, 92, 84) : m_kind == Minimise ? ui::rgb(227, 178, 62) : ui::white(0.2);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
        if (!m_hover || m_kind == Zoom)
            return;
        p.setPen(QPen(ui::black(0.6), 1.2, Qt::SolidLine, Qt::RoundCap));
        if (m_kind == Close) {
            p.drawLine(QPointF(3.5, 3.5), QPointF(8.5, 8.5));
            p.drawLine(QPointF(8.5, 3.5), QPointF(3.5, 8.5));
        } else {
            p.drawLine(QPointF(3, 6), QPointF(9, 6));
            if (m_kind == Zoom)
                p.drawLine(QPointF(6, 3), QPointF(6, 9));
        }
    }

private:
    Kind m_kind;
    bool m_hover = false;
};

// The title-bar container: transparent, drags the window.
class TitleBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemMove();
        event->accept();
    }
    // A double click would zoom a resizable window; the boxes are not.
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

VLBaseWindow::VLBaseWindow(const QString& windowNibName) : m_windowNibName(windowNibName) {}

VLBaseWindow::~VLBaseWindow()
{
    delete m_window;
}

VLBaseWindow& VLBaseWindow::shareInstance()
{
    static VLBaseWindow* instance = new VLBaseWindow(QStringLiteral("VLBaseWindow"));
    return *instance;
}

QSize VLBaseWindow::windowSize() const { return QSize(420, 300); }

QWidget* VLBaseWindow::window()
{
    if (!m_window && !m_loading) {
        m_loading = true;
        auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
        w->setObjectName(m_windowNibName);
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->setAttribute(Qt::WA_QuitOnClose, false);
        // The window manager neither maximises nor resizes a box.
        w->setFixedSize(windowSize());
        m_window = w;
        w->installEventFilter(this);
        windowDidLoad();
        m_loading = false;
    }
    return m_window;
}

void VLBaseWindow::windowDidLoad()
{
    QWidget* content = m_window;
    content->setAutoFillBackground(false);

    // The background covers the content view as it is when the window loads.
    auto* background = new ui::LayerView(content);
    background->setObjectName(QStringLiteral("backgroundView"));
    background->setBackgroundColor(ui::palette::background());
    background->setGeometry(content->rect());
    // Should a window manager force another size anyway, no light window shows around it.
    ui::pinEdges(background);
    background->lower();

    setNavBarView(setNavBarView());

    if (m_navBarView) {
        auto* label = new VLCustomLabel(m_navBarView);
        label->setTextColor(Qt::white);
        label->setFont(ui::systemFont(14));
        label->setText(m_title);
        QPointer<VLCustomLabel> weak(label);
        auto centred = [weak](const QRect& r) {
            const int w = weak ? weak->sizeHint().width() : 0;
            return QRect((r.width() - w) / 2, (r.height() - 17) / 2, w, 17);
        };
        ui::pin(label, centred);
        connect(label, &VLCustomLabel::contentSizeChanged, label, [weak, centred] {
            if (weak && weak->parentWidget())
                weak->setGeometry(centred(weak->parentWidget()->rect()));
        });
        m_titleLabel = label;
    }
}

QWidget* VLBaseWindow::setNavBarView()
{
    auto* bar = new TitleBar(m_window);
    bar->setObjectName(QStringLiteral("navBarView"));
    ui::pin(bar, [](const QRect& r) { return QRect(0, 0, r.width(), kTitleBarHeight); });
    const int lefts[] = {14, 33, 53};
    const TitleBarButton::Kind kinds[] = {TitleBarButton::Close, TitleBarButton::Minimise, TitleBarButton::Zoom};
    for (int i = 0; i < 3; ++i) {
        auto* button = new TitleBarButton(kinds[i], bar);
        const int left = lefts[i];
        // Centred one point below the bar's centre line.
        ui::pin(button, [left](const QRect& r) { return QRect(left, r.height() / 2 + 1 - 6, 12, 12); });
    }
    bar->raise();
    return bar;
}

void VLBaseWindow::setTitle(const QString& title)
{
    m_title = title;
    if (m_titleLabel)
        m_titleLabel->setText(title);
}

void VLBaseWindow::show()
{
    QWidget* w = window();
    if (!w)
        return;
    if (w->isMinimized() || w->isMaximized() || w->isFullScreen())
        w->showNormal();
    if (QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->show();
    w->raise();
}

bool VLBaseWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A close of a window already hidden is no close the subclass needs to hear of.
    if (watched == m_window && event->type() == QEvent::Close && m_window->isVisible())
        windowWillClose();
    // A platform that maximises or resizes the box regardless gets it back at its own size.
    if (watched == m_window && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Resize)) {
        const Qt::WindowStates zoomed = Qt::WindowMaximized | Qt::WindowFullScreen;
        if ((m_window->windowState() & zoomed) || m_window->size() != m_window->minimumSize()) {
            QMetaObject::invokeMethod(
                m_window,
                [w = m_window, zoomed] {
                    if (!w)
                        return;
                    if (w->windowState() & zoomed)
                        w->setWindowState(w->windowState() & ~zoomed);
                    if (w->size() != w->minimumSize())
                        w->resize(w->minimumSize());
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void VLBaseWindow::close()
{
    if (m_window)
        m_window->close();
}
