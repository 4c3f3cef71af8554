#pragma once
// The message centre: system and personal messages in two tabs with unread badges. A tab shows
// its cached list at once, loads its first page of 10 and further pages when its list is
// scrolled to the end; a click on a row marks the message read and opens its detail page in
// place of the list. Main thread only.
#include "prompts/VLMessageViewModel.h"
#include "ui/VLBaseView.h"

#include <QPointer>
#include <QWidget>
#include <functional>

#include "prompts/VLMessageDetailView.h"
#include "ui/CCNetTipView.h"
#include "ui/LayerView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"

#include <QScrollArea>

class VLMessageTableView;

// One row: a card with the unread dot, the title (at most two lines) and the creation time.
class FFMessageCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowGap = 16;

    explicit FFMessageCell(int width, QWidget* parent = nullptr);

    void setContentInfo(const std::shared_ptr<const MessageInfo>& info);
    void setReadStatus(qint32 read);
    void btmBtnClick();
    void setBtnClick(std::function<void()> click) { m_btnClick = std::move(click); }

    VLBaseView* bgView() const { return m_bgView; }
    ui::LayerView* redView() const { return m_redView; }
    VLCustomLabel* titleLb() const { return m_titleLb; }
    VLCustomLabel* timeLb() const { return m_timeLb; }
    VLCustomButton* cellBtnClick() const { return m_cellBtnClick; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setCellContent();
    void layoutParts();

    QPointer<VLBaseView> m_bgView;
    QPointer<ui::LayerView> m_redView;
    QPointer<VLCustomLabel> m_titleLb;
    QPointer<VLCustomLabel> m_timeLb;
    QPointer<VLCustomButton> m_cellBtnClick;
    std::function<void()> m_btnClick;
};

class VLMessageView : public VLBaseView {
    Q_OBJECT
public:
    static constexpr int kSegmentTop = 26;
    static constexpr int kSegmentLeft = 30;
    static constexpr int kSegmentWidth = 307;
    static constexpr int kSegmentHeight = 43;
    static constexpr int kListInset = 58;
    static constexpr qint32 kPageSize = 10;
    static constexpr qreal kTitleLayoutWidth = 460;

    explicit VLMessageView(QWidget* parent = nullptr);
    // A page over another message service (tests).
    explicit VLMessageView(VLMessageViewModel& messageVM, QWidget* parent = nullptr);
    ~VLMessageView() override;

    void showMessageView();
    void refreshMsgCount();
    void updateUnRead();
    void updateUnReadViewFrame();
    void setSystomMsgContent();
    void setPersonMsgContent();
    void requestSystemMsg();
    void requestPersionMsg();
    void downRefreshActionType(quint32 type);
    void sendMsgPage(qint32 page, qint32 pageSize, quint32 type, bool onMoreMsg);
    void requestMoreSystemMsg();
    void requestMorePersonMsg();
    // The list was scrolled (its clip view's bounds changed).
    void boundsDidChangeNotification();
    void setNoMessageTipView();
    void removeLoadingView();

    // Table data source and delegate.
    int numberOfRowsInTableView() const;
    int tableViewHeightOfRow(int row) const;
    QWidget* tableViewViewForRow(VLMessageTableView* table, int row, FFMessageCell* reusable);
    static qreal heightForString(const QString& text, const QFont& font, qreal width);

    // Run with YES each time a message was marked read.
    void setNotifyReadMsg(std::function<void(bool)> notify) { m_notifyReadMsg = std::move(notify); }

    // The offset of the last page trigger, one for the whole application (every page, both tabs).
    static qreal lastTriggerOffset();
    static void setLastTriggerOffset(qreal offset);

    VLCustomSegmentControl* segmentControl() const { return m_segmentControl; }
    bool isSelectAbord() const { return m_isSelectAbord; }
    QScrollArea* mainScrollView() const { return m_mainScrollView; }
    VLMessageTableView* systemTableView() const { return m_systemTableView; }
    VLMessageTableView* personTableView() const { return m_personTableView; }
    const VLMessageViewModel::MessageArray& msgArray() const { return m_msgArray; }
    const VLMessageViewModel::MessageArray& personMsgArray() const { return m_personMsgArray; }
    VLMessageViewModel::PagePtr pageInfo() const { return m_pageInfo; }
    VLMessageViewModel::PagePtr personMsgPageInfo() const { return m_personMsgPageInfo; }
    VLMessageViewModel& messageVM() const { return *m_messageVM; }
    VLCustomLabel* tipLabel() const { return m_tipLabel; }
    CCNetTipView* netTipView() const { return m_netTipView; }
    bool isRefresh() const { return m_isRefresh; }
    VLCustomLabel* leftUnReadLb() const { return m_leftUnReadLb; }
    VLCustomLabel* rightUnReadLb() const { return m_rightUnReadLb; }
    VLMessageDetailView* detailVC() const { return m_detailVC; }

private:
    void segmentClicked(long index);
    void buildTab(quint32 type);
    void takeReply(quint32 type, int status, bool success, const VLMessageViewModel::PagePtr& pageInfo,
                   const VLMessageViewModel::MessageArray& list);
    void rowClicked(std::shared_ptr<MessageInfo> message);
    void reloadTable(quint32 type);
    VLMessageViewModel::MessageArray currentList() const;

    QPointer<VLCustomSegmentControl> m_segmentControl;
    bool m_isSelectAbord = false;
    QPointer<QScrollArea> m_mainScrollView;
    QPointer<VLMessageTableView> m_systemTableView;
    QPointer<VLMessageTableView> m_personTableView;
    VLMessageViewModel::MessageArray m_msgArray;
    VLMessageViewModel::MessageArray m_personMsgArray;
    VLMessageViewModel::PagePtr m_pageInfo;
    VLMessageViewModel::PagePtr m_personMsgPageInfo;
    VLMessageViewModel* m_messageVM;
    QPointer<VLCustomLabel> m_tipLabel;
    QPointer<CCNetTipView> m_netTipView;
    bool m_isRefresh = false;
    QPointer<VLCustomLabel> m_leftUnReadLb;
    QPointer<VLCustomLabel> m_rightUnReadLb;
    QPointer<VLMessageDetailView> m_detailVC;
    std::function<void(bool)> m_notifyReadMsg;
};

// The list of one tab: rows stacked top to bottom, as tall as they are together, as wide as its
// scroll view. The page is its data source.
class VLMessageTableView : public QWidget {
    Q_OBJECT
public:
    // The one column's width: rows are this wide at the list's left, whatever the list's width.
    static constexpr int kColumnWidth = 304;

    VLMessageTableView(VLMessageView* dataSource, const QString& identifier, QWidget* parent = nullptr);

    QString identifier() const { return m_identifier; }
    void reloadData();
    int numberOfRows() const { return int(m_rows.size()); }
    FFMessageCell* cellAtRow(int row) const;
    // Keeps the list as wide as this view (its scroll view's visible part).
    void followWidthOf(QWidget* viewport);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<VLMessageView> m_dataSource;
    QString m_identifier;
    QList<QPointer<FFMessageCell>> m_rows;
};
