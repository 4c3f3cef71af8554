#pragma once
// The state icon at the right of a line row: a spinner while the line's signal level is not
// known yet, then one of four signal images.
#include <QPointer>
#include <QWidget>

#include "lines/VLSpinnerView.h"
#include "ui/LayerView.h"

class VLChooseLineActiveView : public QWidget {
    Q_OBJECT
public:
    explicit VLChooseLineActiveView(QWidget* parent = nullptr);

    VLSpinnerView* activeView() const { return m_activeView; }
    ui::ImageView* signalIV() const { return m_signalIV; }
    // 0: the spinner, running; 1 to 3: that signal level; 4: no signal; 5 and more: an empty
    // image. The type itself is not kept.
    void setType(quint64 type);
    quint64 type() const { return 0; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUI();

    QPointer<VLSpinnerView> m_activeView;
    QPointer<ui::ImageView> m_signalIV;
};
