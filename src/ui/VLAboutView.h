#pragma once
// The About page: logo, name and version, the website row and the privacy and terms links.
// Building it marks that a second page covers the main window (StatusViewModel::isSectondView),
// which this page never clears. The links go through the in-app link router.
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>

class VLAboutView : public ui::LayerView {
    Q_OBJECT
public:
    explicit VLAboutView(QWidget* parent = nullptr);

    // The website's root address as configured, without a trailing '/'.
    static QString websiteAddress();

    void centerBtnClick();
    void privacyClick();
    void serviceClick();

    ui::ImageView* logoView() const { return m_logo; }
    VLCustomLabel* nameLabel() const { return m_name; }
    VLCustomLabel* versionLabel() const { return m_version; }
    VLCustomButton* websiteButton() const { return m_website; }
    VLCustomLabel* websiteTitleLabel() const { return m_websiteTitle; }
    VLCustomLabel* websiteAddressLabel() const { return m_websiteAddress; }
    VLCustomButton* privacyButton() const { return m_privacy; }
    VLCustomButton* serviceButton() const { return m_service; }

private:
    void setUI();

    QPointer<ui::ImageView> m_logo;
    QPointer<VLCustomLabel> m_name;
    QPointer<VLCustomLabel> m_version;
    QPointer<VLCustomButton> m_website;
    QPointer<VLCustomLabel> m_websiteTitle;
    QPointer<VLCustomLabel> m_websiteAddress;
    QPointer<VLCustomButton> m_privacy;
    QPointer<VLCustomButton> m_service;
};
