/*
 * Shows a line row's state either as a white running spinner or as a signal image filling the
 * widget. setType switches between the two, and resizeEvent keeps the 20-point spinner centred and
 * the image covering the whole widget.
 */
#include "lines/VLChooseLineActiveView.h"

#include "lines/VLSpinnerView.h"
#include "ui/LayerView.h"

namespace {
constexpr int kSpinnerSide = 20;
}

VLChooseLineActiveView::VLChooseLineActiveView(QWidget* parent) : QWidget(parent) { setUI(); }

void VLChooseLineActiveView::setUI()
{
    m_activeView = new VLSpinnerView(this);
    m_activeView->setColor(Qt::white);
    m_signalIV = new ui::ImageView(this);
    m_signalIV->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_signalIV->hide();
    resize(16, 16);
}

void VLChooseLineActiveView::setType(quint64 type)
{
    if (type == 0) {
        m_activeView->startAnimation();
        m_activeView->show();
        m_signalIV->hide();
        return;
    }
    m_activeView->stopAnimation();
    m_activeView->hide();
    m_signalIV->show();
    switch (type) {
    case 1:
    case 2:
    case 3:
        // Types 1 to 3 pick the image whose name ends in that digit; type 2 gives
        // line_icon_signal_2.
        m_signalIV->setImage(QStringLiteral("line_icon_signal_%1").arg(type));
        break;
    case 4:
        m_signalIV->setImage(QStringLiteral("line_icon_signal_0"));
        break;
    default:
        m_signalIV->setImage(QString());
        break;
    }
}

void VLChooseLineActiveView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // At the default 16 by 16 size the 20-point spinner starts at -2, so it overflows each side by
    // 2.
    m_activeView->setGeometry((width() - kSpinnerSide) / 2, (height() - kSpinnerSide) / 2, kSpinnerSide, kSpinnerSide);
    m_signalIV->setGeometry(rect());
}
