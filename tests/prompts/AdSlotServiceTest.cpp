// The ad slot service: the draw by chances, and loads against the stand-in service with its
// memory cache, audience tags, stored fallback and errors.
#include "AdTestSupport.h"

#include "devservice/DevService.h"

using namespace adtest;

namespace {

// Holds the last error and content that the completion passed, and how often it ran.
struct Draw {
    std::optional<VLAdError> error;
    VLAdViewModel::ContentPtr content;
    int calls = 0;
};

Draw drawWith(const VLAdViewModel::PositionPtr& slot, quint32 random)
{
    // A fixed random value makes the draw deterministic. TearDown clears the source.
    VLAdViewModel::setRandomSource([random] { return random; });
    Draw d;
    // The lambda captures d by reference and d is returned right after, so the checks on calls
    // assume the completion runs before selectAdContentFromADPosition returns.
    VLAdViewModel::selectAdContentFromADPosition(slot, [&](const std::optional<VLAdError>& e, const VLAdViewModel::ContentPtr& c) {
        ++d.calls;
        d.error = e;
        d.content = c;
    });
    return d;
}

}  // namespace

using AdDraw = AdFixture;

// Running sums for {60, 40} are 60 and 100. Random 59 is under 60, so index 0; 60 is not, but is
// under 100, so index 1; 1059 % 100 = 59, so index 0. For {30, 20} the sums are 30 and 50, and 50
// passes neither, so the error. For {0, 100}, 0 is not under 0 but is under 100, so index 1. For
// {50, 2147483647}, 60 passes 50 and falls under 2147483697, so index 1.
TEST_F(AdDraw, FallsOnTheContentWhoseRunningSumFirstPassesTheRandomValue)
{
    const struct Case {
        const char* what;
        QList<qint32> chances;
        quint32 random;
        int drawn;  // index of the content, or -1 with the error code below
        int error;
    } cases[] = {
        {"last of the first share", {60, 40}, 59, 0, 0},
        {"first of the second share", {60, 40}, 60, 1, 0},
        {"the value is taken modulo 100", {60, 40}, 1059, 0, 0},
        {"shares under 100 leave the rest empty", {30, 20}, 50, -1, VLAdViewModel::kErrorNotThisTime},
        {"a chance of 0 is never drawn", {0, 100}, 0, 1, 0},
        {"no contents", {}, 10, -1, VLAdViewModel::kErrorNotThisTime},
        // The sum passes 32 bits; it is kept in 64, so the second content still wins.
        {"chances past 32 bits", {50, 2147483647}, 60, 1, 0},
        {"chances past 32 bits, first share", {50, 2147483647, 2147483647}, 49, 0, 0},
    };
    // Each case builds fresh contents, so the pointer compared at the end belongs to that case.
    for (const Case& c : cases) {
        QList<std::shared_ptr<WIADContent>> contents;
        for (qsizetype i = 0; i < c.chances.size(); ++i)
            contents.append(content(QStringLiteral("c%1").arg(i), c.chances.at(i)));
        const Draw d = drawWith(position(QStringLiteral("600"), contents), c.random);
        EXPECT_EQ(d.calls, 1) << c.what;
        if (c.drawn >= 0) {
            EXPECT_FALSE(d.error) << c.what;
            EXPECT_EQ(d.content, contents.at(c.drawn)) << c.what;
        } else {
            // An ASSERT failure ends the whole test, skipping the remaining cases.
            ASSERT_TRUE(d.error) << c.what;
            EXPECT_EQ(d.error->code, c.error) << c.what;
            EXPECT_EQ(d.error->msg, QStringLiteral("该广告位此次不展示广告")) << c.what;
            EXPECT_EQ(d.content, nullptr) << c.what;
        }
    }
}

// Random 10 lands in the closed content's share (10 < 60). The draw answers kErrorClosed rather
// than moving on. Random 70 (60 ≤ 70 < 100) reaches the open content.
TEST_F(AdDraw, ContentClosedBeforeIsRefusedWithoutASecondDraw)
{
    const auto closed = content(QStringLiteral("closed"), 60);
    const auto open = content(QStringLiteral("open"), 40);
    const auto slot = position(QStringLiteral("1500"), {closed, open});
    cache().setClosedAdContentWithAdContent(closed, slot);

    const Draw refused = drawWith(slot, 10);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, VLAdViewModel::kErrorClosed);
    EXPECT_EQ(refused.error->msg, QStringLiteral("广告已被关闭"));
    EXPECT_EQ(refused.content, nullptr);
    // The other content of the slot is drawn as before.
    EXPECT_EQ(drawWith(slot, 70).content, open);
}

using AdLoad = AdFixture;

TEST_F(AdLoad, SecondLoadWithTheSameTagsAnswersFromMemoryAtOnce)
{
    // Goes through the service once; SetUp set the tag FreeUser.
    const LoadResult first = load({QStringLiteral("600")});
    ASSERT_FALSE(first.error);
    ASSERT_EQ(first.positions.size(), 1);
    EXPECT_EQ(first.positions.first()->positionId, QStringLiteral("600"));
    EXPECT_EQ(modelsOf<WIADContent>(first.positions.first()->info).size(), 2);
    // After a successful load both the tags used and the slot are kept.
    EXPECT_EQ(cache().getLastAdTagArray(), QStringList{QStringLiteral("FreeUser")});
    ASSERT_TRUE(cache().getLastPositionArrayWithPositionIdArray({QStringLiteral("600")}));

    LoadResult second;
    // Called directly, without load, so that calls can be checked before any waiting. Type 3
    // differs from the 1 that load uses, yet the memory still answers.
    VLAdViewModel::loadADWithADType(3, {QStringLiteral("600")}, second.completion());
    EXPECT_EQ(second.calls, 1);  // before the call returned
    ASSERT_EQ(second.positions.size(), 1);
    // Same pointer, not just equal data: the slot comes from memory.
    EXPECT_EQ(second.positions.first(), first.positions.first());
    EXPECT_EQ(adRequests(), 1);
}

TEST_F(AdLoad, NewAudienceTagEmptiesTheMemoryAndAsksAgain)
{
    const LoadResult free = load({QStringLiteral("600")});
    ASSERT_FALSE(free.error);
    EXPECT_EQ(modelsOf<WIADContent>(free.positions.first()->info).first()->url, QStringLiteral("//myVip?page=vip"));

    // The tag differs from the one kept, so the next load must ask the service again and its
    // answer carries the member url.
    status().setTag({QStringLiteral("OrderVipUser")});
    const LoadResult member = load({QStringLiteral("600")});
    ASSERT_FALSE(member.error);
    EXPECT_EQ(adRequests(), 2);
    EXPECT_EQ(cache().getLastAdTagArray(), QStringList{QStringLiteral("OrderVipUser")});
    EXPECT_EQ(modelsOf<WIADContent>(member.positions.first()->info).first()->url, QStringLiteral("//myVip?page=svip"));
}

TEST_F(AdLoad, FailedRequestFallsBackToTheStoredSlotElseReportsWhy)
{
    const struct Case {
        const char* what;
        bool stored;
        bool transportFails;  // else the service answers status 0
        std::optional<int> error;
        const char* msg;
    } cases[] = {
        {"no reply, slot stored", true, true, std::nullopt, ""},
        {"no reply, nothing stored", false, true, VLAdViewModel::kErrorNoNetwork, "无网络"},
        {"status 0, slot stored", true, false, std::nullopt, ""},
        {"status 0, nothing stored", false, false, VLAdViewModel::kErrorServer, "服务器异常"},
    };
    for (const Case& c : cases) {
        // Each case starts with no stored slot.
        cache().preference().clearDB();
        platform::settings::setOverride(QStringLiteral("hosts/api"), env.service.baseUrl());
        // With transport working, the service answers status 0, the second half of the table.
        env.service.route(QStringLiteral("/v4/ad/adDetail.do"),
                          [](const devservice::Request&) { return devservice::Reply::error(0, "down"); });
        const auto storedSlot = position(QStringLiteral("600"), {content(QStringLiteral("kept"), 100)});
        if (c.stored)
            cache().setLastPositionArray({storedSlot});
        // The port was free a moment ago and is now closed, so connections are refused.
        if (c.transportFails)
            pointAtNothing();

        const LoadResult result = load({QStringLiteral("600")});
        // Presence of an error must match the table. A stored slot hides both failure kinds.
        EXPECT_EQ(result.error.has_value(), c.error.has_value()) << c.what;
        if (c.error) {
            EXPECT_EQ(result.error->code, *c.error) << c.what;
            EXPECT_EQ(result.error->msg, QString::fromUtf8(c.msg)) << c.what;
            EXPECT_TRUE(result.positions.isEmpty()) << c.what;
        } else {
            ASSERT_EQ(result.positions.size(), 1) << c.what;
            EXPECT_EQ(modelsOf<WIADContent>(result.positions.first()->info).first()->code, QStringLiteral("kept")) << c.what;
        }
    }
    // A stored slot never fills the memory: the next load asks again.
    cache().setLastPositionArray({position(QStringLiteral("600"), {content(QStringLiteral("kept"), 100)})});
    // The route still answers status 0, so both loads fall back to the stored slot, and each asks
    // the service first.
    platform::settings::setOverride(QStringLiteral("hosts/api"), env.service.baseUrl());
    const int before = adRequests();
    load({QStringLiteral("600")});
    load({QStringLiteral("600")});
    EXPECT_EQ(adRequests(), before + 2);
}

TEST_F(AdLoad, ReplyWithoutSlotsIsAnErrorAndStoresNothing)
{
    // A success reply whose ad list is empty.
    env.service.route(QStringLiteral("/v4/ad/adDetail.do"),
                      [](const devservice::Request&) { return devservice::Reply::ok(QVariantMap{{"ad", QVariantList()}}); });
    const LoadResult result = load({QStringLiteral("600")});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, VLAdViewModel::kErrorNoAd);
    EXPECT_EQ(result.error->msg, QStringLiteral("该广告位无广告"));
    EXPECT_TRUE(result.positions.isEmpty());
    EXPECT_FALSE(cache().getLastPositionArrayWithPositionIdArray({QStringLiteral("600")}));
    // Nothing was cached in memory either.
    load({QStringLiteral("600")});
    // Two requests show that the failed reply left nothing in memory.
    EXPECT_EQ(adRequests(), 2);
}

TEST_F(AdLoad, RequestCarriesTheIdsTagsAndSignedOutUser)
{
    load({QStringLiteral("1500"), QStringLiteral("4700")});
    QFile log(QDir(env.data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QVariantMap params;
    // Lines for other paths are skipped; if the ad detail path appears more than once, the last
    // body wins.
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QVariantMap entry = json::parse(line).toMap();
        if (entry.value("path").toString() == u"/v4/ad/adDetail.do")
            params = entry.value("body").toMap();
    }
    // Ids are sent in the order given. The tag is the one SetUp set, and userId "0" with an empty
    // token is what a signed-out user sends.
    EXPECT_EQ(params.value("position").toStringList(), (QStringList{"1500", "4700"}));
    EXPECT_EQ(params.value("tag").toStringList(), QStringList{"FreeUser"});
    EXPECT_EQ(params.value("userId").toString(), QStringLiteral("0"));
    EXPECT_EQ(params.value("token").toString(), QString());
    EXPECT_EQ(params.value("os").toString(), QStringLiteral("MAC"));
}
