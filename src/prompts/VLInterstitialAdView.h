#pragma once
// The interstitial of one ad content: its image in a 360 by 360 box over the whole window, with
// a close button when the content allows it. The view lets nothing beneath it react; either
// click removes it first and then runs the host's block once.
#include "ui/VLMaskView.h"

#include <QPointer>
#include <QSizeF>
#include <functional>
#include <memory>

#include "prompts/VLAdImageView.h"
#include "ui/VLCustomButton.h"

class WIADContent;

class VLInterstitialAdView : public VLMaskView {
    Q_OBJECT
public:
    static constexpr int kBoxSide = 360;
    static constexpr int kBoxTop = 70;

    VLInterstitialAdView(const std::shared_ptr<WIADContent>& content, const QSizeF& adSize, QWidget* parent = nullptr);

    QWidget* adContainer() const { return m_adContainer; }
    VLAdImageView* contentImageView() const { return m_contentImageView; }
    VLCustomButton* closeBtn() const { return m_closeBtn; }
    const std::shared_ptr<WIADContent>& adContent() const { return m_adContent; }
    QSizeF adSize() const { return m_adSize; }
    bool allowClose() const { return m_allowClose; }

    void loadImage();
    void setAllowClose(bool allowClose);
    // Lays the interstitial over the view, filling it.
    void showInView(QWidget* view);
    void topBtnClick();
    void btmBtnClick();
    // Removes the interstitial from its view; it is deleted once control returns to the loop.
    void dismiss();

    void setTopBtnClickBlock(std::function<void()> block) { m_topBtnClickBlock = std::move(block); }
    void setBtmBtnClickBlock(std::function<void()> block) { m_btmBtnClickBlock = std::move(block); }

private:
    QPointer<QWidget> m_adContainer;
    QPointer<VLAdImageView> m_contentImageView;
    QPointer<VLCustomButton> m_closeBtn;
    std::shared_ptr<WIADContent> m_adContent;
    QSizeF m_adSize;
    bool m_allowClose = false;
    bool m_dismissed = false;
    std::function<void()> m_topBtnClickBlock;
    std::function<void()> m_btmBtnClickBlock;
};
