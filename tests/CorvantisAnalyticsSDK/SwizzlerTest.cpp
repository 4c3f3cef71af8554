// The method table and the hook registry on their own. Qt's QIODevice -> QBuffer / QFile chain
// stands for a class and two subclasses; every test uses selectors of its own, because methods
// stay in the table for the life of the process.
#include "CorvantisAnalyticsSDK/ZARuntime.h"
#include "CorvantisAnalyticsSDK/ZASwizzler.h"

#include <QBuffer>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

using namespace ZARuntime;

namespace {

// device() is the base class in every test and buffer() the subclass that the swizzles target;
// QFile objects are only ever created as a sibling check.
ZAClass device() { return ZAClass::of(&QIODevice::staticMetaObject); }
ZAClass buffer() { return ZAClass::of(&QBuffer::staticMetaObject); }

// Methods and blocks write what ran into one journal.
struct Journal {
    // Holds one entry per call, in call order, so a test can compare the exact sequence of
    // implementations and blocks that ran.
    QStringList lines;
    // Each entry is the name followed by each argument's text. The returned QVariant holds the
    // name, so a test can tell from a call's result which implementation a selector reached.
    ZAIMP method(const QString& name)
    {
        return [this, name](QObject*, const QByteArray&, const QVariantList& args) {
            QStringList parts{name};
            for (const QVariant& a : args)
                parts.append(a.toString());
            lines.append(parts.join(QLatin1Char(' ')));
            return QVariant(name);
        };
    }
    // Unlike method(), this returns nothing and prints boolean arguments as YES or NO. For
    // example, block("blk") called with {true, "x"} logs "blk YES x".
    ZASwizzleBlock block(const QString& name)
    {
        return [this, name](QObject*, const QByteArray&, const QVariantList& args) {
            QStringList parts{name};
            for (const QVariant& a : args)
                parts.append(a.typeId() == QMetaType::Bool ? (a.toBool() ? QStringLiteral("YES") : QStringLiteral("NO"))
                                                           : a.toString());
            lines.append(parts.join(QLatin1Char(' ')));
        };
    }
};

}  // namespace

// An exchange made on QBuffer must change only QBuffer: QFile, which also descends from QIODevice,
// still gets the original mapping.
TEST(ZAObjectSwizzle, ExchangeChangesOnlyTheClassItIsCalledOn)
{
    Journal j;
    // An argument count of 2 counts only the receiver and the selector, so these methods take no
    // arguments.
    ASSERT_TRUE(class_addMethod(device(), "x1_greet", j.method("greet"), 2, "v@:"));
    ASSERT_TRUE(class_addMethod(device(), "x1_alt", j.method("alt"), 2, "v@:"));
    // A selector that already exists cannot be added again, and the first implementation stays in
    // place.
    EXPECT_FALSE(class_addMethod(device(), "x1_greet", j.method("again"), 2, "v@:"));

    ZAError error;
    // Neither selector is defined on QBuffer itself, yet the exchange succeeds there.
    ASSERT_TRUE(ZAObjectSwizzle::swizzleMethod(buffer(), "x1_greet", "x1_alt", &error));
    QBuffer b;
    QFile f;
    // Each call returns the journal name of the implementation that ran, so "alt" coming back from
    // x1_greet proves the two were swapped.
    EXPECT_EQ(objc_msgSend(&b, "x1_greet").toString(), QStringLiteral("alt"));
    EXPECT_EQ(objc_msgSend(&b, "x1_alt").toString(), QStringLiteral("greet"));
    EXPECT_EQ(objc_msgSend(&f, "x1_greet").toString(), QStringLiteral("greet"));
    // Both were copied into the subclass before the exchange. Selectors of other tests may sit
    // there too, whichever ran first: only this test's own are counted.
    QList<QByteArray> own;
    for (Method m : class_copyMethodList(buffer()))
        if (method_getName(m).startsWith("x1_"))
            own.append(method_getName(m));
    // Sorting makes the comparison independent of the order in which class_copyMethodList reports
    // methods.
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own, (QList<QByteArray>{"x1_alt", "x1_greet"}));

    // Class methods live on the metaclass and are exchanged there.
    ASSERT_TRUE(class_addMethod(device().metaClass(), "x1_make", j.method("make"), 2, "v@:"));
    ASSERT_TRUE(class_addMethod(device().metaClass(), "x1_other", j.method("other"), 2, "v@:"));
    // swizzleMethod looks only at instance methods, so selectors added to the metaclass alone are
    // not found. No error pointer is passed here.
    EXPECT_FALSE(ZAObjectSwizzle::swizzleMethod(device(), "x1_make", "x1_other"));  // no instance methods
    ASSERT_TRUE(ZAObjectSwizzle::swizzleClassMethod(device(), "x1_make", "x1_other"));
    // The class method was exchanged on QIODevice's metaclass, and QBuffer, which inherits it,
    // sees the exchanged implementation.
    EXPECT_EQ(objc_msgSendClass(buffer(), "x1_make").toString(), QStringLiteral("other"));
}

TEST(ZAObjectSwizzle, MissingMethodsFailWithTheirMessage)
{
    Journal j;
    ASSERT_TRUE(class_addMethod(device(), "x2_have", j.method("have"), 2, "v@:"));
    struct Case {
        const char* original;
        const char* alternate;
        const char* message;
    };
    // Each row leaves out one side of the exchange. The message names QBuffer, the class the call
    // was made on, even though x2_have was added to QIODevice.
    const Case cases[] = {
        {"x2_none", "x2_have", "original method x2_none not found for class QBuffer"},
        {"x2_have", "x2_none", "alternate method x2_none not found for class QBuffer"},
    };
    for (const Case& c : cases) {
        ZAError error;
        EXPECT_FALSE(ZAObjectSwizzle::swizzleMethod(buffer(), c.original, c.alternate, &error));
        EXPECT_EQ(error.domain, QStringLiteral("NSCocoaErrorDomain"));
        EXPECT_EQ(error.code, -1);
        EXPECT_TRUE(error.localizedDescription.contains(QString::fromLatin1(c.message))) << error.localizedDescription.toStdString();
        // Besides the per-row text, the description also names the swizzleMethod call.
        EXPECT_TRUE(error.localizedDescription.contains(QStringLiteral("swizzleMethod")));
        // The same failure must be reported by the return value alone when no ZAError is passed.
        EXPECT_FALSE(ZAObjectSwizzle::swizzleMethod(buffer(), c.original, c.alternate));  // without an out-error
    }
    QBuffer b;
    // Neither failed exchange touched x2_have, which still runs its own implementation.
    EXPECT_EQ(objc_msgSend(&b, "x2_have").toString(), QStringLiteral("have"));
}

TEST(ZASwizzler, PreviousImplementationRunsOnceAndFirstThenEveryNamedBlock)
{
    Journal j;
    // An argument count of 3 with "v@:@" means one object argument after the receiver and the
    // selector.
    ASSERT_TRUE(class_addMethod(device(), "x3_work:", j.method("original"), 3, "v@:@"));
    // The block is registered under the name "a" on QIODevice, and QBuffer reaches it through
    // inheritance.
    ZASwizzler::swizzleSelector("x3_work:", device(), j.block("first"), QStringLiteral("a"));
    QBuffer b;  // a subclass that does not override the method
    // The original runs first, then the block, and both see the same argument "1".
    objc_msgSend(&b, "x3_work:", {QStringLiteral("1")});
    EXPECT_EQ(j.lines, (QStringList{"original 1", "first 1"}));

    // The same name replaces its block; a new name adds one.
    j.lines.clear();
    // Registering again under "a" replaces the "first" block; the new name "b" adds a second block
    // beside it.
    ZASwizzler::swizzleSelector("x3_work:", device(), j.block("second"), QStringLiteral("a"));
    ZASwizzler::swizzleSelector("x3_work:", device(), j.block("third"), QStringLiteral("b"));
    objc_msgSend(&b, "x3_work:", {QStringLiteral("2")});
    // The original's line is checked by position, but the two blocks are checked only with
    // contains(), because the order between blocks is not asserted.
    ASSERT_EQ(j.lines.size(), 3);
    EXPECT_EQ(j.lines.first(), QStringLiteral("original 2"));
    EXPECT_TRUE(j.lines.contains(QStringLiteral("second 2")));
    EXPECT_TRUE(j.lines.contains(QStringLiteral("third 2")));
    EXPECT_FALSE(j.lines.contains(QStringLiteral("first 2")));

    // The lookup goes through the method now installed on QIODevice, which is the wrapper.
    const auto record = ZASwizzler::swizzleForMethod(class_getInstanceMethod(device(), "x3_work:"));
    ASSERT_TRUE(record);
    // The description has a header "Swizzle on Class::selector [", then one tab-indented "name :
    // ..." line per block, and ends with "\n]".
    EXPECT_TRUE(record->description().startsWith(QStringLiteral("Swizzle on QIODevice::x3_work: [\n\ta : ")));
    EXPECT_TRUE(record->description().contains(QStringLiteral("\n\tb : ")));
    EXPECT_TRUE(record->description().endsWith(QStringLiteral("\n]")));

    // Removing one of two blocks keeps the wrapper; removing the last gives the method back.
    j.lines.clear();
    ZASwizzler::unswizzleSelectorOnClassNamed("x3_work:", device(), QStringLiteral("a"));
    objc_msgSend(&b, "x3_work:", {QStringLiteral("3")});
    EXPECT_EQ(j.lines, (QStringList{"original 3", "third 3"}));
    j.lines.clear();
    // With "b" gone no block is left, so the record disappears too, as the check at the end
    // confirms.
    ZASwizzler::unswizzleSelectorOnClassNamed("x3_work:", device(), QStringLiteral("b"));
    objc_msgSend(&b, "x3_work:", {QStringLiteral("4")});
    EXPECT_EQ(j.lines, (QStringList{"original 4"}));
    EXPECT_FALSE(ZASwizzler::swizzleForMethod(class_getInstanceMethod(device(), "x3_work:")));
}

TEST(ZASwizzler, EveryWrapperFindsTheRecordOfTheClassItWasInstalledOn)
{
    struct Case {
        const char* selector;
        int arguments;  // counted with the receiver and the selector
        bool boolean;
        QVariantList sent;
        const char* expectedBlock;
    };
    // Each row reaches a wrapper for a different argument count. In the bool row, the int 1 that
    // is sent reaches the block as a boolean, so the block prints "YES".
    const Case cases[] = {
        {"x4_zero", 2, false, {}, "blk"},
        {"x4_one:", 3, false, {QStringLiteral("a")}, "blk a"},
        {"x4_two::", 4, false, {QStringLiteral("a"), QStringLiteral("b")}, "blk a b"},
        {"x4_flag:", 3, true, {1}, "blk YES"},
    };
    for (const Case& c : cases) {
        Journal j;
        // Every row passes the same type string; only the argument count differs between rows.
        ASSERT_TRUE(class_addMethod(device(), c.selector, j.method("orig"), c.arguments, "v@:"));
        if (c.boolean)
            ZASwizzler::swizzleBoolSelector(c.selector, device(), j.block("blk"), QStringLiteral("n"));
        else
            ZASwizzler::swizzleSelector(c.selector, device(), j.block("blk"), QStringLiteral("n"));
        QBuffer b;
        // The original returns its name, but the call through the wrapper still yields an invalid
        // QVariant.
        EXPECT_FALSE(objc_msgSend(&b, c.selector, c.sent).isValid()) << c.selector;  // wrappers answer nothing
        ASSERT_EQ(j.lines.size(), 2) << c.selector;
        // Only the prefix of the original's line is checked, because that line also carries the
        // arguments.
        EXPECT_TRUE(j.lines[0].startsWith(QStringLiteral("orig"))) << c.selector;
        EXPECT_EQ(j.lines[1], QString::fromLatin1(c.expectedBlock)) << c.selector;
    }
}

TEST(ZASwizzler, InheritedMethodGetsAWrapperOfItsOwnInTheSubclass)
{
    Journal j;
    ASSERT_TRUE(class_addMethod(device(), "x5_run", j.method("base"), 2, "v@:"));
    // x5_run exists only on QIODevice, but the swizzle targets QBuffer.
    ZASwizzler::swizzleSelector("x5_run", buffer(), j.block("sub"), QStringLiteral("n"));
    QBuffer b;
    QFile f;
    objc_msgSend(&b, "x5_run");
    objc_msgSend(&f, "x5_run");
    // A call on QBuffer runs "base" then "sub", while a call on QFile runs only "base", so
    // QIODevice itself was not wrapped.
    EXPECT_EQ(j.lines, (QStringList{"base", "sub", "base"}));
    // After the swizzle, QBuffer's lookup finds a method defined on QBuffer itself, while
    // QIODevice's method still counts as not local to QBuffer.
    EXPECT_TRUE(ZASwizzler::isLocallyDefinedMethod(class_getInstanceMethod(buffer(), "x5_run"), buffer()));
    EXPECT_FALSE(ZASwizzler::isLocallyDefinedMethod(class_getInstanceMethod(device(), "x5_run"), buffer()));

    // Unwrapping the subclass leaves it the previous implementation, the superclass untouched.
    j.lines.clear();
    // This takes no block name and removes the whole swizzle of the selector on QBuffer.
    ZASwizzler::unswizzleSelector("x5_run", buffer());
    objc_msgSend(&b, "x5_run");
    EXPECT_EQ(j.lines, (QStringList{"base"}));
}

TEST(ZASwizzler, RegistrationErrorsLeaveTheRegistryAlone)
{
    Journal j;
    // Five arguments in all, meaning three object arguments after the receiver and the selector;
    // the expected reason for this row is the refusal of 5 args.
    ASSERT_TRUE(class_addMethod(device(), "x6_five:::", j.method("five"), 5, "v@:@@@"));
    ASSERT_TRUE(class_addMethod(device(), "x6_plain", j.method("plain"), 2, "v@:"));
    struct Case {
        std::function<void()> call;
        const char* name;
        const char* reason;  // empty: no exception
    };
    // Each row holds the call, the expected exception name and the expected reason. An empty
    // reason means the call must return normally.
    const Case cases[] = {
        {[&] { ZASwizzler::swizzleSelector("x6_five:::", device(), j.block("b"), "n"); }, "SwizzleException",
         "Cannot swizzle method with 5 args"},
        {[&] { ZASwizzler::swizzleBoolSelector("x6_plain", device(), j.block("b"), "n"); }, "SwizzleBoolException",
         "Cannot swizzle method with 2 args"},
        {[&] { ZASwizzler::swizzleBoolSelector("x6_none:", device(), j.block("b"), "n"); }, "SwizzleBoolException",
         "Cannot find method for x6_none: on QIODevice"},
        {[&] {
             // The long form, given an explicit replacement, throws on a missing method, whereas
             // the plain form in the next row only logs it.
             ZASwizzler::swizzleSelectorOnClassWithBlockAndSwizzleMethodNamed("x6_none", device(), j.block("b"),
                                                                              ZASwizzler::swizzledMethod(0), "n");
         },
         "SwizzleException", "Cannot find method for x6_none on QIODevice"},
        // A missing method for the plain registration is only logged.
        {[&] { ZASwizzler::swizzleSelector("x6_none", device(), j.block("b"), "n"); }, "", ""},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // This line is reached only when nothing was thrown, so a row that expected an
            // exception fails here and prints that exception's name.
            EXPECT_STREQ(c.reason, "") << "expected " << c.name;
        } catch (const ZASwizzleException& e) {
            EXPECT_EQ(e.name(), QString::fromLatin1(c.name));
            EXPECT_EQ(e.reason(), QString::fromLatin1(c.reason));
        }
    }
    // None of the refused registrations left a record behind.
    EXPECT_FALSE(ZASwizzler::swizzleForMethod(class_getInstanceMethod(device(), "x6_five:::")));
    EXPECT_FALSE(ZASwizzler::swizzleForMethod(class_getInstanceMethod(device(), "x6_plain")));
    QBuffer b;
    // x6_plain was refused for the bool swizzle, so it still runs only its own implementation.
    objc_msgSend(&b, "x6_plain");
    EXPECT_EQ(j.lines, (QStringList{"plain"}));
}
