#pragma once
// The home page's clickable card: an icon, a title and an optional second line over a background
// picture. The owner fills it and says what a click does; the title "当前线路" turns it into the
// larger line card for good.
#include "ui/VLBaseView.h"

#include <functional>

class VLCustomButton;
class VLCustomLabel;

namespace ui {
class ImageView;
}

class VLHomeItem : public VLBaseView {
    Q_OBJECT
public:
    explicit VLHomeItem(QWidget* parent = nullptr);

    // An image of the app.
    void setLeftImage(const QString& name);
    // A picture from the web; the icon is empty until it arrives. Only the latest icon call
    // shows, so a late picture of an earlier address never replaces a newer icon.
    void setLeftImgeUrl(const QString& address);
    void setTopText(const QString& text);
    void setBottomText(const QString& text);
    void setBtnClick(std::function<void()> click) { m_btnClick = std::move(click); }

    // The button's action.
    void doClick();

    VLCustomButton* clickBtn() const { return m_clickBtn; }
    ui::ImageView* bgImageView() const { return m_bgImageView; }
    ui::ImageView* leftImageView() const { return m_leftImageView; }
    VLCustomLabel* topLabel() const { return m_topLabel; }
    VLCustomLabel* bottomLabel() const { return m_bottomLabel; }
    ui::ImageView* rightImageView() const { return m_rightImageView; }

private:
    void applyLineLook();

    std::function<void()> m_btnClick;
    VLCustomButton* m_clickBtn = nullptr;
    ui::ImageView* m_bgImageView = nullptr;
    ui::ImageView* m_leftImageView = nullptr;
    VLCustomLabel* m_topLabel = nullptr;
    VLCustomLabel* m_bottomLabel = nullptr;
    ui::ImageView* m_rightImageView = nullptr;
};
