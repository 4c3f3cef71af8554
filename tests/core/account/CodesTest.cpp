// Calling codes with their per-language 15-day cache, the verification-code event, picture
// codes, and the region check with the bind-phone rule.
#include "AccountFixture.h"

#include "core/net/ApiPathTable.h"
#include "core/util/CCLanguageManager.h"
#include "devservice/UtilRoutes.h"
#include "platform/Clock.h"

#include <QImage>

namespace {

using devservice::Reply;
// Tests the account view model's calling-code list, its verification-code and picture-code
// requests, and the region query with its bind-phone rule, all against the dev service. The clock
// and the interface language are under the fixture's control. Each test starts the service through
// the fixture and swaps single paths with answer or recordPath. It then drives a request through
// wait, which returns once that request's completion has run. SetUp pins the clock to 2024-05-01
// 12:00 and the language to zh-Hans, and clears the cached calling codes of both languages, so
// every test begins with a fetch; TearDown restores clock and language.
const QString kNationPrefix = ApiPathTable::kNationPrefix;
const QString kIpQuery = ApiPathTable::kIpQuery;
const QString kBound = ApiPathTable::kBoundList;

// Builds one country entry in the form the calling-code reply carries. The code doubles as name
// and index, so entries differ only by code and prefix.
QVariantMap country(const QString& code, const QString& prefix)
{
    return {{"code", code}, {"name", code}, {"prefix", prefix}, {"index", code}, {"rank", 1}};
}

// Reduces a parsed calling-code list to its prefixes in order, so lists can be compared as plain
// strings.
QStringList prefixesOf(const QList<std::shared_ptr<NationPrefixInfo>>& list)
{
    QStringList out;
    for (const auto& info : list)
        out << info->prefix;
    return out;
}

// Adds clock and language control to AccountFixture, plus helpers that block until a completion
// has run.
class CodesTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The language is saved so TearDown can put it back. The calling-code cache keys include
        // the language, so tests fix it to zh-Hans.
        m_savedLanguage = CCLanguageManager::shareInstance().currentLanguage();
        CCLanguageManager::shareInstance().saveLanguage("zh-Hans");
        // Both the date entry and the list entry are removed for each language used here, so no
        // list left by an earlier test counts as fresh.
        for (const char* language : {"zh-Hans", "en"}) {
            cache().preference().removeValueWithKey(QStringLiteral("NationPrefix_%1").arg(language));
            cache().preference().removeValueWithKey(QStringLiteral("NationPrefixArr_%1").arg(language));
        }
        // The clock source reads the field each time it is asked, so assigning now later in a test
        // moves the time the code sees.
        now = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0));
        platform::clock::setSource([this] { return now; });
    }

    void TearDown() override
    {
        // The clock source is cleared first, so no later code reads this fixture's field.
        platform::clock::setSource(nullptr);
        // Only restored when SetUp got as far as saving a language.
        if (m_savedLanguage)
            CCLanguageManager::shareInstance().saveLanguage(*m_savedLanguage);
        AccountFixture::TearDown();
    }

    // Runs one asynchronous call with a fresh outcome's completion and returns once that
    // completion has run at least once. A call that never completes fails the wait and returns the
    // untouched outcome.
    StatusOutcome wait(const std::function<void(UserViewModel::Completion)>& call)
    {
        StatusOutcome o;
        call(o.completion());
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        return o;
    }

    StatusOutcome loadCodes()
    {
        return wait([](auto done) { vm().getNationPrefixCompletion(done); });
    }

    // The region the service reports, the user and the accounts bound to it.
    void arrangeRegion(const QVariant& nation, const QVariant& province, qint32 userId, const QString& boundPhone)
    {
        // The service restarts and the request record is emptied, so the request checks afterwards
        // see only this arrangement and the queries that follow it.
        startService();
        requests.clear();
        QVariantMap fields{{"ip", "10.1.2.3"}};
        // An invalid QVariant leaves the field out of the reply entirely; this is how the cases
        // model a missing nation or province.
        if (nation.isValid())
            fields.insert("nation", nation);
        if (province.isValid())
            fields.insert("province", province);
        answer(kIpQuery, Reply::ok(fields));
        auto user = std::make_shared<User>();
        user->userId = userId;
        user->token = "tk";
        vm().setUser(user);
        // Every bound list has an e-mail account of type 4. A phone account of type 3 is added
        // only when the case gives one.
        QVariantList bound{QVariantMap{{"account", "a@example.org"}, {"accountType", 4}}};
        if (!boundPhone.isEmpty())
            bound.append(QVariantMap{{"account", boundPhone}, {"accountType", 3}});
        answer(kBound, Reply::ok(QVariantMap{{"bound", bound}}));
        wait([](auto done) { vm().queryBindListWithcompletion(done); });
        // The bound list sets the phone itself; the rule must find it in the bound accounts.
        vm().user()->phone = QString();
    }

    // Asks the region rule once and returns its answer. The test fails if the callback has run
    // more than once by the time the wait ends.
    bool safety(bool isLogin)
    {
        int calls = 0;
        bool answer = false;
        vm().querySafetyIsLogin(isLogin, [&](bool a) {
            ++calls;
            answer = a;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return calls > 0; }));
        EXPECT_EQ(calls, 1);
        return answer;
    }

    // The time the clock source returns; tests assign it to move time.
    QDateTime now;

private:
    std::optional<QString> m_savedLanguage;
};

// ---- calling codes ----------------------------------------------------------------------------

TEST_F(CodesTest, CallingCodesAreCachedFifteenDaysPerLanguage)
{
    // Counts fetches and puts the count into the US prefix, so the prefix shows which fetch a list
    // came from: 1 for the first, 2 for the second, 3 for the third.
    int served = 0;
    recordPath(kNationPrefix, [&](const devservice::Request&) {
        ++served;
        return Reply::ok(QVariantMap{{"countries", QVariantList{country("CN", "86"), country("US", QString::number(served))}}});
    });

    StatusOutcome o = loadCodes();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(served, 1);
    EXPECT_EQ(prefixesOf(vm().nationPrefixArr()), (QStringList{"86", "1"}));
    // The stored date is the expiry, not the fetch time: 2024-05-01 12:00:00 plus fifteen days
    // gives 2024-05-16 12:00:00.
    EXPECT_EQ(cache().getLastUpdateNationPrefixInfoDateWithKey("NationPrefix_zh-Hans"), QString("2024-05-16 12:00:00"));

    // Within the fifteen days, and at the very second they end, the stored list answers.
    for (const QDateTime& at : {QDateTime(QDate(2024, 5, 10), QTime(8, 0)), QDateTime(QDate(2024, 5, 16), QTime(12, 0))}) {
        SCOPED_TRACE(qPrintable(at.toString()));
        now = at;
        o = loadCodes();
        // A cached answer still calls the completion exactly once, as a success with status 1 and
        // an empty message, and served stays at 1.
        EXPECT_EQ(o.calls, 1);
        EXPECT_TRUE(o.success);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.msg, "");
        EXPECT_EQ(served, 1);
        EXPECT_EQ(prefixesOf(vm().nationPrefixArr()), (QStringList{"86", "1"}));
    }

    // Another language has its own entry.
    CCLanguageManager::shareInstance().saveLanguage("en");
    // Switching to en gives a miss under NationPrefix_en, so a second fetch runs. Its list, with
    // US prefix 2, is stored beside the zh-Hans one without replacing it.
    loadCodes();
    EXPECT_EQ(served, 2);
    EXPECT_EQ(prefixesOf(vm().nationPrefixArr()), (QStringList{"86", "2"}));
    EXPECT_EQ(prefixesOf(cache().getNationPrefixArrWithKey("NationPrefixArr_zh-Hans")), (QStringList{"86", "1"}));
    EXPECT_EQ(prefixesOf(cache().getNationPrefixArrWithKey("NationPrefixArr_en")), (QStringList{"86", "2"}));

    // One second after the end the list is fetched again.
    CCLanguageManager::shareInstance().saveLanguage("zh-Hans");
    // 12:00:01 is one second past the stored 12:00:00 expiry, so the cache is stale and the third
    // fetch runs. Its new expiry is that time plus fifteen days, 2024-05-31 12:00:01.
    now = QDateTime(QDate(2024, 5, 16), QTime(12, 0, 1));
    loadCodes();
    EXPECT_EQ(served, 3);
    EXPECT_EQ(prefixesOf(vm().nationPrefixArr()), (QStringList{"86", "3"}));
    EXPECT_EQ(cache().getLastUpdateNationPrefixInfoDateWithKey("NationPrefix_zh-Hans"), QString("2024-05-31 12:00:01"));
}

TEST_F(CodesTest, AFailedOrEmptyCallingCodeReplyLeavesTheStoredListAlone)
{
    // Seeds the zh-Hans list with one JP entry, prefix 81, whose expiry lies before the fixture's
    // 2024-05-01 noon, so every load below goes to the network.
    cache().saveNationPrefixArray(NationPrefixInfo::dictArrayToInfoArrayWithDictArray(QVariantList{country("JP", "81")}),
                                  "NationPrefixArr_zh-Hans");
    cache().setLastUpdateNationPrefixInfoDate("2024-04-30 00:00:00", "NationPrefix_zh-Hans");  // stale

    // Each case makes the fetch fail in a different way and names the success and status the
    // completion should report. A transport failure gives false and 0, a refused reply passes its
    // -1 through, and an accepted reply without countries still reports 1.
    const struct {
        const char* what;
        std::function<void(CodesTest&)> arrange;
        bool success;
        int status;
    } cases[] = {
        {"transport failure", [](CodesTest& t) { t.pointAtNothing(); }, false, 0},
        {"refused", [](CodesTest& t) { t.answer(kNationPrefix, Reply::error(-1, "busy")); }, true, -1},
        {"accepted without entries", [](CodesTest& t) { t.answer(kNationPrefix, Reply::ok(QVariantMap())); }, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Restarting the service undoes the previous case's route override or unreachable address.
        startService();
        c.arrange(*this);
        const StatusOutcome o = loadCodes();
        EXPECT_EQ(o.success, c.success);
        EXPECT_EQ(o.status, c.status);
        // The in-memory list stays empty rather than falling back to the stale stored one. Neither
        // the stored list nor its expiry date changes.
        EXPECT_TRUE(vm().nationPrefixArr().isEmpty());
        EXPECT_EQ(prefixesOf(cache().getNationPrefixArrWithKey("NationPrefixArr_zh-Hans")), QStringList{"81"});
        EXPECT_EQ(cache().getLastUpdateNationPrefixInfoDateWithKey("NationPrefix_zh-Hans"), QString("2024-04-30 00:00:00"));
    }

    // The stand-in's own list.
    startService();
    // With no override the service's built-in list is used: at least ten entries, with prefix 86
    // first.
    EXPECT_EQ(loadCodes().status, 1);
    EXPECT_GE(vm().nationPrefixArr().size(), 10);
    EXPECT_EQ(vm().nationPrefixArr().first()->prefix, "86");
}

// ---- verification and picture codes -----------------------------------------------------------

TEST_F(CodesTest, VerificationCodeEventDescribesEveryReply)
{
    // Every event id and description the event hook receives.
    QList<std::pair<QString, QVariantMap>> recorded;
    // The completion count at the moment the event fired; comparing it with the final count shows
    // which came first.
    int completionsBeforeEvent = -1;
    int completions = 0;
    CoreHooks::shared().recordEventWithEventId = [&](const QString& id, const QVariantMap& desc) {
        completionsBeforeEvent = completions;
        recorded.append({id, desc});
    };
    // Each case gives the account, its type, how the service answers, and the exact description
    // the GetVerificationCode event should carry. A phone account is split at its dash into
    // country_code and phone, and one without a dash yields empty texts for both. An e-mail
    // account gets an email field and an empty country_code. The event status is 1 for an accepted
    // reply, even when the service says 2, and 0 for a refusal or no network.
    const struct {
        const char* what;
        QString account;
        qint32 accountType;
        std::function<void(CodesTest&)> arrange;
        QVariantMap desc;
    } cases[] = {
        {"phone accepted", "86-13800138000", 3, [](CodesTest& t) { t.answer(ApiPathTable::kVerifyCode, Reply::ok()); },
         {{"country_code", "86"}, {"phone", "13800138000"}, {"status", 1}, {"msg", ""}}},
        {"e-mail refused", "me@example.org", 4,
         [](CodesTest& t) { t.answer(ApiPathTable::kVerifyCode, Reply::error(-4, "已注册")); },
         {{"country_code", ""}, {"email", "me@example.org"}, {"status", 0}, {"msg", "已注册"}}},
        {"phone without a separator", "13800138000", 3,
         [](CodesTest& t) { t.answer(ApiPathTable::kVerifyCode, Reply{2, "sent", {}}); },
         {{"country_code", ""}, {"phone", ""}, {"status", 1}, {"msg", "sent"}}},
        {"no network", "86-13800138000", 3, [](CodesTest& t) { t.pointAtNothing(); },
         {{"country_code", "86"}, {"phone", "13800138000"}, {"status", 0}, {"msg", "无网络"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case restarts the service and clears the request and event records, so the checks
        // see this case alone.
        startService();
        requests.clear();
        recorded.clear();
        c.arrange(*this);
        StatusOutcome o;
        vm().getVerifyCodeWithAccount(c.account, c.accountType, "PHONE_LOGIN", true, UserViewModel::captchaId(),
                                      "validate-text", [&](bool ok, int s, const QString& m) {
                                          ++completions;
                                          o.completion()(ok, s, m);
                                      });
        ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        ASSERT_EQ(recorded.size(), 1);
        // Trace of the first case: the event fires while completions is 0, then the completion
        // raises it to 1, and 0 equals 1 − 1. A completion before the event would leave the two
        // equal.
        EXPECT_EQ(completionsBeforeEvent, completions - 1);  // the event comes first
        EXPECT_EQ(recorded[0].first, "GetVerificationCode");
        EXPECT_EQ(recorded[0].second, c.desc);
        // The map comparison above would also accept an equal number stored as another type, so
        // the int type is checked separately.
        EXPECT_EQ(recorded[0].second.value("status").typeId(), QMetaType::Int);
        // No request is recorded when the service is unreachable, so the sent fields are checked
        // only when one went out. Every argument of the call must arrive unchanged.
        if (!requests.isEmpty()) {
            const QVariantMap sent = requests[0].second;
            EXPECT_EQ(sent.value("account"), c.account);
            EXPECT_EQ(sent.value("accountType").toInt(), c.accountType);
            EXPECT_EQ(sent.value("operation"), QString("PHONE_LOGIN"));
            EXPECT_EQ(sent.value("latest"), QVariant(true));
            EXPECT_EQ(sent.value("captchaId"), QString("7e4c19a0d53f86b2c71e0a9f4d2b6e83"));
            EXPECT_EQ(sent.value("validate"), QString("validate-text"));
        }
    }
}

TEST_F(CodesTest, PictureCodeIsKeptUntilAnotherOneArrives)
{
    StatusOutcome o = wait([](auto done) { vm().getImageCodeCompletion(done); });
    ASSERT_EQ(o.status, 1);
    const auto first = vm().imageCodeInfo();
    ASSERT_NE(first, nullptr);
    QImage picture;
    // The picture is base64 PNG text and decodes to an image wider than it is tall.
    EXPECT_TRUE(picture.loadFromData(QByteArray::fromBase64(first->picture.toLatin1()), "PNG"));
    EXPECT_GT(picture.width(), picture.height());
    // The expected answer is read from the service's data folder under the code's key and is four
    // characters long.
    const QString text = devservice::pictureCodeText(data.path(), first->key);
    EXPECT_EQ(text.size(), 4);

    // Picks a guess that cannot match: 0000, or 1111 when the answer is 0000. A wrong guess fails
    // and also uses up the key, so even the right answer right after it fails.
    o = wait([&](auto done) { vm().getVerfyImageCodeWithKey(first->key, text == "0000" ? "1111" : "0000", done); });
    EXPECT_LT(o.status, 1);  // wrong, and used up
    o = wait([&](auto done) { vm().getVerfyImageCodeWithKey(first->key, text, done); });
    EXPECT_LT(o.status, 1);

    // A refused reply and an accepted reply without data both leave the stored picture code as the
    // very same object.
    for (const Reply& reply : {Reply::error(-1, "busy"), Reply::ok()}) {
        startService();
        answer(ApiPathTable::kImageCode, reply);
        wait([](auto done) { vm().getImageCodeCompletion(done); });
        EXPECT_EQ(vm().imageCodeInfo(), first);
    }
    // With no reachable service the request reports failure, and the stored code still stays.
    pointAtNothing();
    EXPECT_FALSE(wait([](auto done) { vm().getImageCodeCompletion(done); }).success);
    EXPECT_EQ(vm().imageCodeInfo(), first);

    // Only a new code from the service replaces the old one. Its own answer from the data folder
    // then verifies with status 1.
    startService();
    wait([](auto done) { vm().getImageCodeCompletion(done); });
    const auto second = vm().imageCodeInfo();
    ASSERT_NE(second, first);
    o = wait([&](auto done) {
        vm().getVerfyImageCodeWithKey(second->key, devservice::pictureCodeText(data.path(), second->key), done);
    });
    EXPECT_EQ(o.status, 1);
}

// ---- region and the bind-phone rule -----------------------------------------------------------

TEST_F(CodesTest, RegionAndBindPhoneRule)
{
    // The invalid QVariant stands for a nation or province the service leaves out.
    const QVariant none;
    // Each case lists the region reply, the user id and the bound phone, plus two expected
    // answers: mainland for the non-login question and mustBindPhone for the login one. A Hong
    // Kong, Macao or Taiwan province in the spellings shown answers false, and so does a nation
    // other than cn or no nation. A missing province counts as mainland. On the login question, id
    // 9392525 must bind while 9392524 need not, and a bound phone clears the rule for 9400000.
    const struct {
        const char* what;
        QVariant nation, province;
        qint32 userId;
        QString boundPhone;
        bool mainland;
        bool mustBindPhone;
    } cases[] = {
        {"CN in capitals, Hong Kong", "CN", "中国香港", 9392525, "", false, false},
        {"cn, Guangdong, newer account", "cn", "广东", 9392525, "", true, true},
        {"cn, Guangdong, older account", "cn", "广东", 9392524, "", true, false},
        {"cn, newer account with a bound phone", "cn", "广东", 9400000, "86-13800138000", true, false},
        {"cn without a province", "cn", none, 9392525, "", true, true},
        {"cn, TW", "cn", "tw", 9392525, "", false, false},
        {"cn, Macao in English", "Cn", "Macao SAR", 9392525, "", false, false},
        {"cn, 臺灣", "cn", "臺灣省", 9392525, "", false, false},
        {"us", "us", "California", 9392525, "", false, false},
        {"no nation", none, "广东", 9392525, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrangeRegion(c.nation, c.province, c.userId, c.boundPhone);
        EXPECT_EQ(safety(false), c.mainland);
        EXPECT_EQ(safety(true), c.mustBindPhone);
        // The bound phone is copied into the user, and not stored.
        EXPECT_EQ(vm().user()->phone, c.boundPhone);
        // The last request sent carries the signed-in user's id and token.
        EXPECT_EQ(requests.last().second.value("userId").toInt(), c.userId);
        EXPECT_EQ(requests.last().second.value("token"), QString("tk"));
    }

    // A failed or refused query answers NO to both questions.
    arrangeRegion("cn", "广东", 9392525, "");
    // A refusal on the region path, set after the arrangement, makes both questions answer false,
    // even for a region that answered true above.
    answer(kIpQuery, Reply::error(-1, "busy"));
    EXPECT_FALSE(safety(false));
    EXPECT_FALSE(safety(true));
    // An unreachable service also gives false to both questions.
    pointAtNothing();
    EXPECT_FALSE(safety(false));
    EXPECT_FALSE(safety(true));
}

TEST_F(CodesTest, RegionQueryHandsOnTheReplyTexts)
{
    // Collects what the region query's completion hands on. query resets it before each call so
    // values from one check cannot leak into the next.
    struct Outcome {
        int calls = 0;
        int status = 0;
        QString nation, ip, province;
    } o;
    auto query = [&] {
        o = {};
        vm().queryIpCompletion([&](bool, int status, const QString& n, const QString& ip, const QString& p) {
            ++o.calls;
            o.status = status;
            o.nation = n;
            o.ip = ip;
            o.province = p;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
    };
    // The stand-in answers from its data folder.
    ASSERT_TRUE(devservice::setRegion(data.path(), "hk", "香港"));
    query();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.nation, "hk");
    EXPECT_EQ(o.province, "香港");
    EXPECT_EQ(o.ip, "127.0.0.1");

    // A province that is a list rather than text is handed on as an empty text, and so is the
    // absent ip, while the nation text still comes through.
    answer(kIpQuery, Reply{1, "", QVariantMap{{"nation", "cn"}, {"province", QVariantList{"x"}}}});
    query();
    EXPECT_EQ(o.nation, "cn");
    EXPECT_EQ(o.province, "");
    EXPECT_EQ(o.ip, "");

    // A refused reply hands on status 0 and empty texts, even though the reply carries a nation
    // and an ip.
    answer(kIpQuery, Reply{0, "refused", QVariantMap{{"nation", "cn"}, {"ip", "1.1.1.1"}}});
    query();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.nation, "");
    EXPECT_EQ(o.ip, "");
}

}  // namespace
