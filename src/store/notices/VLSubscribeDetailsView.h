#pragma once
// The auto-renew subscription box: the product that renews next, the next amount, the end of the
// current period and the platform, whose text opens the subscription-management page. A dimming
// overlay over the key window's content, made afresh for each opening; it sends no request.
#include "core/model/OrderInfo.h"
#include "core/model/VLGdInfo.h"

#include <QList>
#include "ui/LayerView.h"
#include "ui/VLCustomLabel.h"
#include <QPointer>
#include <QWidget>
#include <memory>


class VLSubscribeDetailsView : public QWidget {
    Q_OBJECT
public:
    using PlanList = QList<std::shared_ptr<IAPGdsInfo>>;
    static constexpr int kHeight = 570;

    // Takes the key window at this moment as its base.
    explicit VLSubscribeDetailsView(QWidget* baseWindow = nullptr);

    QWidget* baseWindow() const { return m_baseWindow; }
    ui::LayerView* bgView() const { return m_bgView; }
    VLCustomLabel* managementLabel() const { return m_managementLabel; }

    void creatUI();
    // Over the base window's content, pinned to its top, left and right, 570 high.
    void show();
    // From the shared store service's subscription state and plan lists.
    void setContentView();
    void setContentView(const std::shared_ptr<const SubscriptionInfo>& info, const PlanList& vipPlans,
                        const PlanList& sVipPlans);
    void doClick();
    void disMiss();

    // The key window, else the first visible top-level window.
    static QWidget* keyWindow();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_baseWindow;
    QPointer<ui::LayerView> m_bgView;
    QPointer<VLCustomLabel> m_managementLabel;
};
