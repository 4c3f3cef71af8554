#pragma once
// The change-password window: the current password and the new one twice, checked here in a
// fixed order and sent to the account service; on success a confirmation replaces the form and
// the remembered sign-in password follows. Main thread only.
#include "ui/VLBaseWindow.h"

#include "signin/VLInputView.h"
#include "signin/VLSelectAreaCodeView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

class VLInputView;
class VLCustomLabel;
namespace ui {
class LayerView;
}

class VLChangePwdPopBox : public VLBaseWindow {
    Q_OBJECT
public:
    static VLChangePwdPopBox& shareInstance() { return sharedBox<VLChangePwdPopBox>(); }

    void changeSuccssView();
    void clearView();
    // Builds an empty form; the caller then shows the window.
    void loadChangePwdView();
    void sureChangePwd();
    void showErrorMsg(const QString& msg);

    ui::LayerView* bgView() const { return m_bgView; }
    VLInputView* inputView() const { return m_inputView; }
    VLCustomLabel* successLabel() const { return m_successLabel; }

protected:
    friend class VLBaseWindow;
    VLChangePwdPopBox() : VLBaseWindow(QStringLiteral("VLChangePwdPopBox")) {}
    QSize windowSize() const override { return QSize(400, 400); }

private:
    QPointer<ui::LayerView> m_bgView;
    QPointer<VLInputView> m_inputView;
    QPointer<VLCustomLabel> m_successLabel;
};
