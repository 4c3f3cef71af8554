#pragma once
// One row of the speed-test page: the line's name and, by how far the line got in the run, "- -",
// a loading animation, an error word or a signal image; the three best-ranked measured lines show
// their rank. Once the page shows a result, measured rows offer a connect button.
#include "connection/LineGrouping.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class StatusViewModel;
class LineViewModel;
class VLBaseView;
class VLCustomButton;
class VLCustomLabel;
namespace ui {
class ImageView;
class LottieView;
}

class VLLineSpeedCell : public QWidget {
    Q_OBJECT
public:
    using ConnectClick = std::function<void(const LinePtr& line)>;

    static inline const QString kConnectTitle = QStringLiteral("连接");
    static inline const QString kConnectedTitle = QStringLiteral("已连接");
    static inline const QString kNoSpeed = QStringLiteral("- -");

    // The row reads the tunnel state and the current line from these (the shared ones by default).
    explicit VLLineSpeedCell(const QRect& frame, QWidget* parent = nullptr);
    VLLineSpeedCell(const QRect& frame, StatusViewModel& status, LineViewModel& lineVM, QWidget* parent = nullptr);

    // Shows line with the page state pageType.
    void setContentInfo(const LinePtr& line, quint64 pageType);
    void doConnectVpnAction();

    LinePtr currentLine() const { return m_currentLine.lock(); }
    void setConnectClick(ConnectClick block) { m_connectClick = std::move(block); }

    VLBaseView* bgView() const { return m_bgView; }
    VLCustomLabel* numLabel() const { return m_numLabel; }
    VLCustomLabel* lineNameLabel() const { return m_lineNameLabel; }
    VLCustomLabel* speedLabel() const { return m_speedLabel; }
    ui::ImageView* signalImgView() const { return m_signalImgView; }
    ui::LottieView* animationView() const { return m_animationView; }
    VLCustomButton* connectVpnBtn() const { return m_connectVpnBtn; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setCellContent();
    void layoutViews();

    StatusViewModel& m_status;
    LineViewModel& m_lineVM;
    std::weak_ptr<WISDServerLineInfo> m_currentLine;  // the page's rows own the lines
    QString m_name;
    ConnectClick m_connectClick;
    VLBaseView* m_bgView = nullptr;
    VLCustomLabel* m_numLabel = nullptr;
    VLCustomLabel* m_lineNameLabel = nullptr;
    VLCustomLabel* m_speedLabel = nullptr;
    ui::ImageView* m_signalImgView = nullptr;
    ui::LottieView* m_animationView = nullptr;
    VLCustomButton* m_connectVpnBtn = nullptr;
};
