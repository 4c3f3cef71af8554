/*
 * Holds the role, attribute and path logic behind automatic tracking. Widgets get page kinds,
 * element types and tracking attributes through dynamic Qt properties, which are read back here
 * with Qt class fallbacks. Page structure is found by walking parentWidget chains and child lists,
 * stopping at top-level windows. For a clicked view, the code gathers text from its subviews and
 * builds an '$element_selector' path joined by '/' from the outermost page down to the view. The
 * view's own step is keyed by salted SHA-256 hashes of its id, variable name, image fingerprint
 * and text when any of these exists, and by class plus sibling index otherwise.
 */
#include "CorvantisAnalyticsSDK/ZAAutoTrackUtils.h"

#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaProperty>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>
#include <algorithm>
#include <exception>

namespace {

// One constant of the library: changing it changes every fingerprint the collector has seen.
constexpr char kFingerprintSalt[] = "7c1e5a93d04b28f6e9a1c3b5d7f80246";

// Each setter below stores to, and each getter reads from, one of these dynamic properties; an
// unset property reads as an invalid QVariant, which gives a null, false or empty result.
constexpr char kControllerKind[] = "corvantisAnalyticsControllerKind";
constexpr char kElementType[] = "corvantisAnalyticsElementType";
constexpr char kViewID[] = "corvantisAnalyticsViewID";
constexpr char kIgnoreView[] = "corvantisAnalyticsIgnoreView";
constexpr char kAfterSendAction[] = "corvantisAnalyticsAutoTrackAfterSendAction";
constexpr char kViewProperties[] = "corvantisAnalyticsViewProperties";
constexpr char kDelegate[] = "corvantisAnalyticsDelegate";
// kViewId and kViewID are distinct properties: the first feeds jjf_varA in the path, and the
// second feeds $element_id in the click.
constexpr char kViewId[] = "autotrack_viewId";
constexpr char kImageName[] = "corvantisAnalyticsImageName";

// Only direct child widgets that are not separate windows are kept, in children() order, which
// raise() and lower() change.
QList<QWidget*> childWidgets(const QWidget* parent)
{
    QList<QWidget*> out;
    if (!parent)
        return out;
    for (QObject* child : parent->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            out.append(w);
    return out;
}

// Declared NSButton types count as buttons too, not only QAbstractButton subclasses.
bool isButton(const QWidget* view) { return ZAAutoTrack::elementType(view) == QLatin1String("NSButton"); }

bool isTextField(const QWidget* view) { return qobject_cast<const QLabel*>(view) || qobject_cast<const QLineEdit*>(view); }

bool isTextView(const QWidget* view)
{
    return qobject_cast<const QTextEdit*>(view) || qobject_cast<const QPlainTextEdit*>(view);
}

bool isContainerPage(const QWidget* page)
{
    const ZAAutoTrack::ControllerKind kind = ZAAutoTrack::controllerKind(page);
    return kind == ZAAutoTrack::ControllerKind::SplitViewController ||
           kind == ZAAutoTrack::ControllerKind::PageController;
}

// Siblings of the same class under the view's parent, in stacking order (reversed for item views).
QList<QWidget*> sameClassSiblings(const QWidget* view)
{
    // A window has no siblings, so its list is empty and indexedElement gives just the class name.
    QList<QWidget*> siblings = childWidgets(view->isWindow() ? nullptr : view->parentWidget());
    if (qobject_cast<const QAbstractItemView*>(view))
        std::reverse(siblings.begin(), siblings.end());
    const QString name = ZAAutoTrack::className(view);
    // Siblings are filtered by exact meta-object class name, so a subclass is never a sibling of
    // its base.
    siblings.removeIf([&](QWidget* w) { return ZAAutoTrack::className(w) != name; });
    return siblings;
}

QString indexedElement(const QObject* object, const QList<QWidget*>& siblings)
{
    const QString name = ZAAutoTrack::className(object);
    // The index is added only when there are two or more siblings: a lone QPushButton is
    // 'QPushButton', and the second of three is 'QPushButton[1]'.
    if (siblings.size() < 2)
        return name;
    return QStringLiteral("%1[%2]").arg(name).arg(siblings.indexOf(const_cast<QObject*>(object)));
}

std::optional<QImage> imageFromVariant(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QImage:
        return value.value<QImage>();
    case QMetaType::QPixmap:
        return value.value<QPixmap>().toImage();
    case QMetaType::QIcon: {
        const QIcon icon = value.value<QIcon>();
        const QList<QSize> sizes = icon.availableSizes();
        // An icon with no listed sizes is rendered at 32x32; otherwise it is rendered at its first
        // listed size.
        return icon.pixmap(sizes.isEmpty() ? QSize(32, 32) : sizes.first()).toImage();
    }
    default:
        return std::nullopt;
    }
}

// The picture a view shows: its "image" property, a button's icon, a label's pixmap.
std::optional<QImage> imageOf(const QWidget* view)
{
    if (!view)
        return std::nullopt;
    // The explicit 'image' property is tried first, then a button's icon, then a label's pixmap;
    // the first non-null one wins.
    if (auto image = imageFromVariant(view->property("image")); image && !image->isNull())
        return image;
    if (auto* button = qobject_cast<const QAbstractButton*>(view); button && !button->icon().isNull())
        return imageFromVariant(QVariant::fromValue(button->icon()));
    if (auto* label = qobject_cast<const QLabel*>(view)) {
        const QPixmap pixmap = label->pixmap();
        if (!pixmap.isNull())
            return pixmap.toImage();
    }
    return std::nullopt;
}

std::optional<QImage> fingerprintImage(const QWidget* view)
{
    // Buttons fingerprint their own picture, while other views use their first child widget's, so
    // a view with no children has no fingerprint.
    if (isButton(view))
        return imageOf(view);
    const QList<QWidget*> children = childWidgets(view);
    return children.isEmpty() ? std::nullopt : imageOf(children.first());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Roles

namespace ZAAutoTrack {

// A declared kind wins. With none declared, a top-level Qt::Window or Qt::Dialog is a window
// controller. A declared 'none' written by setControllerKind also blocks that fallback, because
// the text is not empty.
ControllerKind controllerKind(const QWidget* widget)
{
    if (!widget)
        return ControllerKind::None;
    const QString kind = widget->property(kControllerKind).toString();
    if (kind == QLatin1String("viewController"))
        return ControllerKind::ViewController;
    if (kind == QLatin1String("splitViewController"))
        return ControllerKind::SplitViewController;
    if (kind == QLatin1String("pageController"))
        return ControllerKind::PageController;
    if (kind == QLatin1String("windowController"))
        return ControllerKind::WindowController;
    if (kind.isEmpty() && widget->isWindow()) {
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Window || type == Qt::Dialog)
            return ControllerKind::WindowController;
    }
    return ControllerKind::None;
}

void setControllerKind(QWidget* widget, ControllerKind kind)
{
    if (!widget)
        return;
    const char* text = "none";
    switch (kind) {
    case ControllerKind::ViewController: text = "viewController"; break;
    case ControllerKind::SplitViewController: text = "splitViewController"; break;
    case ControllerKind::PageController: text = "pageController"; break;
    case ControllerKind::WindowController: text = "windowController"; break;
    case ControllerKind::None: break;
    }
    widget->setProperty(kControllerKind, QString::fromLatin1(text));
}

// Windows are not pages: only the three page kinds count.
bool isViewController(const QWidget* widget)
{
    const ControllerKind kind = controllerKind(widget);
    return kind == ControllerKind::ViewController || kind == ControllerKind::SplitViewController ||
           kind == ControllerKind::PageController;
}

// The walk stops at the first page ancestor or at the enclosing window, whichever comes first; a
// window is never given a parent page.
QWidget* parentViewController(const QWidget* page)
{
    if (!page || page->isWindow())
        return nullptr;
    for (QWidget* p = page->parentWidget(); p; p = p->parentWidget()) {
        if (isViewController(p))
            return p;
        if (p->isWindow())
            break;
    }
    return nullptr;
}

// The search is depth-first in child order and stops descending at each page it finds, so pages
// nested inside a found page are not listed.
QList<QWidget*> childViewControllers(const QWidget* page)
{
    QList<QWidget*> out;
    QList<QWidget*> pending = childWidgets(page);
    while (!pending.isEmpty()) {
        QWidget* w = pending.takeFirst();
        if (isViewController(w)) {
            out.append(w);
            continue;
        }
        pending = childWidgets(w) + pending;
    }
    return out;
}

// A declared contentViewController property decides on its own, even when it names no page; only
// without it is a QMainWindow's central page used.
QWidget* contentViewController(const QWidget* window)
{
    if (!window)
        return nullptr;
    const QVariant content = window->property("contentViewController");
    if (content.isValid()) {
        auto* page = qobject_cast<QWidget*>(content.value<QObject*>());
        return isViewController(page) ? page : nullptr;
    }
    if (auto* main = qobject_cast<const QMainWindow*>(window); main && isViewController(main->centralWidget()))
        return main->centralWidget();
    return nullptr;
}

QString className(const QObject* object)
{
    // Uses Qt's meta-object class name, so a widget class without Q_OBJECT reports its nearest
    // base that has one.
    return object ? QString::fromLatin1(object->metaObject()->className()) : QString();
}

QString elementType(const QWidget* view)
{
    if (!view)
        return QString();
    // With no declared type, the Qt class picks one. Views of any other class get an empty type
    // and so have no variable name in paths and no $element_type on clicks.
    const QString declared = view->property(kElementType).toString();
    if (!declared.isEmpty())
        return declared;
    if (qobject_cast<const QAbstractSpinBox*>(view))
        return QStringLiteral("NSStepper");
    if (qobject_cast<const QTabBar*>(view))
        return QStringLiteral("NSSegmentedControl");
    if (qobject_cast<const QAbstractButton*>(view))
        return QStringLiteral("NSButton");
    if (qobject_cast<const QAbstractSlider*>(view))
        return QStringLiteral("NSSlider");
    if (qobject_cast<const QLineEdit*>(view) || qobject_cast<const QComboBox*>(view))
        return QStringLiteral("NSControl");
    return QString();
}

}  // namespace ZAAutoTrack

// ---------------------------------------------------------------------------------------------
// Attributes

QString ZAViewAttributes::corvantisAnalyticsViewID(const QObject* view)
{
    return view ? view->property(kViewID).toString() : QString();
}

void ZAViewAttributes::setCorvantisAnalyticsViewID(QObject* view, const QString& viewID)
{
    // A null string removes the property instead of storing an empty one, so the getter then
    // returns a null QString and no $element_id is sent.
    if (view)
        view->setProperty(kViewID, viewID.isNull() ? QVariant() : QVariant(viewID));
}

bool ZAViewAttributes::corvantisAnalyticsIgnoreView(const QObject* view)
{
    return view && view->property(kIgnoreView).toBool();
}

void ZAViewAttributes::setCorvantisAnalyticsIgnoreView(QObject* view, bool ignore)
{
    if (view)
        view->setProperty(kIgnoreView, ignore);
}

bool ZAViewAttributes::corvantisAnalyticsAutoTrackAfterSendAction(const QObject* view)
{
    return view && view->property(kAfterSendAction).toBool();
}

void ZAViewAttributes::setCorvantisAnalyticsAutoTrackAfterSendAction(QObject* view, bool after)
{
    if (view)
        view->setProperty(kAfterSendAction, after);
}

QVariantMap ZAViewAttributes::corvantisAnalyticsViewProperties(const QObject* view)
{
    return view ? view->property(kViewProperties).toMap() : QVariantMap();
}

void ZAViewAttributes::setCorvantisAnalyticsViewProperties(QObject* view, const QVariantMap& properties)
{
    if (view)
        view->setProperty(kViewProperties, properties);
}

QObject* ZAViewAttributes::corvantisAnalyticsDelegate(const QObject* view)
{
    // The delegate is held through a QPointer, so a deleted delegate reads back as null instead of
    // dangling.
    return view ? view->property(kDelegate).value<QPointer<QObject>>().data() : nullptr;
}

void ZAViewAttributes::setCorvantisAnalyticsDelegate(QObject* view, QObject* delegate)
{
    if (view)
        view->setProperty(kDelegate, QVariant::fromValue(QPointer<QObject>(delegate)));
}

// Climbs from the view itself toward its window and returns the first page that has no parent page
// or sits directly under a split-view or page container. Pages under a plain page are passed over
// in favour of their ancestors, so a button in page B inside plain page A resolves to A.
QWidget* ZAViewAttributes::corvantisAnalyticsViewController(const QWidget* view)
{
    using namespace ZAAutoTrack;
    for (const QWidget* r = view; r; r = r->parentWidget()) {
        if (isViewController(r)) {
            const QWidget* parent = parentViewController(r);
            if (!parent || isContainerPage(parent))
                return const_cast<QWidget*>(r);
        } else if (controllerKind(r) == ControllerKind::WindowController) {
            // A window is no page: the walk ends here either way.
            return nullptr;
        }
        if (r->isWindow())
            break;
    }
    return nullptr;
}

void ZAViewAttributes::setCorvantisAnalyticsViewId(QObject* view, const QString& viewId)
{
    if (view)
        view->setProperty(kViewId, viewId.isNull() ? QVariant() : QVariant(viewId));
}

QString ZAViewAttributes::autotrack_viewId(const QObject* view)
{
    return view ? view->property(kViewId).toString() : QString();
}

QString ZAViewAttributes::corvantisAnalyticsImageName(const QImage& image)
{
    // An empty name and a missing one both read as a null QString, which the caller treats as
    // having no name.
    const QString name = image.text(QString::fromLatin1(kImageName));
    return name.isEmpty() ? QString() : name;
}

void ZAViewAttributes::setCorvantisAnalyticsImageName(QImage& image, const QString& name)
{
    image.setText(QString::fromLatin1(kImageName), name);
}

std::optional<QString> ZAViewAttributes::za_elementContent(const QWidget* view)
{
    if (!view)
        return std::nullopt;
    // Any QAbstractButton answers its text, possibly empty. Only declared buttons of other classes
    // fall back to a 'title' property, and nullopt means there is no content at all.
    if (auto* button = qobject_cast<const QAbstractButton*>(view))
        return button->text();
    if (isButton(view)) {
        const QVariant title = view->property("title");
        return title.isValid() ? std::optional<QString>(title.toString()) : std::nullopt;
    }
    if (auto* label = qobject_cast<const QLabel*>(view))
        return label->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(view))
        return edit->text();
    if (auto* text = qobject_cast<const QTextEdit*>(view))
        return text->toPlainText();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(view))
        return plain->toPlainText();
    return std::nullopt;
}

QString ZAViewAttributes::viewText(const QWidget* view)
{
    if (!view)
        return QString();
    // Text fields and buttons never fall through to 'title': a declared button without a title
    // yields a null string, which leaves jjf_varE out of the path.
    if (isTextField(view) || isButton(view)) {
        if (const auto content = za_elementContent(view))
            return *content;
        return QString();
    }
    const QVariant title = view->property("title");
    // Only a title of type QString counts; a title of any other type gives no text.
    return title.metaType().id() == QMetaType::QString ? title.toString() : QString();
}

QString ZAViewAttributes::controllerVariable(const QWidget* view)
{
    if (!view || ZAAutoTrack::elementType(view).isEmpty())
        return QString();
    const QWidget* page = nullptr;
    // Finds the nearest enclosing page below the window; a view outside any page has no variable
    // name.
    for (const QWidget* r = view->parentWidget(); r && !page; r = r->parentWidget()) {
        if (ZAAutoTrack::isViewController(r))
            page = r;
        else if (r->isWindow())
            break;
    }
    if (!page)
        return QString();
    // The page's own properties, as its class declares them, then the name the control was given.
    const QMetaObject* meta = page->metaObject();
    // propertyOffset skips the properties of base classes such as QWidget, so only properties the
    // page's own class declares are searched, in declaration order; the first QObject-pointer
    // property holding the view wins.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!(property.metaType().flags() & QMetaType::PointerToQObject))
            continue;
        if (property.read(page).value<QObject*>() == view)
            return QString::fromLatin1(property.name());
    }
    return view->objectName().isEmpty() ? QString() : view->objectName();
}

QString ZAViewAttributes::fingerprintOfImage(const QImage& image)
{
    if (image.isNull())
        return QString();
    // The image is scaled to 8x8 without smoothing, so that 64 pixels at four bits each fill
    // exactly 32 bytes.
    QImage canvas(8, 8, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(0, 0, 8, 8), image);
    }
    // Four bits a pixel: the top bit of red, green, blue and alpha, in that order.
    auto nibble = [&](int index) {
        // The format stores one QRgb per pixel, so row index/8 and column index%8 locate it. The
        // colours are premultiplied, so an opaque white pixel gives nibble 1111 and a transparent
        // one gives 0000.
        const QRgb p = reinterpret_cast<const QRgb*>(canvas.constScanLine(index / 8))[index % 8];
        return ((qRed(p) >> 7) << 3) | ((qGreen(p) >> 7) << 2) | ((qBlue(p) >> 7) << 1) | (qAlpha(p) >> 7);
    };
    QByteArray bytes(32, '\0');
    for (int i = 0; i < 32; ++i)
        bytes[i] = char((nibble(2 * i) << 4) | nibble(2 * i + 1));
    return QString::fromLatin1(bytes.toBase64());
}

QString ZAViewAttributes::imageFingerprint(const QWidget* view)
{
    const std::optional<QImage> image = fingerprintImage(view);
    return image ? fingerprintOfImage(*image) : QString();
}

// Each path key is the salted hash of one attribute; a null attribute gives a null key, which
// find_view_responder leaves out.
QString ZAViewAttributes::jjf_varA(const QWidget* view) { return ZASaltedHashHex(autotrack_viewId(view)); }
QString ZAViewAttributes::jjf_varB(const QWidget* view) { return ZASaltedHashHex(controllerVariable(view)); }
QString ZAViewAttributes::jjf_varC(const QWidget* view) { return ZASaltedHashHex(imageFingerprint(view)); }
QString ZAViewAttributes::jjf_varE(const QWidget* view) { return ZASaltedHashHex(viewText(view)); }

QString ZASaltedHashHex(const QString& string)
{
    // Null input stays null, but an empty non-null string is still hashed, so empty text still
    // produces a key.
    if (string.isNull())
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(string.toUtf8());
    hash.addData(QByteArrayView(kFingerprintSalt));
    // Only the first 20 of SHA-256's 32 bytes are kept, giving 40 hex characters. The salt is
    // appended after the string, so a given string always maps to the same key.
    return QString::fromLatin1(hash.result().left(20).toHex());
}

// ---------------------------------------------------------------------------------------------
// Content and paths

namespace {

void appendContent(const QWidget* view, QString& out)
{
    // Hidden and ignored children are skipped along with their whole subtree. Buttons, text fields
    // and text views add their own text and are not descended into, while other widgets are
    // searched depth-first. Each non-empty text is followed by '-', so a label 'Name' and a button
    // 'Go' give 'Name-Go-'.
    for (const QWidget* child : childWidgets(view)) {
        if (ZAViewAttributes::corvantisAnalyticsIgnoreView(child) || child->isHidden())
            continue;
        if (isButton(child) || isTextField(child) || isTextView(child)) {
            const QString content = ZAViewAttributes::za_elementContent(child).value_or(QString());
            if (!content.isEmpty())
                out += content + QLatin1Char('-');
        } else if ((child->inherits("RTLabel") || child->inherits("YYLabel")) && child->property("text").isValid()) {
            const QString text = child->property("text").toString();
            if (!text.isEmpty())
                out += text + QLatin1Char('-');
        } else {
            appendContent(child, out);
        }
    }
}

}  // namespace

// A result with no texts is still an empty value, not nullopt; nullopt only reports a caught
// std::exception.
std::optional<QString> ZAAutoTrackUtils::contentFromView(const QWidget* view)
{
    try {
        QString out;
        appendContent(view, out);
        return out;
    } catch (const std::exception& e) {
        ZALog(QStringLiteral("%1 error: %2").arg(QStringLiteral("ZAAutoTrackUtils"), QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

void ZAAutoTrackUtils::addViewPathProperties(QVariantMap& properties, const QWidget* view, const QWidget* viewController)
{
    CorvantisAnalyticsSDK* sdk = CorvantisAnalyticsSDK::sharedInstance();
    // The path is added only when the heat map is on and the SDK accepts the page, which may be
    // null when the click had no page.
    if (!view || !sdk || !sdk->isHeatMapEnabled() || !sdk->isHeatMapViewController(viewController))
        return;
    properties.insert(QStringLiteral("$element_selector"), viewPath(view));
}

// Steps are collected from the view upward and then reversed, so the path reads from the outermost
// page down. Example: a page of class Page holding two keyless QPushButton siblings gives
// 'Page/QPushButton[1]' for the second button.
QString ZAAutoTrackUtils::viewPath(const QWidget* view)
{
    QStringList elements;
    find_view_responder(view, elements);
    find_responder(view ? view->parentWidget() : nullptr, elements);
    std::reverse(elements.begin(), elements.end());
    return elements.join(QLatin1Char('/'));
}

void ZAAutoTrackUtils::find_view_responder(const QWidget* view, QStringList& viewPathArray)
{
    if (!view)
        return;
    QStringList variables;
    // Keys appear inside the brackets in this order, text, image, variable name, then view id,
    // joined with ' AND ', as in "QPushButton[(jjf_varE='…' AND jjf_varA='…')]".
    const std::pair<const char*, QString> values[] = {
        {"jjf_varE", ZAViewAttributes::jjf_varE(view)},
        {"jjf_varC", ZAViewAttributes::jjf_varC(view)},
        {"jjf_varB", ZAViewAttributes::jjf_varB(view)},
        {"jjf_varA", ZAViewAttributes::jjf_varA(view)},
    };
    for (const auto& [name, value] : values)
        if (!value.isNull())
            variables.append(QStringLiteral("%1='%2'").arg(QLatin1String(name), value));
    if (!variables.isEmpty()) {
        viewPathArray.append(QStringLiteral("%1[(%2)]").arg(ZAAutoTrack::className(view),
                                                            variables.join(QStringLiteral(" AND "))));
        return;
    }
    // With no key at all, the view falls back to its class and same-class sibling index, which
    // changes when siblings are added or reordered.
    viewPathArray.append(indexedElement(view, sameClassSiblings(view)));
}

void ZAAutoTrackUtils::find_responder(const QObject* responder, QStringList& viewPathArray)
{
    using namespace ZAAutoTrack;
    // Each plain widget up to the first page or window adds a step. The index appears only when
    // the parent has more than one child widget and at least two of them share the class.
    const QWidget* r = qobject_cast<const QWidget*>(responder);
    while (r && !isViewController(r) && !r->isWindow()) {
        const QWidget* parent = r->parentWidget();
        if (childWidgets(parent).size() > 1)
            viewPathArray.append(indexedElement(r, sameClassSiblings(r)));
        else
            viewPathArray.append(className(r));
        r = parent;
    }
    // A chain that ends at a window which is not a page adds no page steps.
    if (!r || !isViewController(r))
        return;
    const QWidget* current = r;
    // Each page is indexed among the same-class pages directly nested in its parent page, then the
    // walk moves up to that parent; the outermost page is added by class name alone.
    while (const QWidget* parent = parentViewController(current)) {
        QList<QWidget*> siblings = childViewControllers(parent);
        const QString name = className(current);
        siblings.removeIf([&](QWidget* w) { return className(w) != name; });
        viewPathArray.append(indexedElement(current, siblings));
        current = parent;
    }
    viewPathArray.append(className(current));
}
