#pragma once
// One plan tile of the VIP page's plan strip: name, price line with the number enlarged, a
// second price line, an optional coupon strip and an optional tag picture over the top edge.
// The page fills the texts and tells the tile when it is selected; the tile computes no prices.
#include "core/model/VLGdInfo.h"

#include "ui/LayerView.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>


class VLGdItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 141;
    static constexpr int kHeight = 184;
    static constexpr int kTagHeight = 20;
    static constexpr int kTagDefaultWidth = 88;

    explicit VLGdItem(QWidget* parent = nullptr);
    ~VLGdItem() override;

    VLBaseView* contentView() const { return m_contentView; }
    ui::LayerView* gdDescBgView() const { return m_gdDescBgView; }
    // The selection gradient; null while unselected.
    ui::LayerView* tmpGradientLayer() const { return m_tmpGradientLayer; }
    VLCustomLabel* vipGdName() const { return m_vipGdName; }
    // The price line; its text is formatted, plainPriceText() gives the characters.
    QLabel* gdPrice() const { return m_gdPrice; }
    VLCustomLabel* gdTotalPrice() const { return m_gdTotalPrice; }
    VLCustomLabel* preferentialLabel() const { return m_preferentialLabel; }
    VLCustomLabel* nextRenewalLabel() const { return m_nextRenewalLabel; }
    ui::ImageView* topRightIV() const { return m_topRightIV; }

    std::shared_ptr<IAPGdsInfo> gdInfo;
    std::function<void(int tagIndex)> click;
    int tagIndex = 0;

    // The price line as plain characters (currency and number); the page sets it before the
    // number and the currency are styled.
    void setPriceLine(const QString& text);
    QString plainPriceText() const { return m_priceLine; }
    void setCurrentCode(const QString& code) { m_currentCode = code; }
    QString currentCode() const { return m_currentCode; }
    // Enlarges the first occurrence of the number; an empty text changes nothing.
    void setPriceText(const QString& number);
    void setTotalPrice(const QString& text);
    void setPreferentialPrice(const QString& text);
    void setNextRenewalPrice(const QString& text);
    QString nextRenewalPrice() const { return m_nextRenewalPrice; }
    void setIsShowGdDescBg(bool show);
    bool isShowGdDescBg() const { return m_isShowGdDescBg; }
    void setTopRightImgurl(const QString& address);
    QString topRightImgurl() const { return m_topRightImgurl; }
    void setIsSelect(bool selected);
    bool isSelect() const { return m_isSelect; }

    void clickAction();

private:
    void setCellContent();
    void layoutContent();
    int secondLineTop(int priceTop) const;
    void applyStrip();

    QPointer<VLBaseView> m_contentView;
    QPointer<ui::LayerView> m_gdDescBgView;
    QPointer<ui::LayerView> m_tmpGradientLayer;
    QPointer<VLCustomLabel> m_vipGdName;
    QPointer<QLabel> m_gdPrice;
    QPointer<VLCustomLabel> m_gdTotalPrice;
    QPointer<VLCustomLabel> m_preferentialLabel;
    QPointer<VLCustomLabel> m_nextRenewalLabel;
    QPointer<ui::ImageView> m_topRightIV;
    QString m_priceLine;
    QString m_currentCode;
    QString m_nextRenewalPrice;
    QString m_topRightImgurl;
    bool m_isShowGdDescBg = false;
    bool m_isSelect = false;
};
