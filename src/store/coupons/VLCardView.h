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
    QString priceText() const { return m_priceText; }
    QString priceStr() const { return m_priceStr; }

    void setContentInfo(const std::shared_ptr<VLCardInfo>& info);
    void setPriceStr(const QString& text);
    std::function<void()> sendClick;
    std::function<void()> useClick;

private:
    CardViewModel* m_cardVM;
    QPointer<QLabel> m_priceLabel;
    QPointer<VLCustomLabel> m_cardNameLabel;
    QPointer<VLCustomLabel> m_timeLabel;
    QPointer<QWidget> m_descClickView;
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

    CardViewModel* m_cardVM;
    CardViewModel::CardList m_cardArr;
    QPointer<QScrollArea> m_scrollView;
    QPointer<QWidget> m_listView;
    QPointer<CCNetTipView> m_netTipView;
    QPointer<QWidget> m_noCardView;
    QPointer<VLCustomLabel> m_titleLabel;
    QPointer<VLCustomLabel> m_countLabel;
    platform::Timer m_rearm;
    bool m_armed = false;
    QList<quint64> m_observers;
};
