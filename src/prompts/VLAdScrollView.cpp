/*
 * Builds the marquee of one ad content and, in the strip's parent, a clear click view that routes
 * the content's link when it is clicked. loadAdView has to run after the strip is placed and
 * sized, because both children take their frames from it then. removeClick and addClick detach and
 * re-attach only the recogniser; the click view stays where it is.
 */
#include "prompts/VLAdScrollView.h"

#include "connection/ConnectionHooks.h"
#include "core/model/WIADPosition.h"
#include "prompts/VLAdViewModel.h"
#include "ui/ClickGesture.h"
#include "ui/MPScrollingTextField.h"
#include "ui/UiStyle.h"

#include <QMouseEvent>

namespace {

// Clear, and takes presses so that the recogniser sees the release.
class ClickView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

VLAdScrollView::VLAdScrollView(const std::shared_ptr<WIADContent>& content,
                               const std::shared_ptr<WIADPosition>& position, QWidget* parent)
    : ui::LayerView(parent), m_adContent(content), m_adPosition(position)
{
    setBackgroundColor(ui::rgb(13, 40, 46));
}

void VLAdScrollView::loadAdView()
{
    if (!m_textField) {
        // Built once, from the strip's size at this moment.
        m_textField = VLAdViewModel::initScrollTextWithAdContent(m_adContent, m_adPosition, QSizeF(size()));
        m_textField->setParent(this);
        m_textField->show();
    }
    if (m_clickView)
        return;
    // It keeps the strip's frame of now and does not follow later moves.
    QWidget* host = parentWidget() ? parentWidget() : this;
    m_clickView = new ClickView(host);
    m_clickView->setObjectName(QStringLiteral("adClickView"));
    m_clickView->setGeometry(host == this ? rect() : geometry());
    m_clickView->show();
    m_clickView->raise();
    addClick();
}

// Deleting through the guard also clears it, so addClick can attach a new recogniser; with none
// attached it deletes null and does nothing.
void VLAdScrollView::removeClick() { delete m_adClick.data(); }

void VLAdScrollView::addClick()
{
    if (!m_clickView || m_adClick)
        return;
    // The guard makes a click that arrives after the strip is gone do nothing.
    QPointer<VLAdScrollView> self(this);
    m_adClick = new ui::ClickGesture(m_clickView, [self] {
        if (self)
            self->adClickAction();
    });
}

void VLAdScrollView::adClickAction()
{
    if (!m_adContent)
        return;
    // A position id that is not a number is sent as 0.
    ConnectionHooks::shared().skipInAppWithUrlNamePosition(m_adContent->url, m_adContent->name,
                                                           m_adContent->positionId.toInt());
}
