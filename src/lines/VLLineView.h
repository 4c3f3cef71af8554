#pragma once
// The line chooser: the home page's slide-in panel with the free area (the free pool's automatic
// choice), the member area (the VIP pool's automatic choice and the VIP or super-VIP groups), the
// toolbar with its speed-test page, an error tip with retry when no line list could be loaded,
// and ad slot 600 for users without a paid membership. A click on a choice goes through the line
// change: sign-in and membership gates, the confirmation before breaking a running connection,
// then the new current line or group, the close request and the home page's line-chosen block.
//
// The home page makes one, keeps it and slides it in and out; every opening rebuilds the areas
// from the line view model. Main thread only.
#include "connection/LineGrouping.h"
#include "lines/FFZoneView.h"
#include "lines/MEGroupCell.h"
#include "lines/VLLineToolView.h"
#include "lines/VLHudPanel.h"

#include "ui/CCNetTipView.h"
#include "ui/VLBaseView.h"
#include "ui/VLCustomSegmentControl.h"

#include <QHash>
#include <QScrollArea>
#include <QPointer>
#include <QVariantMap>
#include <functional>

class LineViewModel;
class MELineCell;
class StatusViewModel;
class UserViewModel;
class VLChooseLineActiveView;
class WIShareData;

class VLLineView : public VLHudPanel {
    Q_OBJECT
public:
    using DidSelectLine = std::function<void(const LinePtr& line, bool isReConnecting)>;

    static const QString kRemoveViewAction;  // "RemoveViewAction"
    static const QString kSkipViewAction;    // "SkipViewAction"
    static const QString kChangeLineTitle;   // "切换线路"
    static const QString kLineExpiredTip;    // "线路信息已失效，尝试更新信息"
    static const QString kUpdateTitle;       // "更新"
    static const QString kFreeTitle;         // "免费专区"
    static const QString kMemberTitle;       // "会员专区"
    static const QString kVipTitle;          // "高级会员线路"
    static const QString kSuperVipTitle;     // "超级会员线路"
    static constexpr int kToolHeight = 60;
    static constexpr int kZoneHeader = 56;
    static constexpr int kZoneGap = 8;
    static constexpr int kSideInset = 10;
    static constexpr QSize kSegmentSize{373, 32};
    static constexpr QSize kAdSize{250, 60};
    static constexpr int kAdRightInset = 6;
    static constexpr quint64 kAdType = 1;

    // What was clicked (see doChanegLine).
    enum SelectType : qint64 {
        kFreeAuto = 0,
        kVipAuto = 1,
        kVipGroupAuto = 2,
        kVipGroupLine = 3,
        kSuperVipGroupAuto = 4,
        kSuperVipGroupLine = 5,
    };

    explicit VLLineView(QWidget* parent = nullptr);
    ~VLLineView() override;

    // ---- What the home page uses ----------------------------------------------------------------
    void setDidSelectLine(DidSelectLine block) { m_didSelectLine = std::move(block); }
    void setIsConnecting(bool connecting) { m_isConnecting = connecting; }
    bool isConnecting() const { return m_isConnecting; }
    void loadAllLineView();
    // Starts the group signal test; its levels reach the rows' state icons while the panel lives.
    void updateNetDealy();
    void setIsShowNoServerLineView(bool hide, const QVariantMap& resultDict);
    void clearAllView();
    // The close request: posts "RemoveViewAction".
    void doClick();

    // ---- The line change ------------------------------------------------------------------------
    // A click on a choice: asks first while a connection runs (unless told not to ask again).
    void clickChoice(QWidget* row, const LinePtr& line, const GroupPtr& group, qint32 privilege, qint64 selectType);
    void doChanegLine(QWidget* row, const LinePtr& line, const GroupPtr& group, qint32 privilege, qint64 selectType,
                      bool isReConnecting);
    // Marks the row (a header row, a line row or a group row) selected and the one before not.
    void setSelectedCell(QWidget* row);
    void pushVipPage(bool superVip);
    void showTipAndRecordWithCurrentLine(const LinePtr& line, const GroupPtr& group);

    // ---- Inside the chooser ---------------------------------------------------------------------
    void updateShowView();
    void loadLeftView();
    void loadRightView();
    void updatemainBgView(qint64 count);
    void setRightCVTypeWithServerLineInfo(const LinePtr& line);
    void setRightCVTypeWithCVDict(const MEGroupCell::ActiveViewDict& dict);
    void updateAdView();
    void updateShowImag();

    // ---- Parts, for tests ------------------------------------------------------------------------
    VLBaseView* bgView() const { return m_bgView; }
    VLLineToolView* toolView() const { return m_toolView; }
    CCNetTipView* netTipView() const { return m_netTipView; }
    QScrollArea* mainScrollView() const { return m_mainScrollView; }
    QWidget* mainBgView() const { return m_mainBgView; }
    FFZoneView* freeLineView() const { return m_freeLineView; }
    FFZoneView* vipLineView() const { return m_vipLineView; }
    VLCustomSegmentControl* segmentControl() const { return m_segmentControl; }
    QWidget* leftView() const { return m_leftView; }
    QWidget* rightView() const { return m_rightView; }
    // The group rows of the list shown now, top to bottom.
    QList<MEGroupCell*> groupRows() const;
    QWidget* adView() const { return m_adView; }
    QWidget* tmpSpeedView() const { return m_tmpSpeedView; }
    QWidget* selectedCell() const { return m_selectedCell; }
    bool isAll() const { return m_isAll; }
    const MEGroupCell::ActiveViewDict& rightCVDIct() const { return m_rightCVDIct; }
    const LineList& tmpPingArr() const { return m_tmpPingArr; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUI();
    void openSpeedView();
    bool speedPageShown() const;
    void removeLists();
    void loadGroupList(bool superVip);
    FFZoneView* makeZone(int type, const QString& title, QWidget* parent);
    // Stacks the member area's group rows and sizes the scrollable document around them.
    void layoutDocument();
    void selectForm(QWidget* row, const LinePtr& line, const GroupPtr& group, bool isReConnecting, bool areaChoice);
    void runDidSelectLine(const LinePtr& line, bool isReConnecting);
    void reloadPingCache();
    static void showSignal(VLChooseLineActiveView* icon, qint32 signal);

    LineViewModel& m_lineVM;
    StatusViewModel& m_statusVM;
    UserViewModel& m_userVM;
    WIShareData& m_shareVM;

    QPointer<VLBaseView> m_bgView;
    QPointer<VLLineToolView> m_toolView;
    QPointer<CCNetTipView> m_netTipView;
    QPointer<QScrollArea> m_mainScrollView;
    QPointer<QWidget> m_mainBgView;
    QPointer<FFZoneView> m_freeLineView;
    QPointer<FFZoneView> m_vipLineView;
    QPointer<VLCustomSegmentControl> m_segmentControl;
    QPointer<QWidget> m_leftView;
    QPointer<QWidget> m_rightView;
    QPointer<QWidget> m_adView;
    QPointer<QWidget> m_selectedCell;
    QPointer<QWidget> m_tmpSpeedView;
    bool m_isAll = false;
    bool m_listHidden = false;
    bool m_isConnecting = false;
    qint64 m_groupCount = 0;
    MEGroupCell::ActiveViewDict m_rightCVDIct;
    LineList m_tmpPingArr;
    DidSelectLine m_didSelectLine;
    // Answers of a rebuild's ad and order requests that arrive after a later rebuild are dropped.
    quint64 m_build = 0;
};
