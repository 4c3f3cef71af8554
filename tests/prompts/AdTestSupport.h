#pragma once
// What the ad tests stand on: the connection tests' environment (the stand-in service, a clean
// app store, an offline analytics library), the ad slots' own state cleared, and small builders
// of slots and contents.
#include "ConnectionEnvironment.h"

#include "connection/ConnectionHooks.h"
#include "core/model/WIADPosition.h"
#include "prompts/VLAdHooks.h"
#include "prompts/VLAdViewModel.h"

#include <QCryptographicHash>
#include <QTcpServer>

namespace adtest {

using connectiontest::cache;
using connectiontest::status;

inline std::shared_ptr<WIADContent> content(const QString& code, qint32 chance, const QString& image = QString())
{
    auto c = std::make_shared<WIADContent>();
    c->code = code;
    c->name = QStringLiteral("广告 ") + code;
    c->url = QStringLiteral("//myVip?page=vip");
    c->chance = chance;
    if (!image.isEmpty())
        c->imgUrls = {image};
    return c;
}

inline std::shared_ptr<WIADPosition> position(const QString& id, const QList<std::shared_ptr<WIADContent>>& contents)
{
    auto p = std::make_shared<WIADPosition>();
    p->positionId = id;
    p->width = 400;
    p->height = 300;
    for (const auto& c : contents)
        c->positionId = id;
    p->info = variantList(contents);
    return p;
}

// The colour the stand-in service paints the picture at this path in.
inline QColor servedColour(const QString& path)
{
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5);
    return QColor(quint8(digest.at(0)), quint8(digest.at(1)), quint8(digest.at(2)));
}

struct LoadResult {
    int calls = 0;
    std::optional<VLAdError> error;
    VLAdViewModel::PositionList positions;

    VLAdViewModel::LoadCompletion completion()
    {
        return [this](const std::optional<VLAdError>& e, const VLAdViewModel::PositionList& p) {
            ++calls;
            error = e;
            positions = p;
        };
    }
};

class AdFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        ConnectionHooks::shared() = ConnectionHooks();
        VLAdHooks::shared() = VLAdHooks();
        status().setTag({QStringLiteral("FreeUser")});
    }

    void TearDown() override
    {
        VLAdViewModel::setRandomSource({});
        ConnectionHooks::shared() = ConnectionHooks();
        VLAdHooks::shared() = VLAdHooks();
        status().setTag({});
        env.tearDown();
    }

    // Loads the slots and waits for the completion.
    LoadResult load(const QStringList& ids)
    {
        LoadResult result;
        VLAdViewModel::loadADWithADType(1, ids, result.completion());
        EXPECT_TRUE(testsupport::waitUntil([&] { return result.calls > 0; }));
        return result;
    }

    // Every request from now on fails in transport.
    void pointAtNothing()
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        platform::settings::setOverride(QStringLiteral("hosts/api"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    int adRequests() const { return env.requestsTo(QStringLiteral("/v4/ad/adDetail.do")); }
    QString imageUrl(const QString& code) const { return env.service.baseUrl() + QStringLiteral("/img/ad/%1.png").arg(code); }

    connectiontest::ConnectionEnvironment env;
};

}  // namespace adtest
