/*
 * Fetches system and personal messages from the service a page at a time, holds one list per kind
 * and keeps an unread count for each. getMessageInfoPage sends the query; on an accepted reply
 * takePage replaces or extends the held list and recounts before the completion sees it. A system
 * message's read flag is rewritten from m_readMsgDict, which is loaded from the cache once at
 * construction and saved whole by notifyReadMessage. Each reply first checks a weak copy of m_life
 * and is dropped once this object is gone.
 */
#include "prompts/VLMessageViewModel.h"

#include "core/CoreHooks.h"
#include "core/account/UserViewModel.h"
#include "core/store/CacheManager.h"

#include <algorithm>

namespace {

// Only a read value of exactly 0 counts as unread; for read flags {0, 1, 0} the result is 2.
qint32 unreadIn(const VLMessageViewModel::MessageList& list)
{
    return qint32(std::count_if(list.cbegin(), list.cend(), [](const auto& m) { return m->read == 0; }));
}

}  // namespace

QString VLMessageViewModel::readMarkKey(qint32 messageId)
{
    // For message 42 the key is "messageInfo42userId0".
    return QStringLiteral("messageInfo%1userId0").arg(messageId);
}

// Private, reached by the ViewModel base through the friend declaration.
VLMessageViewModel::VLMessageViewModel() : VLMessageViewModel(CacheManager::sharedManager(), UserViewModel::sharedBaseViewModel()) {}

VLMessageViewModel::VLMessageViewModel(CacheManager& cache, UserViewModel& userVM)
    : m_cache(&cache), m_userVM(&userVM), m_messageArray(std::make_shared<MessageList>()),
      m_personMessageArray(std::make_shared<MessageList>())
{
    // With no stored dictionary the marks start empty; after this, marks go only to the cache
    // through setReadMsgDict.
    m_readMsgDict = m_cache->getReadMsgDictForKey(CacheManager::kReadMsgDictKey).value_or(QVariantMap());
}

VLMessageViewModel::~VLMessageViewModel() = default;

void VLMessageViewModel::installHooks()
{
    // The lambda captures nothing and looks up the shared instance each time the hook is called.
    CoreHooks::shared().clearMessageLists = [] { sharedBaseViewModel().clearMessageLists(); };
}

void VLMessageViewModel::clearMessageLists()
{
    // Emptied in place rather than replaced, so every holder of these shared pointers sees empty
    // lists.
    m_messageArray->clear();
    m_personMessageArray->clear();
}

void VLMessageViewModel::getMessageInfoPage(qint32 page, qint32 pageSize, quint32 type, bool onMoreMsg,
                                            Completion completion)
{
    const std::shared_ptr<User> user = m_userVM->user();
    // With no signed-in user the query is still sent, with userId 0 and an empty token.
    const qint64 userId = user ? user->userId : 0;
    const QString token = user ? user->token : QString();
    const std::weak_ptr<int> life = m_life;
    client().queryMessageUserId(
        userId, token, page, pageSize, qint32(type),
        [this, life, type, onMoreMsg, completion = std::move(completion)](
            bool success, int status, const std::optional<QString>& msg, const QVariant& fields) {
            // this is captured raw; the lock fails once m_life has been destroyed with the object.
            if (!life.lock())
                return;
            // A status other than 1 is a failure even when success is true; the held list and
            // counts stay as they were.
            if (!success || status != 1) {
                if (completion)
                    completion(success, status, msg, nullptr, nullptr);
                return;
            }
            // Done before the completion so that it receives the updated list and page record.
            takePage(type, onMoreMsg, fields);
            if (!completion)
                return;
            if (type == kPersonType)
                completion(success, 1, msg, m_personPageInfo, m_personMessageArray);
            else
                completion(success, 1, msg, m_pageInfo, m_messageArray);
        });
}

void VLMessageViewModel::takePage(quint32 type, bool onMoreMsg, const QVariant& fields)
{
    const QVariantMap dict = fields.toMap();
    const bool person = type == kPersonType;
    // References, so the assignments below replace the members themselves.
    PagePtr& pageInfo = person ? m_personPageInfo : m_pageInfo;
    MessageArray& held = person ? m_personMessageArray : m_messageArray;

    const QVariant page = dict.value(QStringLiteral("page"));
    // The previous page record stays when the reply has no page map or it does not convert.
    if (page.typeId() == QMetaType::QVariantMap)
        if (auto mapped = PageInfo::dictToInfoWithDict(page))
            pageInfo = mapped;

    const MessageList messages = MessageInfo::staticClass().infoArrayOf<MessageInfo>(dict.value(QStringLiteral("list")));
    // Appending changes the object callers already hold; replacing leaves their old pointer with
    // the old contents.
    if (onMoreMsg)
        held->append(messages);
    else
        held = std::make_shared<MessageList>(messages);

    if (person) {
        // Personal counts use the read flags exactly as the service sent them.
        m_unReadPersonMessageCount = unreadIn(*held);
        return;
    }
    // The service's own flag of a system message never counts: only this machine's marks do.
    for (const MessagePtr& message : *held)
        message->read = m_readMsgDict.value(readMarkKey(message->messageId)).toInt();
    m_unReadMessageCount = unreadIn(*held);
}

void VLMessageViewModel::notifyReadMessage(qint32 messageId, quint32 type, std::function<void(bool)> success)
{
    if (type == kPersonType) {
        const std::shared_ptr<User> user = m_userVM->user();
        const std::weak_ptr<int> life = m_life;
        client().notifyReadUserId(user ? user->userId : 0, user ? user->token : QString(), QVariantList{messageId},
                                  [this, life, success = std::move(success)](bool, int status,
                                                                             const std::optional<QString>&,
                                                                             const QVariant&) {
                                      if (!life.lock())
                                          return;
                                      // Lowered whatever the reply says, as the badge expects.
                                      m_unReadPersonMessageCount = std::max(m_unReadPersonMessageCount - 1, 0);
                                      if (success)
                                          success(status > 0);
                                  });
        return;
    }
    // Any type other than 1 or 3 is answered false and changes nothing.
    if (type != kSystemType) {
        if (success)
            success(false);
        return;
    }
    // Only the held system list is searched; an id not held leaves counts alone, but the
    // dictionary is still saved.
    const auto found = std::find_if(m_messageArray->cbegin(), m_messageArray->cend(),
                                    [messageId](const MessagePtr& m) { return m->messageId == messageId; });
    if (found != m_messageArray->cend()) {
        (*found)->read = 1;
        m_readMsgDict.insert(readMarkKey(messageId), 1);
        m_unReadMessageCount = std::max(m_unReadMessageCount - 1, 0);
    }
    // The whole dictionary is written each time; success reports whether that write succeeded.
    const bool stored = m_cache->setReadMsgDict(m_readMsgDict, CacheManager::kReadMsgDictKey);
    if (success)
        success(stored);
}

void VLMessageViewModel::unreadQuery(quint32 type, Completion completion)
{
    const MessageArray& held = type == kPersonType ? m_personMessageArray : m_messageArray;
    // A non-empty held list means the count is already known, so the answer carries no page or
    // list.
    if (held && !held->isEmpty()) {
        if (completion)
            completion(true, 1, std::nullopt, nullptr, nullptr);
        return;
    }
    // Page 1 replaces the held list, which also refreshes the count.
    getMessageInfoPage(1, kUnreadQueryPageSize, type, false, std::move(completion));
}

void VLMessageViewModel::getSystemUnReadMsgCompletion(Completion completion)
{
    unreadQuery(kSystemType, std::move(completion));
}

void VLMessageViewModel::getPersonUnReadMsgCompletion(Completion completion)
{
    unreadQuery(kPersonType, std::move(completion));
}
