#pragma once
// The coupons page: the user's unused discount coupons as ticket rows, 20 more each time the list
// is scrolled to its bottom; each row gives its coupon away or opens the store tab it is for.
#include "core/model/VLCardInfo.h"
#include "platform/Timer.h"
#include "store/service/CardViewModel.h"
#include "ui/CCNetTipView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLDescView.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>

class VLCardCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 124;
    VLCardCell(CardViewModel& cardVM, QWidget* parent = nullptr);

    QLabel* priceLabel() const { return m_priceLabel; }
    VLCustomLabel* cardNameLabel() const { return m_cardNameLabel; }
    VLCustomLabel* timeLabel() const { return m_timeLabel; }
    VLCustomButton* sendBtn() const { return m_sendBtn; }
    VLCustomButton* useBtn() const { return m_useBtn; }
    QWidget* descClickView() const { return m_descClickView; }
    VLCustomLabel* descLabel() const { return m_descLabel; }
    bool isDescShow() const { return m_isDescShow; }
    QString descStr() const { return m_descStr; }
    QString priceText() const { return m_priceText; }
    QString priceStr() const { return m_priceStr; }

    void setContentInfo(const std::shared_ptr<VLCardInfo>& info);
    void setPriceStr(const QString& text);
    std::function<void()> sendClick;
    std::function<void()> useClick;
    // Run by each click on "查看详情" with the row's new state.
    std::function<void(bool show, VLCardCell* cell)> lookDecClick;
    // A click on "查看详情": flips the row's state and tells lookDecClick.
    void clickAction();
    // The state and the look of "查看详情", without telling anyone.
    void setDescShown(bool shown);

private:
    CardViewModel* m_cardVM;
    QPointer<QLabel> m_priceLabel;
    QPointer<VLCustomLabel> m_cardNameLabel;
    QPointer<VLCustomLabel> m_timeLabel;
    QPointer<QWidget> m_descClickView;
    QPointer<VLCustomLabel> m_descLabel;
    bool m_isDescShow = false;
    QString m_descStr;
    QPointer<VLCustomButton> m_sendBtn;
    QPointer<VLCustomButton> m_useBtn;
    QString m_priceText;
    QString m_priceStr;
};

class VLCardView : public QWidget {
    Q_OBJECT
public:
    // No service: the shared coupon service.
    explicit VLCardView(CardViewModel* cardVM = nullptr, QWidget* parent = nullptr);
    ~VLCardView() override;

    const CardViewModel::CardList& cardArr() const { return m_cardArr; }
    QScrollArea* scrollView() const { return m_scrollView; }
    CCNetTipView* netTipView() const { return m_netTipView; }
    QWidget* noCardView() const { return m_noCardView; }
    VLCustomLabel* countLabel() const { return m_countLabel; }
    QList<VLCardCell*> cells() const;
    // The floating description of the row last opened; null while none is open.
    VLDescView* descView() const { return m_descView; }
    VLCardCell* currentDescCell() const { return m_currentDescCell; }
    VLCustomLabel* titleLabel() const { return m_titleLabel; }
    bool isWatcherArmed() const { return m_armed; }

    void requestDiscount();
    void requestMoreDiscount();
    void addNotification() { m_armed = true; }
    void boundsDidChangeNotification();
    void giveCardWithInfo(const std::shared_ptr<VLCardInfo>& info);
    void giveCardSuccess(const QVariant& object);

    // The scroll offset of the watcher's last trigger, one for the process.
    static int& lastTriggerOffset();

private:
    void setUI();
    void reloadData();
    void showHeading();
    void lookDesc(bool show, VLCardCell* cell);
    void closeDesc();
    int layoutIndex(VLCardCell* cell) const;

    CardViewModel* m_cardVM;
    CardViewModel::CardList m_cardArr;
    QPointer<QScrollArea> m_scrollView;
    QPointer<QWidget> m_listView;
    QPointer<CCNetTipView> m_netTipView;
    QPointer<QWidget> m_noCardView;
    QPointer<VLCustomLabel> m_titleLabel;
    QPointer<VLCustomLabel> m_countLabel;
    QPointer<VLDescView> m_descView;
    QPointer<VLCardCell> m_currentDescCell;
    platform::Timer m_rearm;
    bool m_armed = false;
    QList<quint64> m_observers;
};
