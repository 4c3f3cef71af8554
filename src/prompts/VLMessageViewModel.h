#pragma once
// The message service: system messages (type 1) and personal messages (type 3), fetched page by
// page, counted as unread and marked read. A personal message's read state lives on the service;
// a system message's only on this machine, in the read-mark dictionary of the app cache.
//
// Main thread only; the request layer calls back on the main thread. The reply handled last
// decides the held list of its kind.
#include "core/account/BaseViewModel.h"
#include "core/model/MessageInfo.h"
#include "core/model/PageInfo.h"

#include <QList>
#include <algorithm>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class CacheManager;
class UserViewModel;

class VLMessageViewModel : public ViewModel<VLMessageViewModel> {
public:
    using MessagePtr = std::shared_ptr<MessageInfo>;
    using MessageList = QList<MessagePtr>;
    // The held list itself: the message centre shows this very object, so emptying it in place
    // empties what the page shows.
    using MessageArray = std::shared_ptr<MessageList>;
    using PagePtr = std::shared_ptr<PageInfo>;
    // (success, status, msg, page record, list); the last two are none when the reply was not taken.
    using Completion = std::function<void(bool success, int status, const std::optional<QString>& msg,
                                          const PagePtr& pageInfo, const MessageArray& list)>;

    static constexpr quint32 kSystemType = 1;
    static constexpr quint32 kPersonType = 3;
    static constexpr qint32 kUnreadQueryPageSize = 100;

    // The read-mark key of a system message. Every key ends in userId0, whatever account is
    // signed in: the stored marks rely on that form.
    static QString readMarkKey(qint32 messageId);

    // A service over another cache and account service (tests); the app uses sharedBaseViewModel().
    VLMessageViewModel(CacheManager& cache, UserViewModel& userVM);
    ~VLMessageViewModel() override;

    // Fills core's clearMessageLists slot with the shared instance.
    static void installHooks();

    CacheManager& cache() const { return *m_cache; }
    UserViewModel& userVM() const { return *m_userVM; }
    const QVariantMap& readMsgDict() const { return m_readMsgDict; }
    PagePtr pageInfo() const { return m_pageInfo; }
    PagePtr personPageInfo() const { return m_personPageInfo; }
    const MessageArray& messageArray() const { return m_messageArray; }
    const MessageArray& personMessageArray() const { return m_personMessageArray; }
    qint32 unReadMessageCount() const { return m_unReadMessageCount; }
    qint32 unReadPersonMessageCount() const { return m_unReadPersonMessageCount; }
    // Counts below 0 are taken as 0.
    void setUnReadMessageCount(qint32 count) { m_unReadMessageCount = std::max(count, 0); }
    void setUnReadPersonMessageCount(qint32 count) { m_unReadPersonMessageCount = std::max(count, 0); }

    // One page of one kind; onMoreMsg appends it to the held list, else the list is replaced.
    void getMessageInfoPage(qint32 page, qint32 pageSize, quint32 type, bool onMoreMsg, Completion completion);
    // Records one message as read; success gets whether the mark was taken.
    void notifyReadMessage(qint32 messageId, quint32 type, std::function<void(bool)> success);
    // Make sure the unread count of a kind is known: page 1 of 100 when nothing is held, else an
    // answer of (YES, 1, none, none, none) at once.
    void getSystemUnReadMsgCompletion(Completion completion);
    void getPersonUnReadMsgCompletion(Completion completion);
    // After a sign-in: both held lists are emptied in place; counts and marks stay.
    void clearMessageLists();

private:
    friend class ViewModel<VLMessageViewModel>;
    VLMessageViewModel();

    void takePage(quint32 type, bool onMoreMsg, const QVariant& fields);
    void unreadQuery(quint32 type, Completion completion);

    CacheManager* m_cache;
    UserViewModel* m_userVM;
    QVariantMap m_readMsgDict;
    PagePtr m_pageInfo;
    PagePtr m_personPageInfo;
    MessageArray m_messageArray;
    MessageArray m_personMessageArray;
    qint32 m_unReadMessageCount = 0;
    qint32 m_unReadPersonMessageCount = 0;
    // Replies that arrive after the service is gone (tests) are dropped.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
