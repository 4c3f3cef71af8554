#pragma once
// The window that asks the user to allow the tunnel extension and waits until it is activated and
// enabled: a status check once a second; on success it says that the app is being entered, closes
// half a second later and runs the enter-app block. Closing it without success runs the block too.
#include "platform/Timer.h"
#include "ui/LayerView.h"
#include "ui/VLBaseWindow.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>
#include <functional>

class VLExtensionSetView : public VLBaseWindow {
    Q_OBJECT
public:
    static const QString kPageTitle;         // "系统设置"
    static const QString kSetTitle;          // "去设置"
    static const QString kEnteringTitle;     // "正在进入Velmo…"
    static const QString kSettingEvent;      // "NetworkExtensionSetting"

    static VLExtensionSetView& shareInstance();

    // After show on the connect road: records the pop-up, puts the button back to "去设置" and
    // starts checking.
    void loadCheck();
    // Set before show on the first launch; kept for the life of the process.
    void setEnterAppBlock(std::function<void()> block) { m_enterAppBlock = std::move(block); }
    // Arms one check a second from now, in place of one still waiting.
    void doCheckAuth();
    // The button: opens the approval dialog centred over the guide and in front of it; the guide
    // stays and its checks go on.
    void doSetAction();
    void doClose(bool success);
    // The guide's own window is closing.
    void closeWindowEvent();

    bool isCheckArmed() const { return m_checkTimer.isActive(); }
    QWidget* bgView() const { return m_bgView; }
    ui::ImageView* bgImageView() const { return m_bgImageView; }
    VLCustomLabel* tipLabel() const { return m_tipLabel; }
    VLCustomButton* setBtn() const { return m_setBtn; }

protected:
    void windowDidLoad() override;
    QSize windowSize() const override { return QSize(800, 640); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class VLBaseWindow;
    VLExtensionSetView();
    void checkAnswered(bool enabled);
    void placeOverGuide(QWidget* dialog);

    std::function<void()> m_enterAppBlock;
    QPointer<QWidget> m_bgView;
    QPointer<ui::ImageView> m_bgImageView;
    QPointer<VLCustomLabel> m_tipLabel;
    QPointer<VLCustomButton> m_setBtn;
    platform::Timer m_checkTimer{this};
};
