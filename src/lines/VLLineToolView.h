#pragma once
// The strip at the top of the line chooser: the title "线路", a round refresh button that
// reloads the line list while its icon turns once a second, and the "测速选路" button that asks
// the chooser to open the speed-test page.
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>

#include "ui/LayerView.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QVariantAnimation>

class VLLineToolView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTurnMs = 1000;

    explicit VLLineToolView(QWidget* parent = nullptr);

    VLCustomLabel* topTitleLabel() const { return m_topTitleLabel; }
    VLBaseView* refreshFrame() const { return m_refreshFrame; }
    VLCustomButton* refreshBtn() const { return m_refreshBtn; }
    VLBaseView* doSpeedView() const { return m_doSpeedView; }
    ui::ImageView* leftImageView() const { return m_leftImageView; }
    VLCustomLabel* speedTitleLabel() const { return m_speedTitleLabel; }
    VLCustomButton* startSpeedBtn() const { return m_startSpeedBtn; }
    QRectF orgFrame() const { return m_orgFrame; }
    bool noResult() const { return m_noResult; }
    // Whether the refresh icon is turning now, and its angle in radians (0 at rest).
    bool isRefreshing() const;
    double refreshAngle() const { return m_angle; }

    void refreshClick();
    void startRefreshAnimation();
    void animationDidStop();
    void doOpenSpeedViewAction();
    void setBtmCellClick(std::function<void()> block) { m_btmCellClick = std::move(block); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUI();
    void layoutBar();
    void removeRefreshAnimations();
    void setAngle(double angle);

    QPointer<VLCustomLabel> m_topTitleLabel;
    QPointer<VLBaseView> m_refreshFrame;
    QPointer<VLCustomButton> m_refreshBtn;
    QPointer<VLBaseView> m_doSpeedView;
    QPointer<ui::ImageView> m_leftImageView;
    QPointer<VLCustomLabel> m_speedTitleLabel;
    QPointer<VLCustomButton> m_startSpeedBtn;
    QPointer<QVariantAnimation> m_turn;
    QRectF m_orgFrame;
    bool m_noResult = false;
    double m_angle = 0;
    std::function<void()> m_btmCellClick;
};
