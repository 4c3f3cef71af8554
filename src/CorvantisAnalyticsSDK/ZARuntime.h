#pragma once
// A small method table over Qt's meta-objects: classes have named methods with replaceable
// implementations, inherited along the meta-object chain. The automatic-tracking hooks are methods
// of this table; the application-wide event filter and the widget kit reach them by sending a
// message, so that hooks can be exchanged and wrapped without touching the callers.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>

class QObject;
struct QMetaObject;

// A class of the table: the instance side of a Qt meta-object, or its metaclass (class methods).
class ZAClass {
public:
    ZAClass() = default;
    static ZAClass of(const QMetaObject* meta);
    static ZAClass of(const QObject* object);

    bool isNull() const { return m_meta == nullptr; }
    bool isMetaClass() const { return m_isMeta; }
    const QMetaObject* metaObject() const { return m_meta; }
    QString name() const;
    ZAClass superclass() const;
    ZAClass metaClass() const;
    bool operator==(const ZAClass& other) const = default;

private:
    const QMetaObject* m_meta = nullptr;
    bool m_isMeta = false;
};

inline size_t qHash(const ZAClass& c, size_t seed = 0) noexcept
{
    return ::qHash(quintptr(c.metaObject()), seed) ^ size_t(c.isMetaClass());
}

// An implementation takes the receiver (none for class methods), the selector and the arguments.
using ZAIMP = std::function<QVariant(QObject* self, const QByteArray& selector, const QVariantList& arguments)>;

// One method of one class; the handle stays valid for the life of the process.
struct ZAMethod;
using Method = ZAMethod*;

namespace ZARuntime {

// The class's own method, else the nearest superclass's; none when no class in the chain has it.
Method class_getInstanceMethod(ZAClass cls, const QByteArray& selector);
// The implementation a message to an instance of the class would run; empty when there is none.
ZAIMP class_getMethodImplementation(ZAClass cls, const QByteArray& selector);
// Fails (and changes nothing) when the class itself already defines the selector. The argument
// count includes the receiver and the selector.
bool class_addMethod(ZAClass cls, const QByteArray& selector, ZAIMP imp, int numberOfArguments,
                     const QByteArray& typeEncoding);
// The methods the class itself defines, in the order they were added.
QList<Method> class_copyMethodList(ZAClass cls);
ZAClass class_getSuperclass(ZAClass cls);
ZAClass object_getClass(const QObject* object);

QByteArray method_getName(Method m);
ZAIMP method_getImplementation(Method m);
// Answers the implementation that was replaced.
ZAIMP method_setImplementation(Method m, ZAIMP imp);
void method_exchangeImplementations(Method a, Method b);
int method_getNumberOfArguments(Method m);
QByteArray method_getTypeEncoding(Method m);

// Runs the implementation the receiver's class resolves for the selector; an invalid value when
// no class in the chain has the method.
QVariant objc_msgSend(QObject* receiver, const QByteArray& selector, const QVariantList& arguments = {});
// The same for a class method of cls.
QVariant objc_msgSendClass(ZAClass cls, const QByteArray& selector, const QVariantList& arguments = {});

}  // namespace ZARuntime
