#pragma once
// The main event loop stands for the app's main run loop; work that touches what pages
// read is handed back to it through these calls.
#include <QPointer>
#include <QString>

class QObject;
#include <functional>
#include <memory>

namespace platform {

bool isMainThread();

// Runs fn later on target's thread, unless target is destroyed first (never inline). Posts to a
// main-thread object go through the queue of dispatchMain, in order with it. A caller on another
// thread than target's must know that target is not being destroyed meanwhile; one that cannot
// holds a QPointer made while it was alive and posts with that. For an object of another thread
// the call is one of its events, under Qt's rule for them: the object is destroyed on its own
// thread, or on another while its thread runs no events (a pool thread, an ended loop); a call it
// never ran goes with it.
void postTo(QObject* target, std::function<void()> fn);
void postTo(const QPointer<QObject>& target, std::function<void()> fn);

// Runs fn on the main thread, later (never inline, even when called from the main thread).
void dispatchMain(std::function<void()> fn);

// Cancels a dispatchAfter call that has not started yet, from any thread. Dropping it cancels
// nothing; copies refer to the same call.
class CancelHandle {
public:
    void cancel();
    bool isPending() const;

private:
    friend CancelHandle dispatchAfter(int ms, std::function<void()> fn);
    struct State;
    std::shared_ptr<State> m_state;
};

// Runs fn on the main thread after ms milliseconds of the app clock (Timer.h), never sooner: from
// FakeClock::advance while a fake clock is installed.
CancelHandle dispatchAfter(int ms, std::function<void()> fn);

// Runs fn on a shared pool of background threads.
void dispatchBackground(std::function<void()> fn);

// Tasks run one at a time on one background thread, in the order they were queued.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it; called from the queue itself it runs inline.
    void sync(const std::function<void()>& fn);
    // Waits until every queued task has run.
    void drain();
    bool isCurrent() const;

private:
    struct Impl;
    QString m_label;
    std::unique_ptr<Impl> d;
};

}  // namespace platform
