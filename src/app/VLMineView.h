#pragma once
// The Mine page: a column of five rows on the left, the chosen row's page on the right (account
// panel, message centre, coupons, download page, About). Right-hand pages come from the page
// slots and are made anew on every open. The coupons row needs a signed-in user who is not the
// device guest; the messages row carries a dot while there are unread messages.
#include "ui/LayerView.h"
#include "ui/VLAboutView.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>
#include <QRectF>
#include <array>
#include <functional>

namespace ui {
class ClickGesture;
}

class VLMineItem : public VLBaseView, public EventAreaDelegate {
    Q_OBJECT
public:
    explicit VLMineItem(QWidget* parent = nullptr);

    VLCustomLabel* titleLabel() const { return m_titleLabel; }
    ui::LayerView* redView() const { return m_redView; }
    bool isSelect() const { return m_isSelect; }
    void setIsSelect(bool selected);
    void setBtnClick(std::function<void(int)> click) { m_btnClick = std::move(click); }
    void doClick();

    // Rows have no hover effect.
    void mouseIsEntered(bool) override {}

private:
    QPointer<VLCustomLabel> m_titleLabel;
    QPointer<ui::LayerView> m_redView;
    bool m_isSelect = false;
    std::function<void(int)> m_btnClick;
};

class VLMineView : public ui::LayerView {
    Q_OBJECT
public:
    static constexpr int kRowCount = 5;
    static constexpr int kListTop = 40;
    static constexpr int kListWidth = 144;
    static constexpr qreal kDividerWidth = 0.5;

    explicit VLMineView(QWidget* parent = nullptr);

    void openUserView();
    void openMessageView();
    void openCardView();
    void openMoreDownloadView();
    void openAboutView();
    void clearRightView();
    // Closes the account panel's pop-up list while the panel is shown.
    void removeView();
    void refreshMsgCount();
    void updateBadge();

    QWidget* listView() const { return m_listView; }
    QWidget* rightView() const { return m_rightView; }
    VLMineItem* item(int index) const { return index >= 0 && index < kRowCount ? m_items[index] : nullptr; }
    VLMineItem* currentSelectItem() const { return m_currentSelectItem; }
    VLMineItem* messageItem() const { return m_messageItem; }
    // The divider right of the rows, in page coordinates.
    QRectF dividerFrame() const;
    // The page on the right now, and the field it is kept in.
    QWidget* userView() const { return m_userView; }
    QWidget* messageView() const { return m_messageView; }
    QWidget* cardView() const { return m_cardView; }
    QWidget* downloadView() const { return m_downloadView; }
    VLAboutView* aboutView() const { return m_aboutView; }

private:
    void setUI();
    void rowClicked(int index);
    QWidget* showPage(QWidget* page);

    QPointer<QWidget> m_listView;
    QPointer<QWidget> m_rightView;
    QPointer<QWidget> m_divider;
    std::array<VLMineItem*, kRowCount> m_items{};
    QPointer<VLMineItem> m_currentSelectItem;
    QPointer<VLMineItem> m_messageItem;
    QPointer<ui::ClickGesture> m_baseClick;
    QPointer<QWidget> m_userView;
    QPointer<QWidget> m_messageView;
    QPointer<QWidget> m_cardView;
    QPointer<QWidget> m_downloadView;
    QPointer<VLAboutView> m_aboutView;
};
