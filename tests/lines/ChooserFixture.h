#pragma once
// What the chooser tests stand on: the connection environment (stand-in service, empty store,
// offline analytics queue), a window of the main window's size with a panel in it, line lists
// cut from the stand-in's list and put in place the way a fetched list is, users of each kind,
// and recorders of the notifications and links the choosers send.
#include "ConnectionEnvironment.h"
#include "UiTestSupport.h"

#include "core/model/User.h"
#include "core/model/VipGroupInfo.h"
#include "devservice/LineRoutes.h"
#include "platform/NotificationCenter.h"
#include "lines/VLLineView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomAlert.h"

#include <QDir>
#include <QFile>

#include <QSet>

namespace choosertest {

using namespace connectiontest;

// The stand-in's line list restricted to some areas (1 free, 2 VIP, 3 super VIP); edit changes
// each remaining group's record.
inline QVariantMap linesOfAreas(const QString& baseUrl, const QSet<int>& areas,
                                const std::function<void(QVariantMap& group)>& edit = {})
{
    const QVariantMap all = devservice::serverLinesFields(baseUrl);
    QVariantList groups, lines;
    for (const QVariant& g : all.value("groups").toList()) {
        QVariantMap group = g.toMap();
        const int id = group.value("groupId").toInt();
        const int area = group.value("parentId").toInt() == 0 ? id : group.value("parentId").toInt();
        if (!areas.contains(area))
            continue;
        if (edit)
            edit(group);
        groups.append(group);
    }
    for (const QVariant& l : all.value("lines").toList())
        if (areas.contains(l.toMap().value("groupId").toInt() / 100))
            lines.append(l);
    return {{"lines", lines}, {"groups", groups}};
}

// Puts the list in place as an accepted reply would (grouping, current line, stored list).
inline void applyList(const QVariantMap& fields)
{
    LineViewModel& vm = LineViewModel::sharedBaseViewModel();
    vm.applyReply(LineViewModel::prepareReply(fields, cache(), shareData()));
}

inline std::shared_ptr<User> makeUser(const QString& groupName, bool tourist = false, int memberships = 1)
{
    auto user = std::make_shared<User>();
    user->userId = 4711;
    user->token = QStringLiteral("tk-4711");
    user->groupName = groupName;
    user->isTourist = tourist;
    for (int i = 0; i < memberships; ++i) {
        auto membership = std::make_shared<VipGroupInfo>();
        membership->groupId = 2 + i;
        membership->groupName = i == 0 ? groupName : QStringLiteral("vandrel_extra");
        user->vipGroups.append(QVariant::fromValue(ModelPtr(membership)));
    }
    return user;
}

// Every posting of the notification, its object first.
class Posts {
public:
    explicit Posts(const QString& name)
    {
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const platform::Notification& n) { objects.append(n.object); });
    }
    ~Posts() { platform::NotificationCenter::defaultCenter().removeObserver(m_token); }
    QVariantList objects;

private:
    platform::NotificationCenter::Token m_token = 0;
};

// The alerts laid over the window now.
inline QList<VLCustomAlert*> alertsIn(QWidget* window)
{
    QList<VLCustomAlert*> out;
    for (VLCustomAlert* alert : window->findChildren<VLCustomAlert*>())
        if (alert->isVisible())
            out.append(alert);
    return out;
}

// A line chooser in a window of the main window's size, over the connection environment.
class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.setUp();
        ASSERT_TRUE(window.exposed);
        panel = new VLLineView(&window.widget);
        panel->setGeometry(0, 0, 420, 546);
        panel->show();
    }
    void TearDown() override
    {
        delete panel;
        uitest::settle();
        LineViewModel::sharedBaseViewModel().setCurrentLine(nullptr);
        LineViewModel::sharedBaseViewModel().setCurrentGroup(nullptr);
        env.tearDown();
    }

    void open(const QSet<int>& areas, const std::function<void(QVariantMap&)>& edit = {})
    {
        applyList(linesOfAreas(env.service.baseUrl(), areas, edit));
        panel->loadAllLineView();
        uitest::settle();
    }

    // The bodies of the requests the service took on this path.
    QList<QVariantMap> requestBodies(const QString& path) const
    {
        QList<QVariantMap> out;
        QFile log(QDir(env.data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        if (!log.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QVariantMap entry = json::parse(line).toMap();
            if (entry.value("path").toString() == path)
                out.append(entry.value("body").toMap());
        }
        return out;
    }

    // A pixel of the panel as drawn in the window.
    QColor pixel(QPoint panelPoint) { return uitest::shot(&window.widget).pixelColor(panel->mapTo(&window.widget, panelPoint)); }
    QColor hud() const { return uitest::over(VLHudPanel::fillColor(), ui::palette::background()); }
    QColor area() const { return uitest::over(ui::white(0.05), hud()); }

    ConnectionEnvironment env;
    uitest::Window window{QSize(800, 570), ui::palette::background()};
    QPointer<VLLineView> panel;
};

}  // namespace choosertest
