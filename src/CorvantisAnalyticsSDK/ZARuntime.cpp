/*
 * Implements a process-wide method table keyed by class, where a class is a Qt meta-object plus a
 * flag choosing its instance side or its metaclass side. Methods are stored under the class that
 * defines them, and lookup walks the meta-object superclass chain so that subclasses inherit them.
 * Every change to the table or to a method's implementation takes one mutex. Method handles are
 * raw pointers to heap records that are never freed, so callers may keep them and use them after
 * the lock is released. Message sending resolves the implementation under the lock and then calls
 * it without holding the lock.
 */
#include "CorvantisAnalyticsSDK/ZARuntime.h"

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// One method record. The argument count includes the receiver and the selector, hence the default
// of 2, and only imp is changed after the record is added.
struct ZAMethod {
    ZAClass owner;
    QByteArray name;
    ZAIMP imp;
    int numberOfArguments = 2;
    QByteArray typeEncoding;
};

namespace {

struct Table {
    std::mutex lock;
    // Methods are never removed, so handles stay valid.
    struct Hash {
        size_t operator()(const ZAClass& c) const noexcept { return qHash(c); }
    };
    // Keyed by the exact class, metaclass side included, so the instance methods and class methods
    // of one meta-object live in separate lists.
    std::unordered_map<ZAClass, std::vector<std::unique_ptr<ZAMethod>>, Hash> classes;
};

Table& table()
{
    // Allocated once and never deleted, so no static destructor can tear it down under a late
    // call.
    static Table* t = new Table;  // hooks may run until the very end of the process
    return *t;
}

// The caller holds t.lock. The class's own list is searched first, then each superclass in turn,
// so a subclass's method hides an inherited one with the same selector.
Method findLocked(Table& t, ZAClass cls, const QByteArray& selector)
{
    for (ZAClass c = cls; !c.isNull(); c = c.superclass()) {
        const auto it = t.classes.find(c);
        if (it == t.classes.end())
            continue;
        for (const auto& m : it->second)
            if (m->name == selector)
                return m.get();
    }
    return nullptr;
}

}  // namespace

ZAClass ZAClass::of(const QMetaObject* meta)
{
    ZAClass c;
    c.m_meta = meta;
    return c;
}

ZAClass ZAClass::of(const QObject* object) { return object ? of(object->metaObject()) : ZAClass(); }

QString ZAClass::name() const { return m_meta ? QString::fromLatin1(m_meta->className()) : QString(); }

ZAClass ZAClass::superclass() const
{
    if (!m_meta || !m_meta->superClass())
        return {};
    ZAClass c = of(m_meta->superClass());
    // The superclass of a metaclass is again a metaclass, so class-method lookup stays on the
    // class side along the whole chain.
    c.m_isMeta = m_isMeta;
    return c;
}

ZAClass ZAClass::metaClass() const
{
    ZAClass c = *this;
    c.m_isMeta = true;
    return c;
}

namespace ZARuntime {

Method class_getInstanceMethod(ZAClass cls, const QByteArray& selector)
{
    Table& t = table();
    std::lock_guard lock(t.lock);
    return findLocked(t, cls, selector);
}

ZAIMP class_getMethodImplementation(ZAClass cls, const QByteArray& selector)
{
    Table& t = table();
    std::lock_guard lock(t.lock);
    const Method m = findLocked(t, cls, selector);
    return m ? m->imp : ZAIMP();
}

bool class_addMethod(ZAClass cls, const QByteArray& selector, ZAIMP imp, int numberOfArguments,
                     const QByteArray& typeEncoding)
{
    if (cls.isNull() || selector.isEmpty())
        return false;
    Table& t = table();
    std::lock_guard lock(t.lock);
    // operator[] creates an empty list the first time a class is seen.
    auto& methods = t.classes[cls];
    for (const auto& m : methods)
        if (m->name == selector)
            return false;
    auto m = std::make_unique<ZAMethod>();
    m->owner = cls;
    m->name = selector;
    m->imp = std::move(imp);
    m->numberOfArguments = numberOfArguments;
    m->typeEncoding = typeEncoding;
    methods.push_back(std::move(m));
    return true;
}

QList<Method> class_copyMethodList(ZAClass cls)
{
    Table& t = table();
    std::lock_guard lock(t.lock);
    QList<Method> out;
    const auto it = t.classes.find(cls);
    if (it != t.classes.end())
        for (const auto& m : it->second)
            out.append(m.get());
    return out;
}

ZAClass class_getSuperclass(ZAClass cls) { return cls.superclass(); }

ZAClass object_getClass(const QObject* object) { return ZAClass::of(object); }

// Read without the lock, because a method's name never changes once it is added.
QByteArray method_getName(Method m) { return m ? m->name : QByteArray(); }

ZAIMP method_getImplementation(Method m)
{
    if (!m)
        return {};
    std::lock_guard lock(table().lock);
    return m->imp;
}

ZAIMP method_setImplementation(Method m, ZAIMP imp)
{
    if (!m)
        return {};
    std::lock_guard lock(table().lock);
    // After the swap, imp holds the old implementation, which is what the caller gets back.
    std::swap(m->imp, imp);
    return imp;
}

void method_exchangeImplementations(Method a, Method b)
{
    if (!a || !b)
        return;
    std::lock_guard lock(table().lock);
    std::swap(a->imp, b->imp);
}

int method_getNumberOfArguments(Method m) { return m ? m->numberOfArguments : 0; }

QByteArray method_getTypeEncoding(Method m) { return m ? m->typeEncoding : QByteArray(); }

QVariant objc_msgSend(QObject* receiver, const QByteArray& selector, const QVariantList& arguments)
{
    if (!receiver)
        return {};
    // The implementation runs outside the table's lock: it may send further messages.
    const ZAIMP imp = class_getMethodImplementation(object_getClass(receiver), selector);
    return imp ? imp(receiver, selector, arguments) : QVariant();
}

QVariant objc_msgSendClass(ZAClass cls, const QByteArray& selector, const QVariantList& arguments)
{
    // Class methods live on the metaclass side and run with no receiver.
    const ZAIMP imp = class_getMethodImplementation(cls.metaClass(), selector);
    return imp ? imp(nullptr, selector, arguments) : QVariant();
}

}  // namespace ZARuntime
