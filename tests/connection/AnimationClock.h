#pragma once
// Runs Qt's property animations on the test's FakeClock: while installed, every QPropertyAnimation
// of the thread moves only when the test steps the clock, in ticks of the clock's time.
#include "platform/Timer.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <chrono>

namespace testsupport {

class AnimationClock : public QAnimationDriver {
public:
    explicit AnimationClock(platform::FakeClock& clock) : m_clock(clock) { install(); }
    ~AnimationClock() override { uninstall(); }

    // Lets animations started since the last step register, moves the clock on (ticking every
    // frame on the way) and brings the animations to the new time.
    void step(std::chrono::milliseconds ms)
    {
        QCoreApplication::processEvents();
        m_clock.advance(ms);
        if (isRunning())
            QAnimationDriver::advance();
    }

    qint64 elapsed() const override { return isRunning() ? m_clock.msecs() - m_start : 0; }

protected:
    void start() override
    {
        m_start = m_clock.msecs();
        QAnimationDriver::start();
        m_tick.startRepeating(std::chrono::milliseconds(16), [this] { QAnimationDriver::advance(); });
    }
    void stop() override
    {
        m_tick.stop();
        QAnimationDriver::stop();
    }

private:
    platform::FakeClock& m_clock;
    platform::Timer m_tick;
    qint64 m_start = 0;
};

}  // namespace testsupport
