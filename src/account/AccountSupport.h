#pragma once
// What the account windows share: the localised texts, the gradient root view under the title
// bar, the remembered sign-in values and the calling code as sent.
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class QObject;
class QPoint;
class QWidget;
class VLInputView;
class VLAreaCodeOutsideClick;
class VLSelectAreaCodeView;
namespace ui {
class LayerView;
}

namespace account {

QString localized(const QString& key);

// Replaces the window's root view: the old one goes with everything on it, the new one is
// size wide and high at the window's top left, under the title bar, with the dialogs' gradient.
ui::LayerView* freshRootView(QWidget* window, ui::LayerView* old, QSize size);
void applyGradient(ui::LayerView* view);

// One remembered sign-in value, kept in memory and in the cache.
void setMemoryLoginDicWithKey(const QString& key, const QVariant& value);

// "+852" -> "852".
inline QString plainCode(QString code) { return code.remove(QLatin1Char('+')); }

// The calling-code picker an account window lays over its form, one at a time: a pick, a second
// click on the code or a press anywhere in the root view outside it closes it.
class AreaCodePicker {
public:
    // Opens the picker on root for form, or closes the one that is open.
    void toggle(ui::LayerView* root, VLInputView* form);
    // A press at p (root's coordinates) outside the picker closes it; its edge counts as inside.
    void closeIfOutside(const QPoint& p);
    void clear();
    VLSelectAreaCodeView* view() const;

private:
    QPointer<VLSelectAreaCodeView> m_view;
    QPointer<VLAreaCodeOutsideClick> m_click;
};

// Lays the behaviour verification over root. A non-empty answer goes to send while owner lives;
// closing it without one gives the form's get-code label back (addAction(isEmail)).
void openVerifyOverlay(QWidget* root, QObject* owner, VLInputView* form, bool isEmail,
                       std::function<void(const QString& validate)> send);

// Asks for a code for account with the verification's answer, the loading toast over host
// meanwhile; the form starts its countdown, or shows the refusal and takes taps again.
void requestVerifyCode(QWidget* host, VLInputView* form, const QString& account, qint32 accountType,
                       const QString& operation, const QString& validate);

// An account window's message: in the form's error line (which records it) and recorded once more.
void recordAlert(const QString& msg);

}  // namespace account
