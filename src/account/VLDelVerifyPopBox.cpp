/*
 * Runs deletion verification and the result window. setupWindow builds the tip, the contact row
 * and the service hours, then asks the user view model for the bound accounts. Only the newest
 * request's reply builds a row for the phone (type 3) and one for the e-mail (type 4), plus the
 * code form. m_isSelectPhone holds the choice, and selectedAccount turns it into the account, type
 * and operation used for both the code request and the deletion. When a deletion is accepted, the
 * tunnel goes down if open, line authority is removed, a guest sign-in starts, this window closes
 * and VLDelSuccessPopBox shows. Its OK button only closes it.
 */
#include "account/VLDelVerifyPopBox.h"

#include "VIZAZA/VIZAZA.h"
#include "account/AccountSupport.h"
#include "connection/LineViewModel.h"
#include "core/account/ClientManagerViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/BindAccountInfo.h"
#include "core/model/ClientInfo.h"
#include "core/util/StringUtil.h"
#include "platform/NotificationCenter.h"
#include "prompts/SkipBoxManager.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomTextField.h"
#include "ui/VLLoaddingView.h"

namespace {

// The dynamic property on a tick button that holds the name of its current image, so checkImage
// can read it back.
const char* kImageProperty = "checkImage";

VLCustomLabel* addLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& color,
                        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new VLCustomLabel(parent);
    label->setText(text);
    label->setFont(font);
    label->setTextColor(color);
    label->setAlignment(alignment);
    label->show();
    return label;
}

}  // namespace

// The country part is what StringUtil::substringToString returns before "-"; with no dash it is
// empty.
QString VLDelVerifyPopBox::shownPhone(const QString& phone)
{
    const QString code = StringUtil::substringToString(phone, QStringLiteral("-")).value_or(QString());
    // A number too short (or without a code) to mask is not shown at all.
    return QStringLiteral("+%1 %2").arg(code, StringUtil::replacePhoneNumberMiddle(phone).value_or(QStringLiteral("****")));
}

// Returns an empty string for a null button.
QString VLDelVerifyPopBox::checkImage(VLCustomButton* button)
{
    return button ? button->property(kImageProperty).toString() : QString();
}

// Stores the name and updates the first ImageView child found. A button with no image child keeps
// only the property.
void VLDelVerifyPopBox::setCheckImage(VLCustomButton* button, const QString& image)
{
    if (!button)
        return;
    button->setProperty(kImageProperty, image);
    if (auto* view = button->findChild<ui::ImageView*>())
        view->setImage(image);
}

void VLDelVerifyPopBox::showWindow()
{
    show();
    setupWindow();
}

void VLDelVerifyPopBox::setupWindow()
{
    // The members are reset before the new root is made, so none still names a widget from the
    // previous build.
    ui::LayerView* old = m_bgView;
    m_bgView = nullptr;
    m_inputView = nullptr;
    m_lastItemView = nullptr;
    m_phoneCheckBtn = m_emailCheckBtn = nullptr;
    m_tipLabel = nullptr;
    m_bgView = account::freshRootView(window(), old, QSize(400, 544));
    setTitle(QStringLiteral("账号删除验证"));

    m_tipLabel = addLabel(m_bgView, QStringLiteral("删除账号属于敏感操作，需要验证您绑定的手机号或邮箱"), ui::systemFont(14),
                          ui::rgb(255, 255, 255, 0.65));
    m_tipLabel->setWordWrap(true);
    m_tipLabel->setGeometry(45, 40, 310, 40);

    // Contact row and service hours.
    auto* contact = new QWidget(m_bgView);
    // With a 400 by 544 root, the contact row is 104 wide at x 148 and y 544 - 101 = 443. The
    // hours line below it sits at y 473.
    ui::pin(contact, [](const QRect& r) { return QRect(148, r.height() - 79 - 22, r.width() - 296, 22); });
    auto* icon = new ui::ImageView(contact);
    icon->setImage(QStringLiteral("cancel_account_service_icon"));
    icon->setGeometry(0, 0, 22, 22);
    auto* text = addLabel(contact, QStringLiteral("联系客服"), ui::systemFont(13), ui::rgb(255, 255, 255, 0.95));
    text->setGeometry(30, 1, 56, 20);
    auto* arrow = new ui::ImageView(contact);
    arrow->setImage(QStringLiteral("arrow_white_right"));
    arrow->setGeometry(86, 3, 16, 16);
    auto* contactButton = new VLCustomButton(contact);
    contactButton->setObjectName(QStringLiteral("contactButton"));
    // A blank button covering the whole row makes the icon, the text and the arrow all open the
    // contact action.
    ui::pinEdges(contactButton);
    connect(contactButton, &VLCustomButton::clicked, this, [this] { doOpenServerAction(); });
    contact->show();
    auto* hours = addLabel(m_bgView, QStringLiteral("人工服务时间：北京时间 9:00-22:00"), ui::systemFont(12),
                           ui::rgb(255, 255, 255, 0.35), Qt::AlignCenter);
    ui::pin(hours, [](const QRect& r) { return QRect(0, r.height() - 79 + 8, r.width(), 17); });

    // The accounts from an earlier build are dropped until the reply brings the current ones.
    m_phoneNumber.clear();
    m_emailNumber.clear();
    // Each build takes a new number. If the window is reopened, builds 1 and 2 are both pending,
    // and a late reply for build 1 is ignored. The reply's success flags are not read;
    // buildAccounts uses whatever bindInfoArr holds.
    const int show = ++m_show;
    QPointer<VLDelVerifyPopBox> weak(this);
    UserViewModel::sharedBaseViewModel().queryBindListWithcompletion([weak, show](bool, int, const QString&) {
        // Only the latest show builds its rows.
        if (weak && weak->m_show == show && weak->m_bgView)
            weak->buildAccounts();
    });
}

void VLDelVerifyPopBox::buildAccounts()
{
    QString phone, email;
    // Null entries are skipped. When several entries share a type, the last one wins.
    for (const auto& info : UserViewModel::sharedBaseViewModel().bindInfoArr().value_or(QList<std::shared_ptr<BindAccountInfo>>()))
        if (info && info->accountType == 3)
            phone = info->account;
        else if (info && info->accountType == 4)
            email = info->account;
    if (!phone.isEmpty()) {
        m_phoneNumber = phone;
        m_lastItemView = loadAccountItemWithName(QStringLiteral("手机号"), shownPhone(phone), 0);
    }
    if (!email.isEmpty()) {
        m_emailNumber = email;
        m_lastItemView = loadAccountItemWithName(QStringLiteral("邮箱"), email, 1);
    }
    // The phone is preferred. The ticks are shown only when both rows exist; with one account
    // there is nothing to choose. With no accounts, the selection falls to the empty e-mail.
    m_isSelectPhone = !phone.isEmpty();
    if (!phone.isEmpty() && !email.isEmpty()) {
        m_phoneCheckBtn->show();
        m_emailCheckBtn->show();
        setCheckImage(m_phoneCheckBtn, QStringLiteral("checked"));
    }

    // Only the code row of this form is used. The first row's field is kept but hidden and later
    // holds the account, its siblings are deleted, and the first row collapses to zero height.
    auto* form = new VLInputView(6,
                                 {account::localized(QStringLiteral("EnterPhoneNum")),
                                  account::localized(QStringLiteral("PleaseEnterVerificationCode"))},
                                 QStringLiteral("验证并删除账号"), false, m_bgView);
    // With no account row the form sits under the tip text.
    const int top = m_lastItemView ? m_lastItemView->geometry().bottom() + 1 + 25 : m_tipLabel->geometry().bottom() + 1 + 25;
    ui::pin(form, [top](const QRect& r) { return QRect(45, top, r.width() - 90, 130); });
    if (form->firstView()) {
        if (form->firstField())
            form->firstField()->hide();
        for (QWidget* child : form->firstView()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child != form->firstField())
                child->deleteLater();
        ui::pin(form->firstView(), [](const QRect& r) { return QRect(0, 0, r.width(), 0); });
    }
    if (form->loginBtn())
        form->loginBtn()->hide();
    form->setBackgroundColor(QColor());
    // The form is already set in from the sides, so the code row, the error line and the button
    // take its whole width (the form's own pins would set them in a second time), and the button
    // ends at the form's bottom: code row 54, gap 28, button 48.
    if (form->secondView()) {
        constexpr int kRowHeight = 54;
        ui::pin(form->secondView(), [](const QRect& r) { return QRect(0, 0, r.width(), kRowHeight); });
        if (form->errorMsgLabel())
            ui::pin(form->errorMsgLabel(), [](const QRect& r) { return QRect(0, kRowHeight, r.width(), 20); });
        if (form->clickButton()) {
            ui::pin(form->clickButton(), [](const QRect& r) { return QRect(0, kRowHeight + 28, r.width(), 48); });
            form->clickButton()->setTitleFont(ui::font(QStringLiteral("PingFangSC-Medium"), 17));
            form->clickButton()->setTextColor(ui::rgb(11, 12, 16));
        }
    }
    if (form->firstField())
        form->firstField()->setText(!m_phoneNumber.isEmpty() ? m_phoneNumber : m_emailNumber);
    QPointer<VLDelVerifyPopBox> weak(this);
    // Both callbacks go through a QPointer, so they do nothing once the window is gone.
    form->setVerifyCodeClick([weak](bool) {
        if (weak)
            weak->getVerifyCodeAction();
    });
    form->setBtnClick([weak] {
        if (weak)
            weak->doCancelAccount();
    });
    form->show();
    m_inputView = form;
}

// Rows stack 28 points below the previous row, or below the tip. Tag 0 is the phone and 1 the
// e-mail; the tag picks the row name and which tick member is set. The tick is pinned to the right
// edge: on a 310-wide, 20-high row it lands at x 285, y (20 - 25) / 2 = -2. It stays hidden until
// buildAccounts shows both ticks.
QWidget* VLDelVerifyPopBox::loadAccountItemWithName(const QString& name, const QString& accountText, int tag)
{
    const int top = m_lastItemView ? m_lastItemView->geometry().bottom() + 1 + 28 : m_tipLabel->geometry().bottom() + 1 + 28;
    auto* row = new QWidget(m_bgView);
    row->setObjectName(tag == 0 ? QStringLiteral("phoneRow") : QStringLiteral("emailRow"));
    ui::pin(row, [top](const QRect& r) { return QRect(45, top, r.width() - 90, 20); });
    addLabel(row, name, ui::systemFont(14), ui::rgb(255, 255, 255, 0.65))->setGeometry(0, 0, 50, 20);
    auto* value = addLabel(row, accountText, ui::systemFont(14), Qt::white);
    value->setObjectName(QStringLiteral("accountLabel"));
    value->setGeometry(66, 0, 151, 20);
    auto* tick = new VLCustomButton(row);
    tick->setObjectName(QStringLiteral("checkButton"));
    auto* image = new ui::ImageView(tick);
    image->setGeometry(0, 0, 25, 25);
    setCheckImage(tick, QStringLiteral("check"));
    ui::pin(tick, [](const QRect& r) { return QRect(r.width() - 25, (r.height() - 25) / 2, 25, 25); });
    tick->hide();
    connect(tick, &VLCustomButton::clicked, this, [this, tag] { doCheckClickBtn(tag); });
    (tag == 0 ? m_phoneCheckBtn : m_emailCheckBtn) = tick;
    row->show();
    return row;
}

void VLDelVerifyPopBox::doCheckClickBtn(int tag)
{
    // The two ticks act as a pair: choosing one unticks the other.
    m_isSelectPhone = tag == 0;
    setCheckImage(m_phoneCheckBtn, tag == 0 ? QStringLiteral("checked") : QStringLiteral("check"));
    setCheckImage(m_emailCheckBtn, tag == 1 ? QStringLiteral("checked") : QStringLiteral("check"));
}

void VLDelVerifyPopBox::selectedAccount(QString& accountText, qint32& accountType, QString& operation) const
{
    accountText = m_isSelectPhone ? m_phoneNumber : m_emailNumber;
    // Types 3 and 4 are the same account types buildAccounts reads from the bind list.
    accountType = m_isSelectPhone ? 3 : 4;
    operation = m_isSelectPhone ? QStringLiteral("PHONE_REMOVE") : QStringLiteral("EMAIL_REMOVE");
}

void VLDelVerifyPopBox::getVerifyCodeAction()
{
    // The verify overlay runs first. Only its validate result leads to a code request.
    account::openVerifyOverlay(m_bgView, this, m_inputView, false,
                               [this](const QString& validate) { sendVerifyCode(validate); });
}

void VLDelVerifyPopBox::sendVerifyCode(const QString& validate)
{
    QString accountText, operation;
    qint32 accountType = 0;
    selectedAccount(accountText, accountType, operation);
    // The code goes to whichever account is selected when the request is made.
    account::requestVerifyCode(m_bgView, m_inputView, accountText, accountType, operation, validate);
}

void VLDelVerifyPopBox::doCancelAccount()
{
    // The form is held weakly so the deletion callback can check that it still exists before
    // showing an error.
    QPointer<VLInputView> form(m_inputView);
    if (!form)
        return;
    const QString code = form->secondNormalStr();
    // An empty code is refused here, without a request.
    if (code.isEmpty()) {
        form->showErrorMsg(account::localized(QStringLiteral("PleaseEnterVerificationCode")));
        form->addAction(false);
        return;
    }
    QString accountText, operation;
    qint32 accountType = 0;
    selectedAccount(accountText, accountType, operation);
    // The loading view covers the root and is dismissed first in the callback, whatever the
    // outcome.
    VLLoaddingView::shareInstance().showToastLoadingInView(m_bgView);
    QPointer<VLDelVerifyPopBox> weak(this);
    UserViewModel::sharedBaseViewModel().userCancelAccount(accountText, accountType, code, [weak, form](bool, int status, const QString& msg) {
        VLLoaddingView::shareInstance().dismissLoading();
        // A status of zero or less counts as failure. An empty message leaves the form unchanged.
        if (status <= 0) {
            if (!msg.isEmpty() && form) {
                form->showErrorMsg(msg);
                form->addAction(false);
            }
            return;
        }
        StatusViewModel& state = StatusViewModel::sharedBaseViewModel();
        // The order matters. The tunnel goes down and the status flag follows, the line authority
        // is removed, then a guest sign-in starts, and its completion asks listeners to refresh
        // the user head.
        if (state.vpnOpened()) {
            VIZAZA::sharedVIZAZA().disconnect();
            state.setVpnOpened(false);
        }
        LineViewModel::sharedBaseViewModel().removeAuthInfo();
        UserViewModel::sharedBaseViewModel().doTouristLogin([](bool, int, const QString&) {
            platform::NotificationCenter::defaultCenter().postNotification(UserViewModel::kRefershUserHeadNotification);
        });
        if (weak)
            weak->close();
        // The result window opens even if this window is already gone.
        VLDelSuccessPopBox::shareInstance().showWindow();
    });
}

void VLDelVerifyPopBox::doOpenServerAction()
{
    // Missing client info counts as service closed and falls back to e-mail.
    const auto info = ClientManagerViewModel::sharedBaseViewModel().clientInfo();
    if (info && info->isOpenService())
        SkipBoxManager::sharedManager().skipInAppWithUrl(QStringLiteral("//service"));
    else
        ClientManagerViewModel::sharedBaseViewModel().sendEmail();
}

void VLDelSuccessPopBox::showWindow()
{
    show();
    setupWindow();
}

void VLDelSuccessPopBox::setupWindow()
{
    ui::LayerView* old = m_bgView;
    m_bgView = nullptr;
    // The result window replaces the gradient with a flat colour and has no title bar text.
    m_bgView = account::freshRootView(window(), old, QSize(400, 260));
    m_bgView->clearGradient();
    m_bgView->setBackgroundColor(ui::rgb(15, 19, 31));
    setTitle(QString());
    auto* title = addLabel(m_bgView, QStringLiteral("删除成功"), ui::font(QStringLiteral("PingFangSC-Medium"), 17),
                           ui::rgb(255, 255, 255, 0.95), Qt::AlignCenter);
    title->setObjectName(QStringLiteral("titleLabel"));
    ui::pin(title, [](const QRect& r) { return QRect(0, 31, r.width(), 26); });
    auto* text = addLabel(m_bgView, QStringLiteral("Velmo账号已经删除成功"), ui::font(QStringLiteral("PingFangSC-Regular"), 14),
                          ui::rgb(255, 255, 255, 0.65), Qt::AlignCenter);
    text->setObjectName(QStringLiteral("textLabel"));
    ui::pin(text, [](const QRect& r) { return QRect(0, 31 + 26 + 12, r.width(), 22); });
    auto* ok = new VLCustomButton(m_bgView);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setTitle(account::localized(QStringLiteral("Ok")));
    ok->setTitleFont(ui::font(QStringLiteral("PingFangSC-Medium"), 16));
    ok->setTextColor(ui::rgb(11, 12, 16));
    ok->setBackgroundColor(ui::palette::primary());
    ok->setCornerRadius(4);
    // With a 400-wide root, OK is at x (400 - 232) / 2 = 84 and y 31 + 26 + 12 + 22 + 46 = 137,
    // which is 46 below the text.
    ui::pin(ok, [](const QRect& r) { return QRect((r.width() - 232) / 2, 31 + 26 + 12 + 22 + 46, 232, 40); });
    connect(ok, &VLCustomButton::clicked, this, [this] { nextAction(); });
    ok->show();
}
