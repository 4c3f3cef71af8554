#pragma once
// The rate card: a title, a picture and three ways out: complain, a good review, or close. Exactly
// one of its three handlers runs per card: close runs only when no choice was made.
#include "ui/VLMaskPrompt.h"

#include <QPointer>
#include <functional>

#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

class EvaluationGuide : public VLMaskPrompt {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 340;
    static constexpr int kPanelHeight = 268;

    // Laid over baseWindow (the window that is key now); built at once.
    explicit EvaluationGuide(QWidget* baseWindow);

    // Creates a card over baseWindow with the three handlers and shows it.
    static EvaluationGuide* showWithHandlers(QWidget* baseWindow, Handle good, Handle complain, Handle close);
    // The window a card is laid over: the active window, else the visible main window; none when
    // neither exists.
    static QWidget* keyWindow();

    void setBtmBtnDidSelected(Handle handle) { m_btmBtnDidSelected = std::move(handle); }
    void setBtmBtnPokingFun(Handle handle) { m_btmBtnPokingFun = std::move(handle); }
    void setBtmBtnClose(Handle handle) { m_btmBtnClose = std::move(handle); }

    void closeWindow();
    void callbackBtmBtnClick();
    void callbackPokingFunBtnClick();

    bool isOtherClick() const { return m_isOtherClick; }
    ui::LayerView* bgView() const { return m_bgView; }
    VLCustomButton* closeBtn() const { return m_closeBtn; }
    VLCustomButton* goodButton() const { return m_goodBtn; }
    VLCustomButton* complainButton() const { return m_complainBtn; }
    VLCustomLabel* titleLabel() const { return m_titleLabel; }

private:
    void setUI();

    Handle m_btmBtnDidSelected;
    Handle m_btmBtnPokingFun;
    Handle m_btmBtnClose;
    QPointer<ui::LayerView> m_bgView;
    bool m_isOtherClick = false;
    QPointer<VLCustomButton> m_closeBtn;
    QPointer<VLCustomButton> m_goodBtn;
    QPointer<VLCustomButton> m_complainBtn;
    QPointer<VLCustomLabel> m_titleLabel;
    bool m_done = false;
};
