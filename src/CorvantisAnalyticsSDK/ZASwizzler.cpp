/*
 * Changes methods of the ZARuntime table in two ways. exchange swaps two implementations within
 * one class, after first copying any inherited method into that class. The swizzler instead
 * installs a fixed wrapper implementation on a method and keeps a record, keyed by the method
 * handle, of the implementation it replaced and of the named blocks to run after it. On each call,
 * a wrapper looks up its record, copies what it must run under the registry lock, and runs it
 * outside the lock. Registration takes the registry lock first and then the table's lock inside
 * each runtime call.
 */
#include "CorvantisAnalyticsSDK/ZASwizzler.h"

#include "CorvantisAnalyticsSDK/ZALogger.h"

#include <QHash>
#include <mutex>
#include <optional>

using namespace ZARuntime;

// what() must return a pointer that lives as long as the exception, so the UTF-8 text is built
// once here.
ZASwizzleException::ZASwizzleException(QString name, QString reason)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_what((m_name + QStringLiteral(": ") + m_reason).toUtf8())
{
}

// ---------------------------------------------------------------------------------------------
// Exchange

namespace {

bool exchange(ZAClass cls, const QString& receiverName, const QByteArray& o, const QByteArray& a, ZAError* error,
              const char* operation)
{
    // The out-error is optional; when given, it carries the operation, the selector and the class
    // name.
    auto fail = [&](const char* format, const QByteArray& selector) {
        if (error) {
            *error = {QStringLiteral("NSCocoaErrorDomain"), -1,
                      QString::fromLatin1(format).arg(QString::fromLatin1(operation), QString::fromLatin1(selector),
                                                      receiverName)};
        }
        return false;
    };
    const Method original = class_getInstanceMethod(cls, o);
    if (!original)
        return fail("%1: original method %2 not found for class %3", o);
    const Method alternate = class_getInstanceMethod(cls, a);
    if (!alternate)
        return fail("%1: alternate method %2 not found for class %3", a);
    // An inherited method gets a copy in this class first, so the superclass keeps its own.
    class_addMethod(cls, o, class_getMethodImplementation(cls, o), method_getNumberOfArguments(original),
                    method_getTypeEncoding(original));
    // class_addMethod refuses a selector the class already defines, so for locally defined methods
    // these two calls change nothing.
    class_addMethod(cls, a, class_getMethodImplementation(cls, a), method_getNumberOfArguments(alternate),
                    method_getTypeEncoding(alternate));
    // Looked up again because original and alternate may be superclass methods, while the exchange
    // must touch only this class's own copies.
    method_exchangeImplementations(class_getInstanceMethod(cls, o), class_getInstanceMethod(cls, a));
    return true;
}

}  // namespace

bool ZAObjectSwizzle::swizzleMethod(ZAClass cls, const QByteArray& originalSelector,
                                    const QByteArray& alternateSelector, ZAError* error)
{
    return exchange(cls, cls.name(), originalSelector, alternateSelector, error, Q_FUNC_INFO);
}

bool ZAObjectSwizzle::swizzleClassMethod(ZAClass cls, const QByteArray& originalSelector,
                                         const QByteArray& alternateSelector, ZAError* error)
{
    // Methods are looked up on the metaclass side, but errors name the class itself.
    return exchange(cls.metaClass(), cls.name(), originalSelector, alternateSelector, error, Q_FUNC_INFO);
}

// ---------------------------------------------------------------------------------------------
// Records

ZASwizzle::ZASwizzle(ZASwizzleBlock block, const QString& name, ZAClass cls, const QByteArray& selector,
                     ZAIMP originalMethod)
    : m_class(cls), m_selector(selector), m_originalMethod(std::move(originalMethod))
{
    setBlock(name, std::move(block));
}

void ZASwizzle::setBlock(const QString& name, ZASwizzleBlock block)
{
    // A new shared block replaces the pointer in the slot, so a call that already copied the old
    // pointer still runs the old block.
    m_blocks[name] = std::make_shared<const ZASwizzleBlock>(std::move(block));
}

QString ZASwizzle::description() const
{
    QString lines;
    for (const auto& [name, block] : m_blocks)
        lines += QStringLiteral("\t%1 : %2\n").arg(name, zaDescribe("ZASwizzleBlock", block.get()));
    return QStringLiteral("Swizzle on %1::%2 [\n%3]").arg(m_class.name(), QString::fromLatin1(m_selector), lines);
}

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

struct Registry {
    // Registrations happen at start-up, but the wrappers read from any thread.
    std::mutex lock;
    // Keyed by the method handle the wrapper is installed on; handles live for the whole process,
    // so keys never dangle.
    QHash<Method, std::shared_ptr<ZASwizzle>> records;
};

Registry& registry()
{
    static Registry* r = new Registry;  // wrapped methods may run until the process ends
    return *r;
}

std::shared_ptr<ZASwizzle> recordLocked(Registry& r, Method m) { return m ? r.records.value(m) : nullptr; }

// What one call runs: taken under the lock, called outside it.
struct Call {
    ZAIMP original;
    ZASwizzle::Blocks blocks;
};

// Copies the original implementation and the block pointers under the lock, so the caller can run
// them unlocked and a block may itself register or unregister.
std::optional<Call> callFor(Method m)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    const auto rec = recordLocked(r, m);
    if (!rec)
        return std::nullopt;
    return Call{rec->originalMethod(), rec->blocks()};
}

// The original runs first, then each block in name order, since the map sorts by name. The call
// always answers an invalid value, whatever the original returned.
QVariant run(const Call& call, QObject* self, const QByteArray& selector, const QVariantList& arguments)
{
    if (call.original)
        call.original(self, selector, arguments);
    for (const auto& [name, block] : call.blocks)
        (*block)(self, selector, arguments);
    return {};
}

// Uses the record of the method that the receiver's class resolves for the selector; when that
// method has no record, nothing runs.
QVariant swizzledObjectMethod(QObject* self, const QByteArray& selector, const QVariantList& arguments)
{
    const auto call = callFor(class_getInstanceMethod(object_getClass(self), selector));
    return call ? run(*call, self, selector, arguments) : QVariant();
}

// Walks up from the receiver's class and runs the first record found, passing only the first
// argument reduced to a bool; a missing argument reads as false.
QVariant swizzledBoolMethod(QObject* self, const QByteArray& selector, const QVariantList& arguments)
{
    for (ZAClass c = object_getClass(self); !c.isNull(); c = class_getSuperclass(c)) {
        if (const auto call = callFor(class_getInstanceMethod(c, selector)))
            return run(*call, self, selector, {QVariant(arguments.value(0).toBool())});
    }
    return {};
}

}  // namespace

ZAIMP ZASwizzler::swizzledMethod(int index)
{
    // Indices 0 to 2 share one wrapper, because arguments travel as a list whatever their count.
    switch (index) {
    case 0:
    case 1:
    case 2:
        return &swizzledObjectMethod;
    case 3:
        return &swizzledBoolMethod;
    default:
        return {};
    }
}

void ZASwizzler::swizzleSelector(const QByteArray& aSelector, ZAClass aClass, ZASwizzleBlock aBlock,
                                 const QString& aName)
{
    const Method m = class_getInstanceMethod(aClass, aSelector);
    if (!m) {
        ZALog(QStringLiteral("SwizzleException:Cannot find method for %1 on %2")
                  .arg(QString::fromLatin1(aSelector), aClass.name()));
        return;
    }
    // The count includes the receiver and the selector, so counts 2 to 4 map to wrappers 0 to 2; a
    // one-argument method has n = 3 and gets wrapper 1.
    const int n = method_getNumberOfArguments(m);
    if (n < 2 || n > 4)
        throw ZASwizzleException(QStringLiteral("SwizzleException"),
                                 QStringLiteral("Cannot swizzle method with %1 args").arg(n));
    swizzleSelectorOnClassWithBlockAndSwizzleMethodNamed(aSelector, aClass, std::move(aBlock),
                                                         swizzledMethod(n - 2), aName);
}

void ZASwizzler::swizzleBoolSelector(const QByteArray& aSelector, ZAClass aClass, ZASwizzleBlock aBlock,
                                     const QString& aName)
{
    const Method m = class_getInstanceMethod(aClass, aSelector);
    if (!m)
        throw ZASwizzleException(QStringLiteral("SwizzleBoolException"),
                                 QStringLiteral("Cannot find method for %1 on %2")
                                     .arg(QString::fromLatin1(aSelector), aClass.name()));
    const int n = method_getNumberOfArguments(m);
    if (n != 3)
        throw ZASwizzleException(QStringLiteral("SwizzleBoolException"),
                                 QStringLiteral("Cannot swizzle method with %1 args").arg(n));
    swizzleSelectorOnClassWithBlockAndSwizzleMethodNamed(aSelector, aClass, std::move(aBlock), swizzledMethod(3),
                                                         aName);
}

void ZASwizzler::swizzleSelectorOnClassWithBlockAndSwizzleMethodNamed(const QByteArray& aSelector, ZAClass aClass,
                                                                      ZASwizzleBlock aBlock, ZAIMP aSwizzleMethod,
                                                                      const QString& aName)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    // Looked up again under the registry lock. A missing method throws here, whereas
    // swizzleSelector only logs it.
    const Method m = class_getInstanceMethod(aClass, aSelector);
    if (!m)
        throw ZASwizzleException(QStringLiteral("SwizzleException"),
                                 QStringLiteral("Cannot find method for %1 on %2")
                                     .arg(QString::fromLatin1(aSelector), aClass.name()));

    // A method this class defines itself is wrapped in place. The first registration swaps in the
    // wrapper and records the implementation it replaced; later registrations only add or replace
    // their named block.
    if (isLocallyDefinedMethod(m, aClass)) {
        if (const auto rec = recordLocked(r, m)) {
            rec->setBlock(aName, std::move(aBlock));
            return;
        }
        const ZAIMP previous = method_setImplementation(m, std::move(aSwizzleMethod));
        r.records.insert(m, std::make_shared<ZASwizzle>(std::move(aBlock), aName, aClass, aSelector, previous));
        return;
    }

    // An inherited method gets its wrapper in a new method on this class, so the superclass stays
    // unchanged. If the superclass method is already wrapped, its recorded original is taken
    // instead of its wrapper. The wrapper looks up by the receiver's class, so it would find this
    // new record and call itself again. As a result, superclass blocks do not run for receivers of
    // this class.
    const auto inherited = recordLocked(r, m);
    const ZAIMP previous = inherited ? inherited->originalMethod() : method_getImplementation(m);
    if (!class_addMethod(aClass, aSelector, std::move(aSwizzleMethod), method_getNumberOfArguments(m),
                         method_getTypeEncoding(m)))
        throw ZASwizzleException(QStringLiteral("SwizzleException"),
                                 QStringLiteral("Could not add swizzled for %1::%2, even though it didn't already "
                                                "exist locally")
                                     .arg(aClass.name(), QString::fromLatin1(aSelector)));
    // Fetched after the add so that the record is keyed by the new handle, not by the inherited
    // one.
    const Method added = class_getInstanceMethod(aClass, aSelector);
    if (added == m)
        throw ZASwizzleException(QStringLiteral("SwizzleException"),
                                 QStringLiteral("Newly added method for %1::%2 was the same as the old method")
                                     .arg(aClass.name(), QString::fromLatin1(aSelector)));
    r.records.insert(added, std::make_shared<ZASwizzle>(std::move(aBlock), aName, aClass, aSelector, previous));
}

void ZASwizzler::unswizzleSelector(const QByteArray& aSelector, ZAClass aClass)
{
    unswizzleSelectorOnClassNamed(aSelector, aClass, QString());
}

void ZASwizzler::unswizzleSelectorOnClassNamed(const QByteArray& aSelector, ZAClass aClass, const QString& aName)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    const Method m = class_getInstanceMethod(aClass, aSelector);
    const auto rec = recordLocked(r, m);
    if (!rec)
        return;
    // A null name, as unswizzleSelector passes, goes straight to restoring. A name the record
    // lacks leaves the blocks unchanged. The blocks are edited on a copy, so calls already in
    // progress keep the blocks they copied.
    if (!aName.isNull()) {
        auto blocks = rec->blocks();
        blocks.erase(aName);
        rec->setBlocks(blocks);
        if (!blocks.empty())
            return;
    }
    // When the wrapper was added on a subclass, its method stays in the table and now runs the
    // recorded original.
    method_setImplementation(m, rec->originalMethod());
    r.records.remove(m);
}

std::shared_ptr<const ZASwizzle> ZASwizzler::swizzleForMethod(Method aMethod)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    const auto rec = recordLocked(r, aMethod);
    // A copy, so changes the caller makes never reach the registry.
    return rec ? std::make_shared<const ZASwizzle>(*rec) : nullptr;
}

void ZASwizzler::setSwizzle(std::unique_ptr<ZASwizzle> swizzle, Method aMethod)
{
    if (!aMethod || !swizzle)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    // Replaces any record for the method but leaves the method's implementation as it is.
    r.records.insert(aMethod, std::shared_ptr<ZASwizzle>(std::move(swizzle)));
}

void ZASwizzler::removeSwizzleForMethod(Method aMethod)
{
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    r.records.remove(aMethod);
}

bool ZASwizzler::isLocallyDefinedMethod(Method aMethod, ZAClass aClass)
{
    // True only when the class itself added the method; an inherited method sits in a superclass's
    // list.
    return aMethod && class_copyMethodList(aClass).contains(aMethod);
}

void ZASwizzler::printSwizzles()
{
    // Descriptions are gathered under the lock and logged after it is released, in the hash's
    // order.
    QStringList descriptions;
    {
        Registry& r = registry();
        std::lock_guard lock(r.lock);
        for (const auto& rec : std::as_const(r.records))
            descriptions.append(rec->description());
    }
    for (const QString& d : descriptions)
        ZALog(d);
}
