#pragma once
// Replacing methods of the method table (ZARuntime.h): exchanging two implementations of one class,
// and a registry that wraps a method so that named blocks run after its previous implementation.
#include "CorvantisAnalyticsSDK/ZARuntime.h"

#include <QString>
#include <exception>
#include <map>
#include <memory>

// A failed registration: a programming error of the caller. The registry is left unchanged.
class ZASwizzleException : public std::exception {
public:
    ZASwizzleException(QString name, QString reason);
    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_name;
    QString m_reason;
    QByteArray m_what;
};

// What a failed exchange reports through its out-error.
struct ZAError {
    QString domain;
    qint64 code = 0;
    QString localizedDescription;
};

// The exchange of two methods of one class. It changes only the class it is called on: an
// inherited method gets a copy of its own first.
struct ZAObjectSwizzle {
    static bool swizzleMethod(ZAClass cls, const QByteArray& originalSelector, const QByteArray& alternateSelector,
                              ZAError* error = nullptr);
    // The same for two class methods.
    static bool swizzleClassMethod(ZAClass cls, const QByteArray& originalSelector,
                                   const QByteArray& alternateSelector, ZAError* error = nullptr);
};

// A block receives the receiver, the selector and the method's arguments (for a Boolean method,
// the flag as a bool).
using ZASwizzleBlock = std::function<void(QObject* receiver, const QByteArray& selector, const QVariantList& arguments)>;

class ZASwizzle {
public:
    ZASwizzle() = default;
    ZASwizzle(ZASwizzleBlock block, const QString& name, ZAClass cls, const QByteArray& selector,
              ZAIMP originalMethod);

    QString description() const;

    ZAClass cls() const { return m_class; }
    void setClass(ZAClass cls) { m_class = cls; }
    QByteArray selector() const { return m_selector; }
    void setSelector(const QByteArray& selector) { m_selector = selector; }
    ZAIMP originalMethod() const { return m_originalMethod; }
    void setOriginalMethod(ZAIMP imp) { m_originalMethod = std::move(imp); }
    // Blocks are shared so that a call in progress keeps the blocks it started with.
    using Blocks = std::map<QString, std::shared_ptr<const ZASwizzleBlock>>;
    const Blocks& blocks() const { return m_blocks; }
    void setBlocks(const Blocks& blocks) { m_blocks = blocks; }
    // A name registered again keeps only the later block.
    void setBlock(const QString& name, ZASwizzleBlock block);

private:
    ZAClass m_class;
    QByteArray m_selector;
    ZAIMP m_originalMethod;
    Blocks m_blocks;
};

class ZASwizzler {
public:
    // For methods with 0 to 2 arguments after the receiver and the selector; a missing method is
    // only logged.
    static void swizzleSelector(const QByteArray& aSelector, ZAClass aClass, ZASwizzleBlock aBlock,
                                const QString& aName);
    // For methods with exactly one Boolean argument.
    static void swizzleBoolSelector(const QByteArray& aSelector, ZAClass aClass, ZASwizzleBlock aBlock,
                                    const QString& aName);
    static void swizzleSelectorOnClassWithBlockAndSwizzleMethodNamed(const QByteArray& aSelector, ZAClass aClass,
                                                                     ZASwizzleBlock aBlock, ZAIMP aSwizzleMethod,
                                                                     const QString& aName);
    // Gives the method its previous implementation back and forgets every block.
    static void unswizzleSelector(const QByteArray& aSelector, ZAClass aClass);
    // Forgets one block; the wrapper stays while other blocks remain.
    static void unswizzleSelectorOnClassNamed(const QByteArray& aSelector, ZAClass aClass, const QString& aName);

    // A copy of the record held for the method; none when there is no record.
    static std::shared_ptr<const ZASwizzle> swizzleForMethod(Method aMethod);
    static void setSwizzle(std::unique_ptr<ZASwizzle> swizzle, Method aMethod);
    static void removeSwizzleForMethod(Method aMethod);
    static bool isLocallyDefinedMethod(Method aMethod, ZAClass aClass);
    static void printSwizzles();

    // The four fixed wrappers: 0, 1 or 2 arguments, and one Boolean argument.
    static ZAIMP swizzledMethod(int index);
};
