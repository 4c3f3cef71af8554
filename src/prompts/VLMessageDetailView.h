#pragma once
// One message in place of the message centre's list: a back button, the title, the creation
// time and the body in a scroll view. The last web address of the body is a link; only http and
// https addresses count as addresses, and a click opens one in the browser.
#include "core/model/MessageInfo.h"
#include "ui/VLBaseView.h"

#include <QPointer>
#include <QUrl>
#include <functional>
#include <QList>
#include <memory>
#include <optional>

#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"

#include <QScrollArea>
#include <QTextBrowser>

class VLMessageDetailView : public VLBaseView {
    Q_OBJECT
public:
    static constexpr int kBackSize = 28;
    static constexpr int kBackTop = 8;

    explicit VLMessageDetailView(QWidget* parent = nullptr);

    // Fills the page; the message is not kept.
    void setMessageInfo(const std::shared_ptr<const MessageInfo>& info);
    void setMsgContent(const QString& content);
    // Closes the page, then runs btnClick.
    void backAction();
    void setBtnClick(std::function<void()> click) { m_btnClick = std::move(click); }

    // A creation time "yyyy-MM-dd HH:mm:ss" as "yyyy-MM-dd HH:mm"; empty when it is not that form.
    static QString shownTime(const QString& createTime);
    // The web addresses (http and https with a host) found in the text, with their places, in order.
    struct Link {
        int start = 0;
        int length = 0;
        QUrl url;
    };
    static QList<Link> detectLinks(const QString& text);

    VLCustomLabel* msgTitleLabel() const { return m_msgTitleLabel; }
    VLCustomLabel* msgTimeLabel() const { return m_msgTimeLabel; }
    QScrollArea* scrollView() const { return m_scrollView; }
    QTextBrowser* msgContentView() const { return m_msgContentView; }
    VLCustomButton* backBtn() const { return m_backBtn; }
    // The body's link, or none.
    std::optional<Link> link() const { return m_link; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUI();
    void openLink(const QUrl& url);
    void layoutContent();

    QPointer<VLCustomLabel> m_msgTitleLabel;
    QPointer<VLCustomLabel> m_msgTimeLabel;
    QPointer<QScrollArea> m_scrollView;
    QPointer<QWidget> m_documentView;
    QPointer<QTextBrowser> m_msgContentView;
    QPointer<VLCustomButton> m_backBtn;
    std::optional<Link> m_link;
    std::function<void()> m_btnClick;
    bool m_closed = false;
};
