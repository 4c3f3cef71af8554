/*
 * Shows a centred panel where the user types another account and gives that account the coupon set
 * with setInfo. The constructor fills in a default window, user model and give operation, then
 * builds the widgets. show reparents the box over the base window and disMiss tears it down.
 * Typing is filtered as it happens, and the confirm button runs doSendCard, which checks the text
 * against the signed-in user before calling the give operation. Its completion either broadcasts
 * the coupon and closes the box or shows the returned message.
 */
#include "store/coupons/VLGivePopBox.h"

#include "analytics/AnalyticsViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/User.h"
#include "core/util/CCLanguageManager.h"
#include "platform/NotificationCenter.h"
#include "ui/UiStyle.h"

#include <QApplication>
#include <QPainter>

const QString VLGivePopBox::kGiveCardNotification = QStringLiteral("GiveCardNotification");

namespace {

constexpr int kPanelWidth = 388;
constexpr int kPanelHeight = 269;

// Returns the first entry of QApplication::topLevelWidgets that is a visible window, or null when
// there is none, in which case show later does nothing.
QWidget* firstWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isWindow() && top->isVisible())
            return top;
    return nullptr;
}

// The integer a C reader takes from the text: leading white space, a sign, leading digits; 0
// when there are none; 32 bits.
qint32 leadingInteger(const QString& text)
{
    // Example: "  -12ab" skips two spaces, reads the minus and the digits 1 and 2, and returns
    // -12; "ab" returns 0.
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    qint64 value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        value = std::min<qint64>(value * 10 + (text[i].unicode() - '0'), qint64(1) << 32);
    return qint32(quint32(negative ? -value : value));
}

}  // namespace

VLGivePopBox::VLGivePopBox(QWidget* baseWindow, UserViewModel* userVM, GiveOperation give)
    : m_baseWindow(baseWindow ? baseWindow : firstWindow())
    , m_userVM(userVM ? userVM : &UserViewModel::sharedBaseViewModel())
    , m_give(std::move(give))
{
    // Without an injected operation, gives go through the shared CardViewModel.
    if (!m_give)
        m_give = [](qint32 cardId, const QString& account, CardViewModel::FieldsCompletion completion) {
            CardViewModel::sharedBaseViewModel().giveCardWithCardId(cardId, account, std::move(completion));
        };
    setUI();
}

void VLGivePopBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Paints the whole box with the mask colour, which dims the window content beneath the centred
    // panel.
    painter.fillRect(rect(), ui::palette::mask());
}

void VLGivePopBox::setUI()
{
    m_bgView = new ui::LayerView(this);
    m_bgView->setGradient(ui::palette::boxTop(), ui::palette::boxBottom(), QPointF(0.5, 1), QPointF(0.5, 0));
    m_bgView->setCornerRadius(16);
    m_bgView->setBorder(1, ui::palette::boxBorder());
    // Keeps the panel centred whenever the box resizes; with a box 800 wide the panel's left edge
    // is (800 - 388) / 2 = 206.
    ui::pin(m_bgView, [](const QRect& r) {
        return QRect((r.width() - kPanelWidth) / 2, (r.height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight);
    });

    auto* title = new VLCustomLabel(m_bgView);
    title->setText(QStringLiteral("赠送"));
    title->setFont(ui::semiboldFont(15));
    title->setTextColor(ui::white(0.95));
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(0, 24, kPanelWidth, 21);

    auto* explain = new VLCustomLabel(m_bgView);
    explain->setText(QStringLiteral("请输入对方Velmo号或已注册的邮箱号完成赠送，赠送不可撤回"));
    explain->setFont(ui::regularFont(14));
    explain->setTextColor(ui::white(0.65));
    explain->setWordWrap(true);
    explain->setGeometry(24, 24 + 21 + 24, 340, 60);

    // Rows stack downward inside the 269-high panel: title from 24 to 45, explanation from 69,
    // input from 129 to 177, error line at 187 and buttons from 209 to 249.
    const int inputTop = 24 + 21 + 24 + 60;
    auto* input = new ui::LayerView(m_bgView);
    input->setBackgroundColor(ui::white(0.1));
    input->setCornerRadius(4);
    input->setGeometry(24, inputTop, kPanelWidth - 48, 48);
    m_emailField = new QLineEdit(input);
    m_emailField->setFrame(false);
    m_emailField->setFont(ui::regularFont(13));
    m_emailField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_emailField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; }"));
    m_emailField->setPlaceholderText(QStringLiteral("请输入对方Velmo号或已注册的邮箱号"));
    QPalette pal = m_emailField->palette();
    pal.setColor(QPalette::PlaceholderText, ui::white(0.45));
    m_emailField->setPalette(pal);
    m_emailField->setGeometry(15, 7, kPanelWidth - 48 - 15, 25);
    // textEdited fires only for user edits, so the setText in controlTextDidChange does not
    // re-enter this handler.
    connect(m_emailField, &QLineEdit::textEdited, this, [this](const QString& text) { controlTextDidChange(text); });

    m_showErrorLabel = new VLCustomLabel(m_bgView);
    m_showErrorLabel->setFont(ui::regularFont(12));
    m_showErrorLabel->setTextColor(Qt::red);
    m_showErrorLabel->setWordWrap(true);
    m_showErrorLabel->setGeometry(24, inputTop + 48 + 10, 182, 17);

    const int buttonTop = inputTop + 48 + 32;
    m_cancelBtn = new VLCustomButton(m_bgView);
    m_cancelBtn->setGeometry(24, buttonTop, 164, 40);
    m_cancelBtn->setBackgroundColor(ui::palette::secondary());
    m_cancelBtn->setCornerRadius(8);
    m_cancelBtn->setTitle(CCLanguageManager::shareInstance().localizedStringForKey(QStringLiteral("No")));
    m_cancelBtn->setTitleFont(ui::semiboldFont(14));
    m_cancelBtn->setTextColor(ui::palette::buttonText());
    connect(m_cancelBtn, &VLCustomButton::clicked, this, [this] { leftBtnClick(); });

    m_sureGiveBtn = new VLCustomButton(m_bgView);
    m_sureGiveBtn->setGeometry(kPanelWidth - 24 - 164, buttonTop, 164, 40);
    m_sureGiveBtn->setBackgroundColor(ui::palette::primary());
    m_sureGiveBtn->setCornerRadius(8);
    m_sureGiveBtn->setTitle(QStringLiteral("确认赠送"));
    m_sureGiveBtn->setTitleFont(ui::semiboldFont(14));
    m_sureGiveBtn->setTextColor(ui::palette::buttonText());
    connect(m_sureGiveBtn, &VLCustomButton::clicked, this, [this] { doSendCard(); });
}

void VLGivePopBox::show()
{
    if (!m_baseWindow)
        return;
    setParent(m_baseWindow);
    // Once reparented to the base window, the box spans its full width and is kHeight tall from
    // the top. raise puts it above the window's other children.
    ui::pin(this, [](const QRect& r) { return QRect(0, 0, r.width(), kHeight); });
    QWidget::show();
    raise();
}

void VLGivePopBox::disMiss()
{
    if (m_bgView)
        m_bgView->hide();
    hide();
    setParent(nullptr);
    // Deletion is deferred so the button click that led here finishes before the widgets go away.
    deleteLater();
}

QString VLGivePopBox::filtered(const QString& text)
{
    QString out = text;
    // Only one trailing space is dropped. Example: "ab  " becomes "ab ", and "ab中c" is cut to
    // "ab".
    if (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t unit = out[i].unicode();
        if (unit >= 0x4E01 && unit <= 0x9FFE) {
            out.truncate(i);
            break;
        }
    }
    return out;
}

void VLGivePopBox::controlTextDidChange(const QString& text)
{
    const QString out = filtered(text);
    // The field is rewritten only when filtering changed something, so ordinary typing leaves the
    // text and cursor alone.
    if (out != text)
        m_emailField->setText(out);
}

void VLGivePopBox::showMessage(const QString& message)
{
    m_showErrorLabel->setText(message);
    // What gets recorded for analytics is the label's text, not the argument.
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(m_showErrorLabel->text());
}

void VLGivePopBox::doSendCard()
{
    const QString text = m_emailField->text();
    if (text.isEmpty()) {
        showMessage(QStringLiteral("客官好像什么都没有输入呦"));
        return;
    }
    const std::shared_ptr<User> user = m_userVM->user();
    // Blocks giving to oneself, matched either by account name or by the number at the start of
    // the text. With user id 123, both "123" and "123abc" match. When no user is signed in, this
    // check is skipped.
    if (user && (text == user->account || leadingInteger(text) == user->userId)) {
        showMessage(QStringLiteral("客官您输入的是自己的账号呦"));
        return;
    }
    // Without a coupon set through setInfo, nothing is sent and no message appears.
    if (!m_info)
        return;
    // The QPointer lets the completion notice if the box was deleted meanwhile, and the shared_ptr
    // copy keeps the coupon alive for the notification.
    const QPointer<VLGivePopBox> self = this;
    const std::shared_ptr<VLCardInfo> info = m_info;
    m_give(info->cardId, text, [self, info](bool success, int status, const QString& msg, const QVariant&) {
        if (!self)
            return;
        // Success needs both the flag and status 1. Any other result shows the service's message
        // in the error line and leaves the box open.
        if (success && status == 1) {
            platform::NotificationCenter::defaultCenter().postNotification(kGiveCardNotification,
                                                                          QVariant::fromValue(ModelPtr(info)));
            self->disMiss();
            return;
        }
        self->showMessage(msg);
    });
}
