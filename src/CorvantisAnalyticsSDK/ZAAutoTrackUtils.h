#pragma once
// What automatic tracking reads from a widget tree: attributes the application attaches to views
// (dynamic properties; image names as image text), the content of controls, view paths built
// from class names and sibling indexes, and the salted fingerprint variables of a view.
//
// Roles. Qt has no controllers of its own, so a widget says what it stands for:
// - a page (view controller): property "corvantisAnalyticsControllerKind" = "viewController", or
//   "splitViewController" / "pageController" for pages that hold other pages side by side or in
//   turn. A page's parent page is the nearest page among its ancestors;
// - a window controller: a top-level window (Qt::Window or Qt::Dialog) without another kind, or
//   any widget of kind "windowController"; its content page is the page in its property
//   "contentViewController", else its central widget when that is a page;
// - a control: Qt's own buttons (QAbstractButton), tab bars (QTabBar), spin boxes, sliders,
//   line edits and combo boxes, or a widget whose property "corvantisAnalyticsElementType" names
//   the control ("NSButton", "NSSegmentedControl", "NSStepper", "NSSlider", "NSControl"). Such a
//   button's title is its property "title"; such a segmented control's selection is its
//   property "selectIndex" (-1 for none) and its labels its property "titleArray".
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class QObject;
class QWidget;

namespace ZAAutoTrack {

enum class ControllerKind { None, ViewController, SplitViewController, PageController, WindowController };

// The role of a widget (see above).
ControllerKind controllerKind(const QWidget* widget);
void setControllerKind(QWidget* widget, ControllerKind kind);
bool isViewController(const QWidget* widget);  // any page kind
// The nearest page among the widget's ancestors; none at the top.
QWidget* parentViewController(const QWidget* page);
// The pages whose parent page is this one, in tree order.
QList<QWidget*> childViewControllers(const QWidget* page);
// A window controller's content page; none when it has none.
QWidget* contentViewController(const QWidget* window);
QString className(const QObject* object);

// "NSButton", "NSSegmentedControl", ... for a control; an empty text for any other view.
QString elementType(const QWidget* view);

}  // namespace ZAAutoTrack

// Attributes attached to a view; all default to absent or false.
struct ZAViewAttributes {
    static QString corvantisAnalyticsViewID(const QObject* view);
    static void setCorvantisAnalyticsViewID(QObject* view, const QString& viewID);
    static bool corvantisAnalyticsIgnoreView(const QObject* view);
    static void setCorvantisAnalyticsIgnoreView(QObject* view, bool ignore);
    static bool corvantisAnalyticsAutoTrackAfterSendAction(const QObject* view);
    static void setCorvantisAnalyticsAutoTrackAfterSendAction(QObject* view, bool after);
    static QVariantMap corvantisAnalyticsViewProperties(const QObject* view);
    static void setCorvantisAnalyticsViewProperties(QObject* view, const QVariantMap& properties);
    // Not owned: none once the delegate is gone.
    static QObject* corvantisAnalyticsDelegate(const QObject* view);
    static void setCorvantisAnalyticsDelegate(QObject* view, QObject* delegate);
    // The page the view belongs to for its events; none when there is none.
    static QWidget* corvantisAnalyticsViewController(const QWidget* view);

    // The second identifier: it feeds the fingerprint only.
    static void setCorvantisAnalyticsViewId(QObject* view, const QString& viewId);
    static QString autotrack_viewId(const QObject* view);

    // The name an image carries for element content.
    static QString corvantisAnalyticsImageName(const QImage& image);
    static void setCorvantisAnalyticsImageName(QImage& image, const QString& name);

    // A button's title, a label's or line edit's text, a text editor's text; none for other views.
    static std::optional<QString> za_elementContent(const QWidget* view);

    // Fingerprint variables: salted hashes, a null text when their source is absent.
    static QString jjf_varA(const QWidget* view);
    static QString jjf_varB(const QWidget* view);
    static QString jjf_varC(const QWidget* view);
    static QString jjf_varE(const QWidget* view);
    static int jjf_fingerprintVersion() { return 1; }
    static QStringList jjf_varSetD() { return {}; }

    // Sources of the variables B, C and E before hashing.
    static QString controllerVariable(const QWidget* view);
    static QString imageFingerprint(const QWidget* view);
    static QString viewText(const QWidget* view);
    // The 44-character fingerprint of an image: 8 x 8 pixels, four bits each.
    static QString fingerprintOfImage(const QImage& image);
};

// SHA-256 of the text's UTF-8 bytes followed by the library's salt: the first 20 bytes in
// lowercase hexadecimal. Null for a null text.
QString ZASaltedHashHex(const QString& string);

class ZAAutoTrackUtils {
public:
    // The texts of the visible subviews joined, each followed by "-"; none when the walk fails.
    static std::optional<QString> contentFromView(const QWidget* view);
    // Adds "$element_selector" when the heat map applies to the controller.
    static void addViewPathProperties(QVariantMap& properties, const QWidget* view, const QWidget* viewController);
    static void find_view_responder(const QWidget* view, QStringList& viewPathArray);
    static void find_responder(const QObject* responder, QStringList& viewPathArray);
    // The path itself: the elements from the top down, joined with "/".
    static QString viewPath(const QWidget* view);
};
