/*
 * Shows a full-page tip made of an icon, one line of text and a retry button, laid out at fixed
 * offsets around the view's horizontal centre. setType picks the icon and text and reports the
 * text through UiHooks. A click on retry puts the button into its loading look, then runRetry
 * either calls the stored retry callback at once or first runs a tourist login, and endRetry gives
 * the button back. The tip starts hidden, and showing it raises it above its siblings.
 */
#include "ui/CCNetTipView.h"

#include "ui/UiHooks.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>

namespace {
const QString kRetryTitle = QStringLiteral("重试");
QColor retryColor() { return ui::palette::green(); }
QColor retryingColor() { return ui::rgb(42, 75, 68); }
}  // namespace

CCNetTipView::CCNetTipView(QWidget* parent) : ui::LayerView(parent)
{
    setBackgroundColor(ui::palette::background());

    m_netTipIV = new ui::ImageView(this);
    m_netTipLb = new VLCustomLabel(this);
    m_netTipLb->setFont(ui::regularFont(13));
    m_netTipLb->setTextColor(ui::white(0.65));
    m_netTipLb->setAlignment(Qt::AlignCenter);
    // The button's top depends on the label's height, so any change in the label's content has to
    // move the button too.
    connect(m_netTipLb, &VLCustomLabel::contentSizeChanged, this, &CCNetTipView::layoutParts);

    m_netTipBtn = new VLCustomButton(this);
    m_netTipBtn->setBackgroundColor(retryColor());
    m_netTipBtn->setCornerRadius(4);
    m_netTipBtn->setTextColor(Qt::white);
    m_netTipBtn->setTitleFont(ui::regularFont(14));
    m_netTipBtn->setTitle(kRetryTitle);
    connect(m_netTipBtn, &VLCustomButton::clicked, this, &CCNetTipView::retryBtnClick);

    layoutParts();
    // Goes through the overridden setVisible, so the button title is reset even on the first hide.
    setVisible(false);
}

void CCNetTipView::layoutParts()
{
    // With a width of 400, cx is 200: the image spans x 100–300 and y 104–244, and the text starts
    // at y 274. With a label height of 18, the button sits at x 161, y 307.
    const int cx = width() / 2;
    m_netTipIV->setGeometry(cx - 100, 104, 200, 140);
    const int textTop = 104 + 140 + 30;
    const int textHeight = m_netTipLb->sizeHint().height();
    m_netTipLb->setGeometry(cx - 100, textTop, 200, textHeight);
    m_netTipBtn->setGeometry(cx - 39, textTop + textHeight + 15, 78, 28);
}

void CCNetTipView::resizeEvent(QResizeEvent* event)
{
    ui::LayerView::resizeEvent(event);
    layoutParts();
}

void CCNetTipView::setType(unsigned type)
{
    m_type = type;
    QString text;
    // Any other type is stored in m_type but returns early, so the previous icon and text stay and
    // nothing is reported.
    if (type == 1) {
        m_netTipIV->setImage(QStringLiteral("NetworkAnomaly"));
        text = QStringLiteral("无网络");
    } else if (type == 2) {
        m_netTipIV->setImage(QStringLiteral("ServerError"));
        text = QStringLiteral("服务器异常");
    } else {
        return;
    }
    m_netTipLb->setText(text);
    ui::UiHooks::shared().recordClientServerWithMsg(text);
}

void CCNetTipView::setVisible(bool visible)
{
    if (!visible) {
        // Skipped while the button has not been created yet.
        if (m_netTipBtn)
            m_netTipBtn->setTitle(kRetryTitle);
        ui::LayerView::setVisible(false);
        return;
    }
    // Raised before it is shown, so the tip covers sibling page content instead of appearing
    // behind it.
    raise();
    ui::LayerView::setVisible(true);
}

void CCNetTipView::retryBtnClick()
{
    m_netTipBtn->setIsDisable(false);
    m_netTipBtn->showLoadingWhite(true);
    m_netTipBtn->setBackgroundColor(retryingColor());
    runRetry();
}

void CCNetTipView::runRetry()
{
    // With no retry callback set, there is nothing to run.
    if (!m_retryCom) {
        // Nothing will ever end this retry: give the button back at once.
        endRetry();
        return;
    }
    const ui::UiHooks& hooks = ui::UiHooks::shared();
    // The user counts as signed in when no isLogin hook is installed. Tourist login runs only when
    // the type is not 2, the user is not signed in and a doTouristLogin hook exists.
    const bool signedIn = !hooks.isLogin || hooks.isLogin();
    if (m_type == 2 || signedIn || !hooks.doTouristLogin) {
        // endRetry is not called on this path, so the button stays in its loading look until
        // something calls endRetry.
        m_retryCom();
        return;
    }
    // The login answers later, so the callback checks through a QPointer whether the tip still
    // exists before touching it.
    QPointer<CCNetTipView> self(this);
    hooks.doTouristLogin([self](bool success, int status, const QString&) {
        if (!self)
            return;
        // A status of 1 or more reruns the stored retry, which then owns the button's state. Below
        // 1, a successful login shows the server-error tip (2) and a failed one the no-network tip
        // (1), and the button is given back.
        if (status >= 1) {
            if (self->m_retryCom)
                self->m_retryCom();
            return;
        }
        self->setType(success ? 2 : 1);
        self->endRetry();
    });
}

void CCNetTipView::endRetry()
{
    m_netTipBtn->dismissLoading();
    m_netTipBtn->setTitle(kRetryTitle);
    m_netTipBtn->setIsDisable(true);
    m_netTipBtn->setBackgroundColor(retryColor());
}
