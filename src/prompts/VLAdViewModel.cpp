/*
 * A slot reply reaches its caller through loadADWithADType. A memory hit answers at once;
 * otherwise the slot service is asked, and if that fails the last stored reply of the first slot
 * is used. selectAdContentFromADPosition then draws one content by cumulative chances out of 100
 * and rejects a content the user has closed. The init functions turn a slot or content into a
 * carousel, an interstitial or a marquee. showActivateAd chains load, draw and interstitial into
 * box 4 of the prompt queue, whose callbacks it receives as plain functions.
 */
#include "prompts/VLAdViewModel.h"

#include "analytics/AnalyticsViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/account/UserViewModel.h"
#include "core/model/User.h"
#include "core/model/WIADPosition.h"
#include "core/store/CacheManager.h"
#include "prompts/VLAdView.h"
#include "prompts/VLInterstitialAdView.h"
#include "ui/MPScrollingTextField.h"

#include <QHash>
#include <QPointer>
#include <QRandomGenerator>

const QString VLAdViewModel::kLineViewPosition = QStringLiteral("600");
const QString VLAdViewModel::kHomePosition = QStringLiteral("1500");
const QString VLAdViewModel::kUserViewPosition = QStringLiteral("2000");
const QString VLAdViewModel::kActivatePosition = QStringLiteral("2100");
const QString VLAdViewModel::kHomeTextPosition = QStringLiteral("4700");

namespace {

// Slot id -> the slot of the last reply; emptied when the audience tag changes.
QHash<QString, VLAdViewModel::PositionPtr>& memoryCache()
{
    // Only the first id of each request is a key, and its value is the first slot of that
    // request's reply.
    static QHash<QString, VLAdViewModel::PositionPtr> cache;
    return cache;
}

VLAdViewModel::RandomSource& randomSource()
{
    // This stays empty until setRandomSource fills it; while it is empty the draw uses the global
    // generator.
    static VLAdViewModel::RandomSource source;
    return source;
}

VLAdError error(int code)
{
    switch (code) {
    case VLAdViewModel::kErrorNoNetwork:
        return {code, QStringLiteral("无网络")};
    case VLAdViewModel::kErrorServer:
        return {code, QStringLiteral("服务器异常")};
    case VLAdViewModel::kErrorNoAd:
        return {code, QStringLiteral("该广告位无广告")};
    case VLAdViewModel::kErrorNotThisTime:
        return {code, QStringLiteral("该广告位此次不展示广告")};
    // kErrorClosed and any other code without its own case get the closed-ad message.
    default:
        return {code, QStringLiteral("广告已被关闭")};
    }
}

// True when the lists have at least one tag in common; an empty list on either side shares
// nothing.
bool sharesAnyTag(const QStringList& tags, const QStringList& stored)
{
    for (const QString& tag : tags)
        if (stored.contains(tag))
            return true;
    return false;
}

QVariantList asVariantList(const QStringList& texts)
{
    QVariantList out;
    for (const QString& text : texts)
        out.append(text);
    return out;
}

}  // namespace

void VLAdViewModel::loadADWithADType(quint64, const QStringList& positionIdArray, LoadCompletion completion)
{
    CacheManager& cache = CacheManager::sharedManager();
    QStringList tags = StatusViewModel::sharedBaseViewModel().tag();
    const std::optional<QStringList> storedTags = cache.getLastAdTagArray();
    // With no current tags, the stored tags stand in for them.
    if (tags.isEmpty())
        tags = storedTags.value_or(QStringList());
    // With no tag in common, the cached slots belong to another audience and are dropped. Two
    // empty lists share nothing too, so without tags the cache is emptied on every call.
    if (!sharesAnyTag(tags, storedTags.value_or(QStringList())))
        memoryCache().clear();

    const QString firstId = positionIdArray.value(0);
    // Only the first id is looked up, and a hit answers with that one slot even when more ids were
    // asked for.
    if (const PositionPtr hit = memoryCache().value(firstId)) {
        if (completion)
            completion(std::nullopt, {hit});
        return;
    }

    // The tags are stored before the request, so the next call compares against them whether or
    // not this request succeeds.
    cache.setLastAdTagArray(tags);
    const std::shared_ptr<User> user = UserViewModel::sharedBaseViewModel().user();
    // A signed-out user is sent as id 0 with an empty token.
    sharedBaseViewModel().client().getRecommendAppRequestWithUserId(
        user ? user->userId : 0, user ? user->token : QString(), asVariantList(positionIdArray), asVariantList(tags),
        [firstId, completion = std::move(completion)](bool success, int status, const std::optional<QString>&,
                                                      const QVariant& fields) {
            CacheManager& cache = CacheManager::sharedManager();
            // A request that completes but returns a status below 1 counts as a server error, not
            // as a reply.
            if (success && status >= 1) {
                const PositionList positions = WIADPosition::dictToInfoArrayWithFields(fields.toMap(), QStringLiteral("ad"));
                // An empty reply reports kErrorNoAd and does not try the stored fallback.
                if (positions.isEmpty()) {
                    if (completion)
                        completion(error(kErrorNoAd), {});
                    return;
                }
                // Only the first slot is cached, under the first requested id, to match the lookup
                // above.
                memoryCache().insert(firstId, positions.first());
                if (completion)
                    completion(std::nullopt, positions);
                cache.setLastPositionArray(positions);
                return;
            }
            // A failed request maps to kErrorNoNetwork, and a request that completed with a bad
            // status maps to kErrorServer.
            const VLAdError failure = error(success ? kErrorServer : kErrorNoNetwork);
            const auto stored = cache.getLastPositionArrayWithPositionIdArray({firstId});
            // When a fallback exists, the error is dropped and the caller sees a success with one
            // slot. The fallback is then stored again, like a fresh reply.
            if (stored && !stored->isEmpty()) {
                const PositionList fallback{stored->first()};
                if (completion)
                    completion(std::nullopt, fallback);
                cache.setLastPositionArray(fallback);
                return;
            }
            if (completion)
                completion(failure, {});
        });
}

void VLAdViewModel::selectAdContentFromADPosition(const PositionPtr& position, const SelectCompletion& completion)
{
    const quint32 random = randomSource() ? randomSource()() : QRandomGenerator::global()->generate();
    // r lies in 0..99.
    const qint64 r = random % 100;
    ContentPtr drawn;
    if (position) {
        // The service's chances may add up past 32 bits; the sum is kept in 64.
        qint64 sum = 0;
        // Chances 30, 50 and 20 with r = 29 draw the first content (sum 30 > 29). r = 30 draws the
        // second (80 > 30), and r = 85 draws the third (100 > 85).
        for (const ContentPtr& content : modelsOf<WIADContent>(position->info)) {
            sum += content->chance;
            if (sum > r) {
                drawn = content;
                break;
            }
        }
    }
    // A null slot, a slot with no contents, or chances that never pass r draw nothing. For
    // example, chances 30 and 20 leave every r from 50 to 99 empty.
    if (!drawn) {
        if (completion)
            completion(error(kErrorNotThisTime), nullptr);
        return;
    }
    // A content the user closed is drawn but refused, not drawn again.
    if (CacheManager::sharedManager().getClosedAdContentWithAdContent(drawn, position)) {
        if (completion)
            completion(error(kErrorClosed), nullptr);
        return;
    }
    if (completion)
        completion(std::nullopt, drawn);
}

void VLAdViewModel::setRandomSource(RandomSource source) { randomSource() = std::move(source); }

VLAdView* VLAdViewModel::initCarouseViewWithAdPosition(const PositionPtr& position)
{
    QStringList images;
    if (position)
        for (const ContentPtr& content : modelsOf<WIADContent>(position->info))
            images.append(content->imgUrls.isEmpty() ? QString() : content->imgUrls.first().toString());
    return new VLAdView(images, QString());
}

VLInterstitialAdView* VLAdViewModel::initInterstitialViewWithAdContent(const ContentPtr& content, const QSizeF& adSize)
{
    auto* view = new VLInterstitialAdView(content, adSize);
    // Closing is allowed only for a non-null content whose flag is exactly 1.
    view->setAllowClose(content && content->allowClose == 1);
    return view;
}

MPScrollingTextField* VLAdViewModel::initScrollTextWithAdContent(const ContentPtr& content, const PositionPtr&,
                                                                 const QSizeF& size)
{
    constexpr int kHeight = 18;
    // The 18-pixel field is centred vertically over the full width: a 300x40 strip puts it at y
    // 11.
    auto* field = new MPScrollingTextField(QRect(0, int((size.height() - kHeight) / 2), int(size.width()), kHeight));
    QColor colour(209, 255, 216);
    colour.setAlphaF(0.6f);
    field->setTextColor(colour);
    field->setScrollingRate(40);
    field->setStringValue(content ? content->desc : QString());
    return field;
}

void VLAdViewModel::showActivateAd(ActivateAdQueue queue)
{
    // Without a queue to hold it the interstitial could never be shown.
    if (!queue.setTmpShowInView)
        return;
    loadADWithADType(4, {kActivatePosition}, [queue](const std::optional<VLAdError>&, const PositionList& positions) {
        // A failed load or draw ends here in silence; its error is ignored.
        if (positions.isEmpty() || !positions.first())
            return;
        const PositionPtr position = positions.first();
        // Capturing by reference is enough because the draw calls back before it returns, while
        // queue and position are still alive.
        selectAdContentFromADPosition(position, [&](const std::optional<VLAdError>& error, const ContentPtr& content) {
            if (error || !content)
                return;
            // The interstitial takes its size from the slot's width and height.
            VLInterstitialAdView* view =
                initInterstitialViewWithAdContent(content, QSizeF(position->width, position->height));
            // The view is handed over before the code is queued, so the queue already holds it
            // when box 4 arrives.
            queue.setTmpShowInView(view);
            if (queue.enqueue)
                queue.enqueue(kActivateAdBox);
            const QString title = QStringLiteral("激活赠送");
            // Each button block captures queue by value because it fires long after this call has
            // returned.
            view->setTopBtnClickBlock([queue, content, title] {
                // Each button first takes the view back from the queue, and it signals that the
                // box is done only at the end.
                queue.setTmpShowInView(nullptr);
                AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(title, content->name);
                if (queue.skipInAppWithUrl)
                    queue.skipInAppWithUrl(content->url, content->name, content->positionId.toInt());
                if (queue.clickAfterShowBox)
                    queue.clickAfterShowBox();
            });
            // The bottom button records its answer as "其他" and follows no link.
            view->setBtmBtnClickBlock([queue, title] {
                queue.setTmpShowInView(nullptr);
                AnalyticsViewModel::sharedBaseViewModel().recordAlertPopView(title, QStringLiteral("其他"));
                if (queue.clickAfterShowBox)
                    queue.clickAfterShowBox();
            });
        });
    });
}
