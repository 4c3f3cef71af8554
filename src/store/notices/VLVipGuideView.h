#pragma once
// The upgrade-to-VIP guide: a picture card with an upgrade button and a close button, laid over
// the key window's content. Either button removes the guide before its callback runs, so the
// callback may show the next overlay. Clicks outside the card do nothing.
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLMaskView.h"

#include <QPointer>
#include <functional>

class VLVipGuideView : public VLMaskView {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 390;
    static constexpr int kCardHeight = 424;

    explicit VLVipGuideView(QWidget* parent = nullptr);

    void setUpClick(std::function<void()> block) { m_upClick = std::move(block); }
    void setDownClick(std::function<void()> block) { m_downClick = std::move(block); }

    ui::ImageView* contentImageView() const { return m_contentImageView; }
    VLCustomButton* topBtn() const { return m_topBtn; }
    VLCustomButton* closeBtn() const { return m_closeBtn; }

    // Over the host's content (the key window when none), pinned to all four edges.
    void show(QWidget* host = nullptr);
    void topClick();
    void bottomClick();
    void dismiss();

private:
    void setUI();

    std::function<void()> m_upClick;
    std::function<void()> m_downClick;
    QPointer<ui::ImageView> m_contentImageView;
    QPointer<VLCustomButton> m_topBtn;
    QPointer<VLCustomButton> m_closeBtn;
};
