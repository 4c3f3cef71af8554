#pragma once
// Collects what Qt's message handler is given while a capture lives (one at a time), for tests that
// check what reaches the log. Header-only.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

namespace testsupport {

// Every message Qt's handler sees while the object lives.
class MessageCapture {
public:
    MessageCapture()
    {
        {
            std::lock_guard lock(mutex());
            lines().clear();
        }
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    int count(const QString& text) const
    {
        std::lock_guard lock(mutex());
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    QStringList all() const
    {
        std::lock_guard lock(mutex());
        return lines();
    }
    bool contains(const QString& text) const { return count(text) > 0; }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard lock(mutex());
        lines().append(message);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    QtMessageHandler m_previous = nullptr;
};

}  // namespace testsupport
