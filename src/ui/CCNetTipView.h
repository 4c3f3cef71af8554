#pragma once
// The placeholder a list page shows when its first request failed: an icon, one line of text and
// a retry button.
#include "ui/LayerView.h"

#include <functional>

class VLCustomButton;
class VLCustomLabel;

class CCNetTipView : public ui::LayerView {
    Q_OBJECT
public:
    explicit CCNetTipView(QWidget* parent = nullptr);

    void setRetryCom(std::function<void()> retry) { m_retryCom = std::move(retry); }
    // 1 no network, 2 server error; other values are stored and change nothing else.
    void setType(unsigned type);
    unsigned type() const { return m_type; }
    // Hiding also resets the retry title; showing also raises the tip above its siblings.
    void setVisible(bool visible) override;
    void retryBtnClick();
    void endRetry();

    ui::ImageView* netTipIV() const { return m_netTipIV; }
    VLCustomLabel* netTipLb() const { return m_netTipLb; }
    VLCustomButton* netTipBtn() const { return m_netTipBtn; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutParts();
    void runRetry();

    ui::ImageView* m_netTipIV = nullptr;
    VLCustomLabel* m_netTipLb = nullptr;
    VLCustomButton* m_netTipBtn = nullptr;
    std::function<void()> m_retryCom;
    unsigned m_type = 0;
};
