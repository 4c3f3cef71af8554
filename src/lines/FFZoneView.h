#pragma once
// A titled area of the line chooser: a 56-point header row (an MELineCell whose clicks come to
// the zone) with a coloured marker bar, a bold title, an optional badge image and an optional
// right-hand area with an icon and a short label. The zone type chooses which parts show and
// where they sit.
#include "ui/LayerView.h"

#include <QPointer>
#include <QString>
#include <functional>

#include "lines/MELineCell.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"

class FFZoneView : public ui::LayerView {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 56;

    explicit FFZoneView(QWidget* parent = nullptr);

    int isZoneType() const { return m_isZoneType; }
    // 0 free area, 1 and 3 further layouts, 2 member area.
    void setIsZoneType(int type);
    int isGameMode() const { return m_isGameMode; }
    // Takes effect when type 3 is next applied.
    void setIsGameMode(int gameMode) { m_isGameMode = gameMode; }
    // YES: a radius of 4, NO: none. The layer's own radius stays reachable with a qreal
    // (12.0); a bare integer is refused as ambiguous rather than read as YES.
    void setCornerRadius(bool rounded);
    using ui::LayerView::setCornerRadius;
    // Accepted and ignored: a zone shows its selection through its header row's check mark.
    void setIsSelect(bool) {}
    void setIsShowLine(bool show);
    const QString& imageViewUrl() const { return m_imageViewUrl; }
    // Loads the badge; once it arrives its width becomes image width x 16 / image height.
    void setImageViewUrl(const QString& url);
    void setBtmCellClick(std::function<void(int zoneType)> block) { m_btmCellClick = std::move(block); }
    // The header row's action.
    void selectCurrentZone();

    MELineCell* selectBtn() const { return m_selectBtn; }
    QWidget* leftView() const { return m_leftView; }
    VLCustomLabel* zoneLabel() const { return m_zoneLabel; }
    ui::ImageView* imageView() const { return m_imageView; }
    VLBaseView* rightView() const { return m_rightView; }
    ui::ImageView* imageViewA() const { return m_imageViewA; }
    VLCustomLabel* rightLabel() const { return m_rightLabel; }
    QWidget* topLineView() const { return m_topLineView; }
    QWidget* btmCtn() const { return m_btmCtn; }

    // Lays the parts out again (after the caller changed a text or a font).
    void layoutZone();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class MarkerPlace { Header, Zone, Hidden };
    enum class TitlePlace { Header, Zone, Game };
    enum class RightPlace { Start, Member };

    int m_isZoneType = -1;
    int m_isGameMode = 0;
    QString m_imageViewUrl;
    int m_imageViewWidth = 41;
    MarkerPlace m_markerPlace = MarkerPlace::Header;
    TitlePlace m_titlePlace = TitlePlace::Header;
    RightPlace m_rightPlace = RightPlace::Start;
    bool m_lineAtTop = false;
    std::function<void(int)> m_btmCellClick;

    QPointer<MELineCell> m_selectBtn;
    QPointer<ui::LayerView> m_leftView;
    QPointer<VLCustomLabel> m_zoneLabel;
    QPointer<ui::ImageView> m_imageView;
    QPointer<VLBaseView> m_rightView;
    QPointer<ui::ImageView> m_imageViewA;
    QPointer<VLCustomLabel> m_rightLabel;
    QPointer<ui::LayerView> m_topLineView;
    QPointer<QWidget> m_btmCtn;
};
