// The message service against the stand-in service: pages, unread counts, read marks and the
// emptying of the held lists after a sign-in.
#include "MessageTestSupport.h"

#include "core/account/AccountFixture.h"
#include "core/store/StoreTestSupport.h"

namespace {

using namespace messagetest;

class MessageServiceTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        messages = std::make_unique<VLMessageViewModel>(store, vm());
    }

    // ASSERT inside a void helper only returns from the helper; after a timeout the calling test
    // carries on with an unfilled reply.
    void fetch(Reply& reply, qint32 page, qint32 pageSize, quint32 type, bool more)
    {
        messages->getMessageInfoPage(page, pageSize, type, more, reply.completion());
        ASSERT_TRUE(reply.wait());
    }
    // Waits for the read callback; if it never comes, value_or makes the result false.
    bool mark(qint32 id, quint32 type)
    {
        std::optional<bool> answer;
        messages->notifyReadMessage(id, type, [&](bool ok) { answer = ok; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(false);
    }
    std::optional<QVariantMap> storedMarks() { return store.getReadMsgDictForKey(CacheManager::kReadMsgDictKey); }
    // Gives 0 when nobody is signed in, the same user id that appears in the read-mark key below.
    qint32 userId() const { return vm().user() ? vm().user()->userId : 0; }

    StoreFile file;
    // Members are built in declaration order, so file exists before store opens it.
    CacheManager store{file.open()};
    std::unique_ptr<VLMessageViewModel> messages;
};

TEST_F(MessageServiceTest, SystemMessagesCountOnlyTheMarksOfThisMachine)
{
    // The service says read; without a mark of ours it is unread all the same.
    const QVariantList added = addMessages(*service, systemMessages().withRead(1).withTitle(QStringLiteral("已读?")));
    ASSERT_EQ(added.size(), 1);
    const qint32 sentRead = added.first().toInt();

    Reply first;
    fetch(first, 1, 10, VLMessageViewModel::kSystemType, false);
    EXPECT_TRUE(first.success);
    EXPECT_EQ(first.status, 1);
    // The added message comes first, then the ids 3, 2 and 1 already held by the service.
    EXPECT_EQ(idsOf(first.list), QList<qint32>({sentRead, 3, 2, 1}));
    EXPECT_EQ(first.list, messages->messageArray());
    // The service marked it read, but this machine has no mark for it, so the local flag stays 0.
    EXPECT_EQ(first.list->first()->read, 0);
    EXPECT_EQ(messages->unReadMessageCount(), 4);
    ASSERT_NE(first.pageInfo, nullptr);
    EXPECT_EQ(first.pageInfo->count, 4);

    // Marking id 3 lowers the count from 4 to 3 and sets the flag of index 1, because the list
    // order is the added message, 3, 2, 1. The stored key joins message id 3 with user id 0.
    EXPECT_TRUE(mark(3, VLMessageViewModel::kSystemType));
    EXPECT_EQ(messages->unReadMessageCount(), 3);
    EXPECT_EQ(first.list->at(1)->read, 1);
    EXPECT_EQ(storedMarks(), QVariantMap({{QStringLiteral("messageInfo3userId0"), 1}}));
    EXPECT_TRUE(loggedRequests(data.path(), kReadPath).isEmpty()) << "system marks stay on this machine";

    // An id that is not held: no entry, no count change, the dictionary is stored all the same.
    EXPECT_TRUE(mark(999, VLMessageViewModel::kSystemType));
    EXPECT_EQ(messages->unReadMessageCount(), 3);
    EXPECT_EQ(storedMarks()->size(), 1);

    // Another service over the same cache (the next account on this machine) reads the marks.
    VLMessageViewModel later(store, vm());
    Reply again;
    later.getMessageInfoPage(1, 10, VLMessageViewModel::kSystemType, false, again.completion());
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(later.unReadMessageCount(), 3);
    EXPECT_EQ(again.list->at(1)->read, 1);
}

TEST_F(MessageServiceTest, PagesAppendOrReplaceAndAFailedReplyChangesNothing)
{
    addMessages(*service, systemMessages().withCount(22));
    Reply page1, page2;
    fetch(page1, 1, 10, VLMessageViewModel::kSystemType, false);
    const VLMessageViewModel::MessageArray held = messages->messageArray();
    ASSERT_EQ(held->size(), 10);
    // 22 added plus the 3 already held make 25 messages, so 3 pages of 10.
    EXPECT_EQ(page1.pageInfo->total, 3);
    EXPECT_EQ(page1.pageInfo->count, 25);

    // With more set, page 2 is appended to the same list object: the pointer is unchanged and the
    // size goes from 10 to 20.
    fetch(page2, 2, 10, VLMessageViewModel::kSystemType, true);
    EXPECT_EQ(messages->messageArray(), held) << "a further page extends the same list";
    EXPECT_EQ(held->size(), 20);
    EXPECT_EQ(messages->pageInfo()->current, 2);
    EXPECT_EQ(messages->unReadMessageCount(), 20);
    const QList<QVariantMap> sent = loggedRequests(data.path(), kQueryPath);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.last().value("page").toInt(), 2);
    EXPECT_EQ(sent.last().value("pageSize").toInt(), 10);
    EXPECT_EQ(sent.last().value("type").toInt(), 1);

    // Requests now fail; the failed reply carries a message, and the held list, page and count all
    // stay as they were.
    pointAtNothing();
    Reply failed;
    fetch(failed, 3, 10, VLMessageViewModel::kSystemType, true);
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.status, 0);
    EXPECT_EQ(failed.msg, QStringLiteral("无网络"));
    EXPECT_EQ(failed.pageInfo, nullptr);
    EXPECT_EQ(failed.list, nullptr);
    EXPECT_EQ(held->size(), 20);
    EXPECT_EQ(messages->pageInfo()->current, 2);
    EXPECT_EQ(messages->unReadMessageCount(), 20);

    // A first page past the end: the held list and its count become empty.
    startService();
    Reply beyond;
    fetch(beyond, 9, 10, VLMessageViewModel::kSystemType, false);
    EXPECT_EQ(beyond.status, 1);
    ASSERT_NE(beyond.list, nullptr);
    EXPECT_TRUE(beyond.list->isEmpty());
    EXPECT_EQ(messages->unReadMessageCount(), 0);
    EXPECT_EQ(messages->pageInfo()->current, 9);
}

TEST_F(MessageServiceTest, UnreadQueriesAskOnlyWhileNothingIsHeld)
{
    touristLogin();
    struct Case {
        quint32 type;
        // A member-function pointer lets the same steps run for both the system and the personal
        // query.
        void (VLMessageViewModel::*query)(VLMessageViewModel::Completion);
    };
    for (const Case& c : {Case{VLMessageViewModel::kSystemType, &VLMessageViewModel::getSystemUnReadMsgCompletion},
                          Case{VLMessageViewModel::kPersonType, &VLMessageViewModel::getPersonUnReadMsgCompletion}}) {
        SCOPED_TRACE(c.type);
        const qsizetype before = loggedRequests(data.path(), kQueryPath).size();
        Reply first;
        (messages.get()->*c.query)(first.completion());
        ASSERT_TRUE(first.wait());
        const QList<QVariantMap> sent = loggedRequests(data.path(), kQueryPath);
        ASSERT_EQ(sent.size(), before + 1);
        // An unread query asks for page 1 with a page size of 100 of its own type.
        EXPECT_EQ(sent.last().value("pageSize").toInt(), 100);
        EXPECT_EQ(sent.last().value("page").toInt(), 1);
        EXPECT_EQ(sent.last().value("type").toUInt(), c.type);
        ASSERT_NE(first.list, nullptr);
        ASSERT_FALSE(first.list->isEmpty());

        // With messages already held, the second call answers at once with success and status 1,
        // no message, page or list, and sends no request.
        Reply held;
        (messages.get()->*c.query)(held.completion());
        EXPECT_EQ(held.calls, 1) << "answered at once";
        EXPECT_TRUE(held.success);
        EXPECT_EQ(held.status, 1);
        EXPECT_EQ(held.msg, std::nullopt);
        EXPECT_EQ(held.pageInfo, nullptr);
        EXPECT_EQ(held.list, nullptr);
        EXPECT_EQ(loggedRequests(data.path(), kQueryPath).size(), before + 1);
    }
}

TEST_F(MessageServiceTest, PersonalMarksLowerTheCountEvenWhenTheyFailButNeverBelowZero)
{
    touristLogin();
    ASSERT_GT(userId(), 0);
    addMessages(*service, personalMessages(userId()).withTitle(QStringLiteral("个人")));
    Reply page;
    fetch(page, 1, 10, VLMessageViewModel::kPersonType, false);
    // Two personal messages: the welcome message and the one just added.
    ASSERT_EQ(page.list->size(), 2);  // the welcome message and ours
    EXPECT_EQ(messages->unReadPersonMessageCount(), 2);

    const qint32 first = page.list->at(0)->messageId;
    // A personal mark sends one request carrying the message id; the count drops from 2 to 1,
    // while the list entry's own read flag stays 0.
    EXPECT_TRUE(mark(first, VLMessageViewModel::kPersonType));
    EXPECT_EQ(messages->unReadPersonMessageCount(), 1);
    const QList<QVariantMap> marks = loggedRequests(data.path(), kReadPath);
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks.first().value("messageIds").toList(), QVariantList({first}));
    EXPECT_EQ(page.list->at(0)->read, 0) << "the page sets the message's own flag";

    // With the service gone the mark fails, yet the count still drops to 0; a second failed mark
    // leaves it at 0 instead of going negative.
    service.reset();
    pointAtNothing();
    const qint32 second = page.list->at(1)->messageId;
    EXPECT_FALSE(mark(second, VLMessageViewModel::kPersonType));
    EXPECT_EQ(messages->unReadPersonMessageCount(), 0);
    EXPECT_FALSE(mark(second, VLMessageViewModel::kPersonType));
    EXPECT_EQ(messages->unReadPersonMessageCount(), 0);
}

TEST_F(MessageServiceTest, ASignInEmptiesBothHeldListsInPlace)
{
    touristLogin();
    Reply system, person;
    fetch(system, 1, 10, VLMessageViewModel::kSystemType, false);
    fetch(person, 1, 10, VLMessageViewModel::kPersonType, false);
    ASSERT_FALSE(system.list->isEmpty());
    ASSERT_FALSE(person.list->isEmpty());
    const qint32 systemUnread = messages->unReadMessageCount();
    // Connects the sign-in's clearing step to this view model, so signing in empties its lists.
    CoreHooks::shared().clearMessageLists = [this] { messages->clearMessageLists(); };

    // Clearing the user makes the next tourist login a fresh sign-in.
    vm().setUser(nullptr);
    const StatusOutcome login = touristLogin();
    ASSERT_GE(login.status, 1);
    // The lists are emptied in place: they are the same objects the earlier replies hold.
    EXPECT_TRUE(system.list->isEmpty());
    EXPECT_TRUE(person.list->isEmpty());
    EXPECT_EQ(messages->messageArray(), system.list);
    EXPECT_EQ(messages->personMessageArray(), person.list);
    EXPECT_EQ(messages->unReadMessageCount(), systemUnread) << "counts stay until the next query";

    // With nothing held the next unread query asks again.
    const qsizetype before = loggedRequests(data.path(), kQueryPath).size();
    Reply query;
    messages->getSystemUnReadMsgCompletion(query.completion());
    ASSERT_TRUE(query.wait());
    EXPECT_EQ(loggedRequests(data.path(), kQueryPath).size(), before + 1);
}

}  // namespace
