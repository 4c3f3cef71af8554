#pragma once
// Forwards a notification to a set of observers. An observer is any object that declares the
// invokable update(INEObservable*, QVariant); others are kept but skipped. Observers are held
// strongly, each at most once, and called in the order they were added, on the thread that calls
// notify(), under the observable's lock (so they must not add or remove observers from update).
#include <QMetaType>
#include <QObject>
#include <QVariant>
#include <memory>
#include <mutex>
#include <vector>

class INEObservable {
public:
    INEObservable() { m_obsSet.reserve(10); }
    virtual ~INEObservable() = default;
    INEObservable(const INEObservable&) = delete;
    INEObservable& operator=(const INEObservable&) = delete;

    virtual void addObserver(std::shared_ptr<QObject> observer);
    virtual void removeObserver(const std::shared_ptr<QObject>& observer);
    virtual void notify(const QVariant& data);

    std::size_t observerCount() const;

private:
    mutable std::mutex m_obsLock;
    std::vector<std::shared_ptr<QObject>> m_obsSet;
};

Q_DECLARE_METATYPE(INEObservable*)
