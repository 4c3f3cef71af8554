// The start-up benchmark's baseline: a bare Qt program showing one 800x570 window, reporting its
// first paint the way the client does (one line on the FIFO VELMO_FIRST_PAINT_FIFO names).
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(11, 12, 16));
        if (m_reported)
            return;
        m_reported = true;
        // Once this paint pass has reached the screen.
        QMetaObject::invokeMethod(this, [] {
            const QByteArray fifo = qgetenv("VELMO_FIRST_PAINT_FIFO");
            const int fd = fifo.isEmpty() ? -1 : ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(fd, "painted\n", 8);
                ::close(fd);
            }
        }, Qt::QueuedConnection);
    }

private:
    bool m_reported = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Window window;
    window.setFixedSize(800, 570);
    window.show();
    return QApplication::exec();
}
