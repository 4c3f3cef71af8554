#pragma once
// The deletion request window: what deletion means, a tick of agreement, a confirmation step,
// then the verification window. It sends and stores nothing. Main thread only.
#include "ui/LayerView.h"
#include "ui/VLBaseWindow.h"
#include "ui/VLCustomButton.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

class VLDelAccountPopBox : public VLBaseWindow {
    Q_OBJECT
public:
    static VLDelAccountPopBox& shareInstance() { return sharedBox<VLDelAccountPopBox>(); }

    void showWindow();
    void setupWindow();
    void loadFirstTip();
    void loadNextSureDelView();
    void selectCheckAction();
    void openAgreementAction();
    void nextAction();
    void cancelAction();
    void sureAction();
    void shakeView(QWidget* view);

    ui::LayerView* bgView() const { return m_bgView; }
    QWidget* contentView() const { return m_contentView; }
    QWidget* checkView() const { return m_checkView; }
    VLCustomButton* checkBtn() const { return m_checkBtn; }
    VLCustomButton* agreementBtn() const { return m_agreementBtn; }
    bool isCheck() const { return m_isCheck; }
    VLCustomButton* nextBtn() const { return m_nextBtn; }
    VLCustomButton* cancelBtn() const { return m_cancelBtn; }
    VLCustomButton* sureBtn() const { return m_sureBtn; }
    // How many refusals have shaken the agreement row since the window was made.
    int shakes() const { return m_shakes; }
    // The tick box's image: "check" or "checked".
    QString checkImage() const { return m_checkImage; }

protected:
    friend class VLBaseWindow;
    VLDelAccountPopBox() : VLBaseWindow(QStringLiteral("VLDelAccountPopBox")) {}
    QSize windowSize() const override { return QSize(400, 609); }

private:
    void setCheck(bool on);
    VLCustomButton* filledButton(const QString& title);

    QPointer<ui::LayerView> m_bgView;
    QPointer<QWidget> m_contentView;
    QPointer<QWidget> m_checkView;
    QPointer<VLCustomButton> m_checkBtn, m_agreementBtn, m_nextBtn, m_cancelBtn, m_sureBtn;
    QPointer<ui::ImageView> m_checkImageView;
    QString m_checkImage;
    bool m_isCheck = false;
    int m_shakes = 0;
};
