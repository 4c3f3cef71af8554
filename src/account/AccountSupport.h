#pragma once
// What the account windows share: the localised texts, the gradient root view under the title
// bar, the remembered sign-in values and the calling code as sent.
#include <QString>
#include <QVariant>

class QWidget;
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

// An account window's message: in the form's error line (which records it) and recorded once more.
void recordAlert(const QString& msg);

}  // namespace account
