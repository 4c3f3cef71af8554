#pragma once
// The all-platforms download page that the Mine page lays over its right-hand area: a picture,
// the headline, one tile per client platform and a link to the service's web site. Every address
// opens through the in-app link router, which hands web addresses to the browser.
#include "ui/VLBaseView.h"

#include <QList>
#include <QString>
#include <QVariantMap>

class VLCustomButton;
class VLCustomLabel;
namespace ui {
class ImageView;
}

// One tile: a logo and a name over a transparent button that opens skipUrl.
class VLDownloadItem : public VLBaseView {
    Q_OBJECT
public:
    explicit VLDownloadItem(QWidget* parent = nullptr);

    void updateItemInfo(const QString& imageName, const QString& name, const QString& url);
    void doClick();

    VLCustomButton* clickBtn() const { return m_clickBtn; }
    ui::ImageView* logoImageView() const { return m_logoImageView; }
    VLCustomLabel* nameLabel() const { return m_nameLabel; }
    QString skipUrl() const { return m_skipUrl; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUI();

    VLCustomButton* m_clickBtn = nullptr;
    ui::ImageView* m_logoImageView = nullptr;
    VLCustomLabel* m_nameLabel = nullptr;
    QString m_skipUrl;
};

class VLMoreDownloadView : public ui::LayerView {
    Q_OBJECT
public:
    static inline const QString kHeadline = QStringLiteral("在所有平台上使用Velmo");
    static inline const QString kWebsiteText = QStringLiteral("去Velmo官网查看更多");

    explicit VLMoreDownloadView(QWidget* parent = nullptr);

    // The tiles in order: {"logo", "name", "url"}.
    static QList<QVariantMap> itemTable();
    // The service's web site, without a trailing slash.
    static QString websiteAddress();

    void doClick();

    ui::ImageView* topBgImgView() const { return m_topBgImgView; }
    VLCustomLabel* bottomLabel() const { return m_bottomLabel; }
    QWidget* bottomView() const { return m_bottomView; }
    const QList<VLDownloadItem*>& items() const { return m_items; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUI();
    void layoutViews();

    ui::ImageView* m_topBgImgView = nullptr;
    VLCustomLabel* m_bottomLabel = nullptr;
    QWidget* m_bottomView = nullptr;
    QList<VLDownloadItem*> m_items;
};
