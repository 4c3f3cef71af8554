#pragma once
// The give-coupon box: the user names another account (Velmo number or registered e-mail) and
// hands it one unused coupon. A dimming overlay over the first window's content; success posts
// "GiveCardNotification" with the coupon and closes the box.
#include "core/model/VLCardInfo.h"
#include "store/service/CardViewModel.h"
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class UserViewModel;

class VLGivePopBox : public QWidget {
    Q_OBJECT
public:
    static const QString kGiveCardNotification;  // "GiveCardNotification"
    static constexpr int kHeight = 570;
    using GiveOperation =
        std::function<void(qint32 cardId, const QString& account, CardViewModel::FieldsCompletion completion)>;

    // No window: the application's first window. No give operation: the shared coupon service.
    explicit VLGivePopBox(QWidget* baseWindow = nullptr, UserViewModel* userVM = nullptr, GiveOperation give = {});

    QWidget* baseWindow() const { return m_baseWindow; }
    ui::LayerView* bgView() const { return m_bgView; }
    QLineEdit* emailField() const { return m_emailField; }
    VLCustomLabel* showErrorLabel() const { return m_showErrorLabel; }
    VLCustomButton* sureGiveBtn() const { return m_sureGiveBtn; }
    VLCustomButton* cancelBtn() const { return m_cancelBtn; }

    void setInfo(const std::shared_ptr<VLCardInfo>& info) { m_info = info; }
    std::shared_ptr<VLCardInfo> info() const { return m_info; }
    void show();
    void disMiss();
    void leftBtnClick() { disMiss(); }
    void doSendCard();
    // Drops one trailing space, then cuts the text at its first CJK ideograph from U+4E01 on.
    static QString filtered(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setUI();
    void controlTextDidChange(const QString& text);
    void showMessage(const QString& message);

    QPointer<QWidget> m_baseWindow;
    QPointer<ui::LayerView> m_bgView;
    QPointer<QLineEdit> m_emailField;
    QPointer<VLCustomLabel> m_showErrorLabel;
    QPointer<VLCustomButton> m_sureGiveBtn;
    QPointer<VLCustomButton> m_cancelBtn;
    UserViewModel* m_userVM;
    GiveOperation m_give;
    std::shared_ptr<VLCardInfo> m_info;
};
