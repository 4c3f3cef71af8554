#pragma once
// Base of every pop-up box shown as a window of its own: one long-lived instance per box class,
// a window built once on first use, a 40-point title bar with the close, minimise and zoom
// buttons, a dark background and a centred title.
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class VLCustomLabel;
namespace ui {
class LayerView;
}

class VLBaseWindow : public QObject {
    Q_OBJECT
public:
    // Each box class declares its own shareInstance built on sharedBox<Class>().
    static VLBaseWindow& shareInstance();

    // The window, built (and windowDidLoad run) on first use.
    QWidget* window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    // The class's name, which also names its window.
    QString windowNibName() const { return m_windowNibName; }

    QWidget* navBarView() const { return m_navBarView; }
    void setNavBarView(QWidget* view) { m_navBarView = view; }
    VLCustomLabel* titleLabel() const { return m_titleLabel; }
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    // Brings the window to the front without making it the active window, centred on the screen.
    void show();
    void close();

    static constexpr int kTitleBarHeight = 40;

protected:
    explicit VLBaseWindow(const QString& windowNibName);
    ~VLBaseWindow() override;

    // Builds the frame; subclasses call the base first and then build their content, typically
    // on the window's content view.
    virtual void windowDidLoad();
    // Builds the navigation bar and answers it; a subclass may supply a bar of its own.
    virtual QWidget* setNavBarView();
    // The window's size before the subclass lays out its content.
    virtual QSize windowSize() const;
    // Runs once for every close of the shown window, whatever closed it (the title bar, close(),
    // the window manager); the window is still on screen.
    virtual void windowWillClose() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

    // One instance per class for the life of the process, never released.
    template <class T>
    static T& sharedBox()
    {
        static T* instance = new T();
        return *instance;
    }

private:
    QString m_windowNibName;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_navBarView;
    QPointer<VLCustomLabel> m_titleLabel;
    QString m_title;
    bool m_loading = false;
};
