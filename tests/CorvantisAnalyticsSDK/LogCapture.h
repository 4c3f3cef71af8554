#pragma once
// Collects what the library's logger writes while the fixture lives, with the logger switched as asked.
#include "CorvantisAnalyticsSDK/ZALogger.h"

#include <QStringList>
#include <QtGlobal>
#include <mutex>

class LogCapture {
public:
    explicit LogCapture(bool enabled)
    {
        {
            std::lock_guard lock(mutex());
            lines().clear();
        }
        m_previous = qInstallMessageHandler(&LogCapture::handler);
        ZALogger::enableLog(enabled);
        (void)ZALogger::isLoggerEnabled();  // waits until the switch is applied
    }
    ~LogCapture()
    {
        ZALogger::enableLog(false);
        (void)ZALogger::isLoggerEnabled();
        qInstallMessageHandler(m_previous);
    }

    QStringList all() const
    {
        std::lock_guard lock(mutex());
        return lines();
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : all())
            if (line.contains(text))
                return true;
        return false;
    }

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
