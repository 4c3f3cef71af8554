#pragma once
// The bind-phone window. Binding is mandatory for the accounts the service asks it of: closing
// the window without a completed bind shows the sign-in window and signs the user out to the
// device guest. Main thread only.
#include "ui/VLBaseWindow.h"

#include "signin/VLInputView.h"
#include "account/AccountSupport.h"
#include "signin/VLSelectAreaCodeView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

class VLInputView;
class VLSelectAreaCodeView;
namespace ui {
class LayerView;
}

class VLBindPhoneView : public VLBaseWindow {
    Q_OBJECT
public:
    static VLBindPhoneView& shareInstance() { return sharedBox<VLBindPhoneView>(); }
    // What the openers run: build, then show.
    static void open();

    void loadBgView();
    // Builds an empty form; the openers call it before every show.
    void loadBindPhoneView();
    void loadSelectAreaCodeView(VLInputView* form);
    void clearSelectAreaCodeView();
    void removeSelectAreaCodePageAction(const QPoint& pointInRoot);
    void getVerifyCodeAction();
    void sendVerifyCode(const QString& validate);
    void bindAction();

    ui::LayerView* bgView() const { return m_bgView; }
    VLInputView* inputView() const { return m_inputView; }
    VLSelectAreaCodeView* selectAreaCodeView() const { return m_picker.view(); }
    bool isBindSuccess() const { return m_isBindSuccess; }

protected:
    friend class VLBaseWindow;
    VLBindPhoneView() : VLBaseWindow(QStringLiteral("VLBindPhoneView")) {}
    QSize windowSize() const override { return QSize(400, 417); }
    // The close rule.
    void windowWillClose() override;

private:
    QPointer<ui::LayerView> m_bgView;
    QPointer<VLInputView> m_inputView;
    account::AreaCodePicker m_picker;
    bool m_isBindSuccess = false;
};
