#pragma once
// The ad slot service: fetches slots by id, keeps them in a process-wide memory cache that a
// change of the user's audience tag empties, falls back to the last good reply of a slot when a
// request fails, draws one content of a slot by its chances and builds the ad views. Class
// operations only, main thread only.
#include "core/account/BaseViewModel.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class MPScrollingTextField;
class QWidget;
class VLAdView;
class VLInterstitialAdView;
class WIADContent;
class WIADPosition;

// What went wrong with a load or a draw: one of the codes below and its message.
struct VLAdError {
    int code = 0;
    QString msg;
};

class VLAdViewModel : public ViewModel<VLAdViewModel> {
public:
    using PositionPtr = std::shared_ptr<WIADPosition>;
    using ContentPtr = std::shared_ptr<WIADContent>;
    using PositionList = QList<PositionPtr>;
    using LoadCompletion = std::function<void(const std::optional<VLAdError>& error, const PositionList& positions)>;
    using SelectCompletion = std::function<void(const std::optional<VLAdError>& error, const ContentPtr& content)>;
    // A uniformly random unsigned 32-bit value.
    using RandomSource = std::function<quint32()>;

    // Slot ids of the client.
    static const QString kLineViewPosition;      // "600"
    static const QString kHomePosition;          // "1500"
    static const QString kUserViewPosition;      // "2000"
    static const QString kActivatePosition;      // "2100"
    static const QString kHomeTextPosition;      // "4700"

    static constexpr int kErrorNoNetwork = -1002;     // "无网络"
    static constexpr int kErrorServer = -1003;        // "服务器异常"
    static constexpr int kErrorNoAd = -1004;          // "该广告位无广告"
    static constexpr int kErrorNotThisTime = -1006;   // "该广告位此次不展示广告"
    static constexpr int kErrorClosed = -1007;        // "广告已被关闭"

    // The completion runs exactly once: before the call returns on a memory hit, else when the
    // request ends. The ad type changes nothing.
    static void loadADWithADType(quint64 type, const QStringList& positionIdArray, LoadCompletion completion);
    // Runs the completion exactly once, before returning, with exactly one of its values set.
    static void selectAdContentFromADPosition(const PositionPtr& position, const SelectCompletion& completion);

    // The draw's randomness; an empty function restores the system's generator.
    static void setRandomSource(RandomSource source);

    // The views. Each answers a new parentless widget that the caller owns.
    static VLAdView* initCarouseViewWithAdPosition(const PositionPtr& position);
    static VLInterstitialAdView* initInterstitialViewWithAdContent(const ContentPtr& content, const QSizeF& adSize);
    static MPScrollingTextField* initScrollTextWithAdContent(const ContentPtr& content, const PositionPtr& position,
                                                             const QSizeF& size);

    // What the activation interstitial needs of the prompt-box queue and the link router.
    struct ActivateAdQueue {
        // Hands the prepared interstitial to the queue; null takes it back.
        std::function<void(QWidget* view)> setTmpShowInView;
        std::function<void(int boxCode)> enqueue;
        std::function<void()> clickAfterShowBox;
        std::function<void(const QString& url, const QString& name, int position)> skipInAppWithUrl;
    };
    static constexpr int kActivateAdBox = 4;
    // Loads slot "2100", draws a content and, when the draw succeeds, prepares its interstitial
    // and queues it as box 4. A failed load or draw queues nothing.
    static void showActivateAd(ActivateAdQueue queue);

private:
    friend class ViewModel<VLAdViewModel>;
    VLAdViewModel() = default;
};
