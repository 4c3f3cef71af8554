#pragma once
// Tells the user that the renewal of their subscription failed and that the payment details on
// the subscription's platform need updating. A dimming overlay over the key window's content,
// made for one showing; it ends with its one button and sends no request.
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

class VLGracePeriodView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 570;
    static constexpr int kPanelWidth = 326;
    static constexpr int kPanelHeight = 320;

    // Takes the key window at this moment as its base and the platform name of the shared store
    // service's subscription state.
    explicit VLGracePeriodView(QWidget* baseWindow = nullptr);
    // The same with the platform name given (a missing name is the empty text).
    VLGracePeriodView(QWidget* baseWindow, const QString& platform);

    QWidget* baseWindow() const { return m_baseWindow; }
    ui::LayerView* bgView() const { return m_bgView; }
    VLCustomLabel* topLabel() const { return m_topLabel; }
    QLabel* tipLabel() const { return m_tipLabel; }
    VLCustomButton* updateBtn() const { return m_updateBtn; }

    // Over the base window's content, pinned to its top, left and right, 570 high; not yet shown.
    void layOver();
    // layOver, then visible.
    void show();
    void disMiss();

    // The explanation's text, with the first occurrence of the platform name emphasised.
    static QString explanation(const QString& platform);
    static QString explanationHtml(const QString& platform);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void creatUI();
    void setContentView();

    QString m_platform;
    QPointer<QWidget> m_baseWindow;
    QPointer<ui::LayerView> m_bgView;
    QPointer<ui::ImageView> m_topImageView;
    QPointer<VLCustomLabel> m_topLabel;
    QPointer<QLabel> m_tipLabel;
    QPointer<VLCustomButton> m_updateBtn;
};
