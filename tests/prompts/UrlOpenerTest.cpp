// Every web address of the client leaves through the one URL-opener layer, unless a caller put its
// own opener in place.
#include "core/account/ClientManagerViewModel.h"
#include "platform/Settings.h"
#include "platform/UrlOpener.h"

#include <gtest/gtest.h>

// Without their own openers, sendEmail and requestReview both reach the platform opener, recorded
// by scheme as mailto then https; the ReviewPage override supplies the review address.
TEST(UrlOpenerTest, ClientPagesUseTheLayerUnlessTheyHaveTheirOwnOpener)
{
    QStringList layer;
    QStringList own;
    platform::setUrlOpener([&](const QUrl& url) {
        layer << url.scheme();
        return true;
    });
    platform::settings::setOverride(platform::settings::Key::ReviewPage, QStringLiteral("https://review.example/app"));

    ClientManagerViewModel::sharedBaseViewModel().sendEmail();
    ClientManagerViewModel::requestReview();
    EXPECT_EQ(layer, (QStringList{"mailto", "https"}));

    const auto recordOwn = [&](const QUrl& url) {
        own << url.scheme();
        return true;
    };
    // Once both of the class's own openers are set, the same calls reach only recordOwn, so layer
    // stays at two entries.
    ClientManagerViewModel::setUrlOpener(recordOwn);
    ClientManagerViewModel::setReviewPageOpener(recordOwn);
    ClientManagerViewModel::sharedBaseViewModel().sendEmail();
    ClientManagerViewModel::requestReview();
    // Everything is reset before the final check, so the last openURL runs with no handler and
    // returns false.
    ClientManagerViewModel::setUrlOpener(nullptr);
    ClientManagerViewModel::setReviewPageOpener(nullptr);
    platform::settings::setOverride(platform::settings::Key::ReviewPage, QVariant());
    platform::setUrlOpener({});

    EXPECT_EQ(layer.size(), 2);
    EXPECT_EQ(own, (QStringList{"mailto", "https"}));
    EXPECT_FALSE(platform::openURL(QUrl("https://nobody.example"))) << "with no handler nothing opens";
}
