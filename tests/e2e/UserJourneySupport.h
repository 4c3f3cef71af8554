#pragma once
// What the sign-in, store and lifecycle journeys share besides the start: typing, clicks on a shown
// text, windows coming and going, the prompts a signed-in account meets, and the stand-in's side of
// a verification code.
#include "JourneySupport.h"

#include "devservice/AccountRoutes.h"

#include <QRegularExpression>
#include <functional>

namespace e2e::journey {

// Waits on the client or the stand-in: short, so that a journey that is stuck fails soon and says
// on what.
inline constexpr auto kReply = 45s;

inline const QString kCardId = QStringLiteral("VLMineView/topView/userIdLabel");
inline const QString kLineName = QStringLiteral("VLMainWindow/lineItemBtn/bottomLabel");

inline bool type(Client& client, const QString& path, const QString& text)
{
    return client.request({{"op", "type"}, {"path", path}, {"text", text}}).value("ok").toBool();
}

// With an empty path the click lands on whatever is topmost where the text shows.
inline bool clickText(Client& client, const QString& path, const QString& text)
{
    return client.request({{"op", "clickText"}, {"path", path}, {"text", text}}).value("ok").toBool();
}

inline bool link(Client& client, const QString& url)
{
    return client.request({{"op", "link"}, {"url", url}}).value("ok").toBool();
}

inline bool windowShown(Client& client, const QString& name)
{
    return testsupport::waitUntil([&] { return client.windows().contains(name); }, kReply);
}

inline bool windowGone(Client& client, const QString& name)
{
    return testsupport::waitUntil([&] { return !client.windows().contains(name); }, kReply);
}

inline bool until(const std::function<bool()>& condition) { return testsupport::waitUntil(condition, kReply); }

// A panel slid in from the window's right edge (its rows take a click once it has come to rest,
// which the driver waits for).
inline bool slidIn(Client& client, const QString& path)
{
    return until([&] {
        const QJsonObject found = client.find(path);
        return found.value("visible").toBool() && found.value("geometry").toArray().at(0).toInt(800) < 800;
    });
}
inline bool slidOut(Client& client, const QString& path)
{
    return until([&] {
        const QJsonObject found = client.find(path);
        return !found.value("visible").toBool() || found.value("geometry").toArray().at(0).toInt() >= 800;
    });
}

// Whether a visible widget of the class in the window shows the text.
inline bool showsText(Client& client, const QString& className, const QString& window, const QString& text)
{
    for (const QJsonValue& w : widgets(client, className))
        if (w.toObject().value("window").toString() == window && w.toObject().value("text").toString() == text)
            return true;
    return false;
}
inline bool labelShown(Client& client, const QString& window, const QString& text)
{
    return showsText(client, QStringLiteral("VLCustomLabel"), window, text);
}

// What a rich-text label reads as, blanks run together.
inline QString plain(const QString& html)
{
    QString text = html;
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    return text.simplified();
}

// A page of the stand-in's own: its body, or nothing when it did not answer 200.
inline std::optional<QByteArray> devGet(const Service& service, const QString& pathAndQuery)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(service.baseUrl() + pathAndQuery))));
    if (!testsupport::waitUntil([&] { return reply->isFinished(); }, kReply) || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return reply->readAll();
}

// The code the account's phone or mailbox receives for the operation once the behaviour check
// before it has passed. The check is a slider dragged in a web page, which the driver cannot drag.
inline QString deliveredCode(const Service& service, const QString& account, const QString& operation)
{
    const std::optional<QByteArray> body = devGet(
        service, QStringLiteral("/dev/code?account=%1&operation=%2")
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(account)), operation));
    return body ? QString::fromUtf8(body->trimmed()) : QString();
}

// The plans page once its plans have come in (the loading overlay over them gone).
inline bool plansShown(Client& client)
{
    return until([&] { return client.visible("VLVIPView/payClickBtn") && !client.visible("VLLoaddingMask"); });
}

// The Mine page with the account card showing the prefix ("Velmo号：" or "游客ID：").
inline ::testing::AssertionResult cardShows(Client& client, const QString& prefix)
{
    if (!link(client, QStringLiteral("//mine")) ||
        !until([&] { return client.text(kCardId).startsWith(prefix); }))
        return ::testing::AssertionFailure() << "the card shows " << client.text(kCardId).toStdString();
    return ::testing::AssertionSuccess();
}

// An account signed in through the sign-in window's e-mail form. No reward box follows: the first
// look for coupons not yet shown in a run only notes the account's coupons, and a run that started
// as the device guest makes its first look here.
inline ::testing::AssertionResult signInByEmail(Client& client, const QString& account, const QString& password)
{
    if (!link(client, QStringLiteral("//login")) || !windowShown(client, "VLLoginPopBox"))
        return ::testing::AssertionFailure() << "no sign-in window: " << client.windows().join(' ').toStdString();
    if (!type(client, "VLLoginPopBox/firstField", account) || !type(client, "VLLoginPopBox/secondField", password) ||
        !client.click("VLLoginPopBox/clickButton"))
        return ::testing::AssertionFailure() << "the e-mail form took no input";
    if (!windowGone(client, "VLLoginPopBox"))
        return ::testing::AssertionFailure() << "still in the sign-in window: "
                                             << client.text("VLLoginPopBox/errorMsgLabel").toStdString();
    return ::testing::AssertionSuccess();
}

// In the open line chooser, the VIP tab's group opened to its lines (the tab lists nothing while
// the held line is a free one).
inline ::testing::AssertionResult openVipGroup(Client& client, const QString& group, const QString& line)
{
    if (!until([&] { return labelShown(client, "VLMainWindow", "高级会员线路"); }) ||
        !clickText(client, "", "高级会员线路"))
        return ::testing::AssertionFailure() << "no VIP tab in the line chooser";
    if (!until([&] { return labelShown(client, "VLMainWindow", group); }) || !clickText(client, "", group))
        return ::testing::AssertionFailure() << "no group " << group.toStdString();
    if (!until([&] { return labelShown(client, "VLMainWindow", line); }))
        return ::testing::AssertionFailure() << "the group shows no line " << line.toStdString();
    return ::testing::AssertionSuccess();
}

// A journey whose steps stop at the first that failed: the ones after it would only wait out their
// time on a screen that never came.
class Walk {
public:
    Walk(Client& client, const QString& name) : m_journey(client, name) {}
    void step(const QString& name, const std::function<void()>& body)
    {
        if (!::testing::Test::HasFatalFailure())
            m_journey.step(name, body);
    }

private:
    Journey m_journey;
};

// A stand-in and an approved home; `prepare` puts what the journey needs into the stand-in's state
// before any client asks it anything; the client then starts for the first time, its consent given
// and the device guest signed in. Abroad there is no anti-fraud notice; in mainland China there is.
struct PreparedRun {
    Service service;
    std::optional<Home> home;
    std::optional<Client> client;

    ::testing::AssertionResult start(bool mainland, const std::function<bool(const Service&)>& prepare = {})
    {
        if (!service.start())
            return ::testing::AssertionFailure() << "the stand-in service did not start";
        if (!mainland && !abroad(service))
            return ::testing::AssertionFailure() << "the stand-in took no region switch";
        if (prepare && !prepare(service))
            return ::testing::AssertionFailure() << "the stand-in's state could not be prepared";
        home.emplace(service);
        if (!home->allowExtension())
            return ::testing::AssertionFailure() << "the extension could not be allowed";
        client.emplace(*home, journeyEnvironment(*home));
        return startFirstRun(*client, service);
    }
};

}  // namespace e2e::journey
