/*
 * Runs the account deletion request in two stages inside one root view. The first stage lists four
 * points in the content area above an agreement row and a Next button. Next needs the tick, clears
 * it and swaps the content for the confirmation text with Cancel and Confirm buttons. Cancel
 * brings the first stage back, and Confirm needs a fresh tick before it closes this window and
 * opens the verification window. Each refusal shakes the agreement row, and setupWindow rebuilds
 * everything, so every show starts at the first stage with the box unticked.
 */
#include "account/VLDelAccountPopBox.h"

#include "account/AccountSupport.h"
#include "account/VLDelServerPopBox.h"
#include "account/VLDelVerifyPopBox.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"

#include <QPropertyAnimation>

namespace {

// The wrapped, top-left, 65% white text style that both stages use for body copy.
VLCustomLabel* bodyLabel(QWidget* parent, const QString& text)
{
    auto* label = new VLCustomLabel(parent);
    label->setText(text);
    label->setFont(ui::systemFont(14));
    label->setTextColor(ui::rgb(255, 255, 255, 0.65));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->show();
    return label;
}

}  // namespace

// Shows first, then rebuilds. A reopened window never keeps the confirmation stage or a tick from
// its last use.
void VLDelAccountPopBox::showWindow()
{
    show();
    setupWindow();
}

// The button is parented to the current root view, so m_bgView must already be built.
VLCustomButton* VLDelAccountPopBox::filledButton(const QString& title)
{
    auto* button = new VLCustomButton(m_bgView);
    button->setTitle(title);
    button->setTitleFont(ui::font(QStringLiteral("PingFangSC-Medium"), 16));
    button->setTextColor(ui::rgb(11, 12, 16));
    button->setBackgroundColor(ui::palette::primary());
    button->setCornerRadius(4);
    button->show();
    return button;
}

void VLDelAccountPopBox::setupWindow()
{
    // Every member is reset before the new root is made, so none still names a widget from the
    // previous build.
    ui::LayerView* old = m_bgView;
    m_bgView = nullptr;
    m_contentView = m_checkView = nullptr;
    m_checkBtn = m_agreementBtn = m_nextBtn = m_cancelBtn = m_sureBtn = nullptr;
    m_checkImageView = nullptr;
    m_bgView = account::freshRootView(window(), old, QSize(400, 609));
    setTitle(QStringLiteral("申请账号删除"));

    auto* content = new QWidget(m_bgView);
    content->setObjectName(QStringLiteral("contentView"));
    // The content area is the top 443 points of the root. The agreement row and the buttons sit in
    // the space below it.
    ui::pin(content, [](const QRect& r) { return QRect(0, 0, r.width(), 443); });
    content->show();
    m_contentView = content;
    loadFirstTip();

    // Agreement row, its bottom 110 points above the root view's bottom.
    auto* row = new QWidget(m_bgView);
    row->setObjectName(QStringLiteral("checkView"));
    // With a 400 by 609 root, the row starts at y = 609 - 126 = 483 and is 240 wide. The link
    // starts right after the measured width of the leading text.
    ui::pin(row, [](const QRect& r) { return QRect(80, r.height() - 110 - 16, r.width() - 160, 16); });
    auto* tick = new VLCustomButton(row);
    tick->setObjectName(QStringLiteral("checkBtn"));
    tick->setGeometry(0, 0, 16, 16);
    auto* tickImage = new ui::ImageView(tick);
    tickImage->setGeometry(0, 0, 16, 16);
    m_checkImageView = tickImage;
    connect(tick, &VLCustomButton::clicked, this, [this] { selectCheckAction(); });
    auto* agree = new VLCustomLabel(row);
    agree->setText(QStringLiteral("我已阅读并同意"));
    agree->setFont(ui::systemFont(13));
    agree->setTextColor(ui::rgb(255, 255, 255, 0.65));
    const int agreeWidth = agree->sizeHint().width();
    agree->setGeometry(20, 0, agreeWidth, 16);
    auto* link = new VLCustomButton(row);
    link->setObjectName(QStringLiteral("agreementBtn"));
    link->setTitle(QStringLiteral("《Velmo账号删除协议》"));
    link->setTitleFont(ui::systemFont(13));
    link->setTextColor(ui::palette::primary());
    link->setGeometry(20 + agreeWidth, 0, 130, 16);
    connect(link, &VLCustomButton::clicked, this, [this] { openAgreementAction(); });
    row->show();
    m_checkView = row;
    m_checkBtn = tick;
    m_agreementBtn = link;
    // This runs after m_checkImageView is set, so the unticked image is drawn as well as recorded.
    setCheck(false);

    auto* next = filledButton(QStringLiteral("下一步"));
    next->setObjectName(QStringLiteral("nextBtn"));
    // With a 400-wide root, x = (400 - 300) / 2 = 50 and y = 609 - 110 + 30 = 529, which is 30
    // below the agreement row's bottom.
    ui::pin(next, [](const QRect& r) { return QRect((r.width() - 300) / 2, r.height() - 110 + 30, 300, 40); });
    connect(next, &VLCustomButton::clicked, this, [this] { nextAction(); });
    m_nextBtn = next;
}

void VLDelAccountPopBox::loadFirstTip()
{
    if (!m_contentView)
        return;
    // Clearing the direct children first keeps repeated calls, such as from Cancel, from stacking
    // a second set of points.
    qDeleteAll(m_contentView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    const QStringList lines{QStringLiteral("您仅可以删除您本人申请的账号"), QStringLiteral("删除后该账户的全部权益将被清除"),
                            QStringLiteral("删除后账号下的所有数据、记录等将无法访问和找回"),
                            QStringLiteral("账号一旦删除完成，将无法恢复")};
    int top = 98;
    for (const QString& line : lines) {
        auto* label = bodyLabel(m_contentView, line);
        // If the label reports no positive height for 266 points, 20 is used. Each point then
        // advances top by its height plus 16, and the 4-point dot is centred on the label: a
        // 20-high label at top 98 puts the dot at y 106.
        const int height = label->heightForWidth(266) > 0 ? label->heightForWidth(266) : 20;
        label->setGeometry(77, top, 266, height);
        auto* dot = new ui::ImageView(m_contentView);
        dot->setImage(QStringLiteral("green_dian_icon"));
        dot->setGeometry(60, top + height / 2 - 2, 4, 4);
        dot->show();
        top += height + 16;
    }
}

void VLDelAccountPopBox::loadNextSureDelView()
{
    // The confirmation stage reuses the same content area. The agreement row stays visible because
    // it lives on the root view, not in the content.
    qDeleteAll(m_contentView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    m_nextBtn->hide();
    setTitle(QStringLiteral("确认删除提醒"));
    const QStringList paragraphs{
        QStringLiteral("确认账号删除后该帐号将自动删除。请认真阅读以下提醒: "),
        QStringLiteral("为防止误操作，请再次确认是否删除帐号并确认删除后的影响。"),
        QStringLiteral("删除帐号为不可恢复的操作，建议在最终确定删除前自行备份本帐号相关的所有信息，并请再次确认与帐号相关的所有服务均已进行妥善处理。删除帐号后将无法再使用本帐号或找回本帐号的任何内容或信息。"),
        QStringLiteral("删除成功后，您将放弃账户信息、会员权益。交易信息将作废及删除。"),
        QStringLiteral("Velmo账户删除将导致本公司终止为您提供服务，本协议约定的双方的权利义务终止。")};
    auto* notice = bodyLabel(m_contentView, paragraphs.join(QStringLiteral("\n\n")));
    notice->setObjectName(QStringLiteral("noticeLabel"));
    // One label holds all paragraphs, separated by blank lines, and fills the content from y 40
    // down to its 443 bottom.
    notice->setGeometry(43, 40, 315, 443 - 40);

    auto* cancel = filledButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("cancelBtn"));
    // On a 609-high root, Cancel spans x 59 to 192 at y 529. Confirm starts 21 further on at x 213
    // and is 128 wide.
    ui::pin(cancel, [](const QRect& r) { return QRect(59, r.height() - 110 + 30, 133, 40); });
    connect(cancel, &VLCustomButton::clicked, this, [this] { cancelAction(); });
    auto* sure = new VLCustomButton(m_bgView);
    sure->setObjectName(QStringLiteral("sureBtn"));
    sure->setTitle(QStringLiteral("确认删除"));
    sure->setTitleFont(ui::font(QStringLiteral("PingFangSC-Medium"), 16));
    sure->setTextColor(ui::palette::primary());
    sure->setBorder(0.5, ui::palette::primary());
    sure->setCornerRadius(4);
    ui::pin(sure, [](const QRect& r) { return QRect(59 + 133 + 21, r.height() - 110 + 30, 128, 40); });
    connect(sure, &VLCustomButton::clicked, this, [this] { sureAction(); });
    sure->show();
    m_cancelBtn = cancel;
    m_sureBtn = sure;
}

void VLDelAccountPopBox::setCheck(bool on)
{
    // Keeps the flag, the image name and the shown image in step. The view is skipped when it does
    // not exist yet.
    m_isCheck = on;
    m_checkImage = on ? QStringLiteral("checked") : QStringLiteral("check");
    if (m_checkImageView)
        m_checkImageView->setImage(m_checkImage);
}

void VLDelAccountPopBox::selectCheckAction() { setCheck(!m_isCheck); }

void VLDelAccountPopBox::openAgreementAction() { VLDelServerPopBox::shareInstance().showWindow(); }

void VLDelAccountPopBox::nextAction()
{
    // When the tick is accepted it is cleared, so the confirmation stage asks for a second,
    // deliberate tick before sureAction goes on.
    if (!m_isCheck) {
        shakeView(m_checkView);
        return;
    }
    setCheck(false);
    loadNextSureDelView();
}

void VLDelAccountPopBox::cancelAction()
{
    // Cancel restores the first stage's title, points and Next button. The tick stays as it was
    // left.
    setTitle(QStringLiteral("申请账号删除"));
    loadFirstTip();
    if (m_nextBtn)
        m_nextBtn->show();
    // The buttons may be the sender of this very click.
    for (VLCustomButton* button : {m_cancelBtn.data(), m_sureBtn.data()})
        if (button) {
            button->hide();
            button->deleteLater();
        }
    m_cancelBtn = m_sureBtn = nullptr;
}

void VLDelAccountPopBox::sureAction()
{
    if (!m_isCheck) {
        shakeView(m_checkView);
        return;
    }
    // This window closes before the verification window opens, so only one of them is up at a
    // time.
    close();
    VLDelVerifyPopBox::shareInstance().showWindow();
}

void VLDelAccountPopBox::shakeView(QWidget* view)
{
    if (!view)
        return;
    // Counts only refusals that had a row to shake.
    ++m_shakes;
    // Five swings of 0.15 s there and back; the view ends where it started.
    const QPoint at = view->pos();
    auto* shake = new QPropertyAnimation(view, "pos", view);
    shake->setObjectName(QStringLiteral("shake"));
    // Each loop lasts 300 ms: the view is 10 left at 75 ms, 10 right at 225 ms and back at 300 ms.
    // Five loops take 1.5 s. The animation is a child of the view and deletes itself when it
    // stops.
    shake->setDuration(150 * 2);
    shake->setKeyValueAt(0, at);
    shake->setKeyValueAt(0.25, at - QPoint(10, 0));
    shake->setKeyValueAt(0.75, at + QPoint(10, 0));
    shake->setKeyValueAt(1, at);
    shake->setLoopCount(5);
    shake->start(QAbstractAnimation::DeleteWhenStopped);
}
