#include "ui/VLMaskPrompt.h"

#include "ui/UiStyle.h"

VLMaskPrompt::VLMaskPrompt(QWidget* baseWindow) : VLMaskView(baseWindow), m_baseWindow(baseWindow) {}

void VLMaskPrompt::show()
{
    if (!m_baseWindow) {
        deleteLater();
        return;
    }
    if (parentWidget() != m_baseWindow)
        setParent(m_baseWindow);
    ui::pin(this, [](const QRect& r) { return QRect(0, 0, r.width(), kMaskHeight); });
    QWidget::show();
    raise();
}

void VLMaskPrompt::disMiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    hide();
    // Handlers run after this returns to them; the object goes once control is back in the loop.
    deleteLater();
}

void VLMaskPrompt::leftBtnClick()
{
    if (m_dismissed)
        return;
    disMiss();
    if (m_leftHandle)
        m_leftHandle();
}

void VLMaskPrompt::rightBtnClick()
{
    if (m_dismissed)
        return;
    disMiss();
    if (m_rightHandle)
        m_rightHandle();
}
