#pragma once
// The only window of the client on systems older than it supports: a notice pointing to the
// store edition, with a button that opens its download link. Closing the window ends the
// application.
#include "ui/LayerView.h"
#include "ui/VLBaseWindow.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QPointer>
#include <QSize>
#include <QUrl>

class VLAppStoreView : public VLBaseWindow {
    Q_OBJECT
public:
    static const QString kPageTitle;  // "AppStore下载引导"
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 516;

    static VLAppStoreView& shareInstance();
    // A notice of its own (tests); the app uses shareInstance().
    VLAppStoreView();
    ~VLAppStoreView() override;

    // The download link of the store edition on the configured link host.
    static QUrl downloadUrl();

    void doDownloadAction();
    void closeWindowEvent();

    QWidget* bgView() const { return m_bgView; }
    ui::ImageView* logoView() const { return m_logo; }
    VLCustomLabel* tipLabel() const { return m_tip; }
    VLCustomButton* downloadButton() const { return m_download; }

protected:
    void windowDidLoad() override;
    QSize windowSize() const override { return QSize(kWidth, kHeight); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ui::LayerView> m_bgView;
    QPointer<ui::ImageView> m_logo;
    QPointer<VLCustomLabel> m_tip;
    QPointer<VLCustomButton> m_download;
};
