#pragma once
// Helpers of the store page tests: pictures of widgets, colour checks and the analytics queue.
#include "CorvantisAnalyticsSDK/CorvantisAnalyticsSDK.h"
#include "CorvantisAnalyticsSDK/ZALogger.h"
#include "CorvantisAnalyticsSDK/ZAMessageQueueBySqlite.h"
#include "analytics/AnalyticsViewModel.h"
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <memory>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>

namespace storeui {

inline QImage shot(QWidget* w)
{
    QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.devicePixelRatio() != 1.0)
        image = image.scaled(w->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 4)
{
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour (" << actual.red() << ", " << actual.green() << ", " << actual.blue()
                                         << ") is not near (" << expected.red() << ", " << expected.green() << ", "
                                         << expected.blue() << ")";
}

// An offline analytics library whose queue the test reads.
class Analytics {
public:
    Analytics()
    {
        sdk = std::make_unique<CorvantisAnalyticsSDK>(QStringLiteral("http://127.0.0.1:9/za?project=velmo"), QVariantMap(),
                                                      CorvantisAnalyticsDebugOff);
        ZALogger::enableLog(false);
        AnalyticsViewModel::sharedBaseViewModel().setSa(sdk.get());
        settle();
        sdk->messageQueue()->deleteAll();
    }
    ~Analytics()
    {
        AnalyticsViewModel::sharedBaseViewModel().setSa(nullptr);
        sdk.reset();
    }
    QStringList messages(const QString& name)
    {
        settle();
        QStringList out;
        if (const auto rows = sdk->messageQueue()->getFirstRecords(100000, QStringLiteral("Post")))
            for (const QString& row : *rows) {
                const QJsonObject record = QJsonDocument::fromJson(row.toUtf8()).object();
                if (record.value("event").toString() == name)
                    out << record.value("properties").toObject().value("msg").toString();
            }
        return out;
    }

private:
    void settle()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        sdk->serialQueue().async([done] { *done = true; });
        EXPECT_TRUE(testsupport::waitUntil([&]() -> bool { return done->load(); }));
    }
    std::unique_ptr<CorvantisAnalyticsSDK> sdk;
};

}  // namespace storeui
