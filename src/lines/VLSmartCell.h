#pragma once
// One row of the routing-mode chooser: the mode's icon, title and tip, and a check mark that
// plays its animation when the row becomes the selected one.
#include "ui/LottieView.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>
#include <functional>


class VLSmartCell : public VLBaseView {
    Q_OBJECT
public:
    static constexpr int kIconSide = 44;
    static constexpr int kCheckSide = 20;

    explicit VLSmartCell(QWidget* parent = nullptr);

    ui::ImageView* topImageView() const { return m_topImageView; }
    VLCustomLabel* titleLabel() const { return m_titleLabel; }
    VLCustomLabel* tipLabel() const { return m_tipLabel; }
    ui::ImageView* selectImageView() const { return m_selectImageView; }
    ui::LottieView* animationView() const { return m_animationView; }

    bool isSelect() const { return m_isSelect; }
    // Selected: the check animation plays once; not selected: it stops on its first frame.
    void setIsSelect(bool select);
    qint32 index() const { return m_index; }
    void setIndex(qint32 index) { m_index = index; }
    void setClickBlock(std::function<void(qint32 index)> block) { m_clickBlock = std::move(block); }
    void click();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCell();

    QPointer<ui::ImageView> m_topImageView;
    QPointer<VLCustomLabel> m_titleLabel;
    QPointer<VLCustomLabel> m_tipLabel;
    QPointer<ui::ImageView> m_selectImageView;
    QPointer<ui::LottieView> m_animationView;
    bool m_isSelect = false;
    qint32 m_index = 0;
    std::function<void(qint32)> m_clickBlock;
};
