#pragma once
// The reward pop-up: lists coupons just granted (award type 1, the new-user reward) or not yet
// seen (type 2), one row each with value, validity and a use button. A modal overlay over the
// given view, made afresh for each showing by the prompt-box queue.
#include "core/model/VLCardInfo.h"
#include "ui/VLMaskView.h"

#include <QList>
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include <QLabel>
#include <QScrollArea>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>


class VLRewardCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 330;
    static constexpr int kHeight = 82;

    explicit VLRewardCell(QWidget* parent = nullptr);

    VLCustomLabel* cardNameLabel() const { return m_cardNameLabel; }
    VLCustomLabel* cardTimeLabel() const { return m_cardTimeLabel; }
    // Formatted text; priceLine() gives its characters.
    QLabel* priceLabel() const { return m_priceLabel; }
    VLCustomButton* useBtn() const { return m_useBtn; }
    void setPriceLine(const QString& text);
    QString priceLine() const { return m_priceLine; }
    // Enlarges the first occurrence of the text in the price line; an empty text changes nothing.
    void setPriceStr(const QString& text);
    void setClick(std::function<void()> click) { m_click = std::move(click); }
    void useClick();

private:
    QPointer<VLCustomLabel> m_cardNameLabel;
    QPointer<VLCustomLabel> m_cardTimeLabel;
    QPointer<QLabel> m_priceLabel;
    QPointer<VLCustomButton> m_useBtn;
    QString m_priceLine;
    std::function<void()> m_click;
};

class VLRewardView : public VLMaskView {
    Q_OBJECT
public:
    using CardPtr = std::shared_ptr<VLCardInfo>;
    using CardList = QList<CardPtr>;
    // {"currencyCode", "fee", "orgFreePrice"} for a pair of goods codes.
    using PriceLookup = std::function<QVariantMap(const QString& gdCode, const QString& feeGdCode)>;
    static constexpr int kPanelWidth = 371;
    static constexpr int kPanelHeight = 330;

    // No lookup: the shared coupon service's price table.
    VLRewardView(const CardList& cards, quint32 awardType, PriceLookup lookup = {});

    const CardList& cardArray() const { return m_cardArray; }
    quint32 type() const { return m_type; }
    ui::LayerView* contentView() const { return m_contentView; }
    ui::ImageView* topIV() const { return m_topIV; }
    VLCustomButton* btmBtn() const { return m_btmBtn; }
    VLCustomButton* closeBtn() const { return m_closeBtn; }
    QWidget* adContainer() const { return m_adContainer; }
    QWidget* adView() const { return m_adView; }
    QScrollArea* midScrollView() const { return m_midScrollView; }
    QWidget* midBgView() const { return m_midBgView; }
    QList<VLRewardCell*> cells() const { return m_cells; }

    void showInView(QWidget* view);
    void setCardDidSelected(std::function<void(int index, const CardPtr& card)> block) { m_cardDidSelected = std::move(block); }
    void setCloseClick(std::function<void()> block) { m_closeClick = std::move(block); }
    void dismiss();
    void selectMyCardClick();
    void addAdView(QWidget* view);

    // The validity line of a discount coupon: the start date alone up to two days, else both.
    static QString dateLine(qint64 startTime, qint64 expireTime);

private:
    void setUI();
    void updateUI();
    void removeSelf();

    CardList m_cardArray;
    quint32 m_type = 0;
    PriceLookup m_lookup;
    QPointer<ui::LayerView> m_contentView;
    QPointer<ui::ImageView> m_topIV;
    QPointer<VLCustomButton> m_btmBtn;
    QPointer<VLCustomButton> m_closeBtn;
    QPointer<QWidget> m_adContainer;
    QPointer<QWidget> m_adView;
    QPointer<QScrollArea> m_midScrollView;
    QPointer<QWidget> m_midBgView;
    QList<VLRewardCell*> m_cells;
    std::function<void(int, const CardPtr&)> m_cardDidSelected;
    std::function<void()> m_closeClick;
};
