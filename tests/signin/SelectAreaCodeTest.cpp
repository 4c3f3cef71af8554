/*
 * Exercises the area-code picker against a local dev service started for each test on a temporary
 * data directory, or against a nation-prefix list written into the cache beforehand. SetUp resets
 * the store and points the "hosts/api" setting at the service; each test then opens a picker
 * inside a fixed-size window and waits until it shows either rows or its network placeholder. The
 * helpers read back the shown prefixes row by row, count the logged requests to one path, and
 * replace the search text. TearDown destroys the picker before it clears the host override,
 * restores VELMO_API_HOST and resets the store again.
 */
#include "SigninEnvironment.h"
#include "UiTestSupport.h"
#include "core/account/UserViewModel.h"
#include "core/model/JsonMappers.h"
#include "core/util/CCLanguageManager.h"
#include "devservice/DevService.h"
#include "platform/Settings.h"
#include "signin/VLAreaCodeCell.h"
#include "signin/VLSelectAreaCodeView.h"
#include "ui/CCNetTipView.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"
#include "ui/VLLoaddingView.h"

#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <memory>

using signintest::cache;

namespace {

// Builds one cached list entry; the grouping test below shows rows grouped under the upper-cased
// first character of index, with an empty index going to "#".
std::shared_ptr<NationPrefixInfo> entry(const QString& name, const QString& code, const QString& prefix,
                                        const QString& index)
{
    auto e = std::make_shared<NationPrefixInfo>();
    e->name = name;
    e->code = code;
    e->prefix = prefix;
    e->index = index;
    return e;
}

QString languageKey(const QString& format)
{
    // Fills the format's %1 with the current language, or with an empty string when none is set,
    // so the list is stored under that language's key.
    return format.arg(CCLanguageManager::shareInstance().currentLanguage().value_or(QString()));
}

// The picker over the stand-in service, or over a list already in the cache.
class SelectAreaCodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting first means a list cached by an earlier test cannot stand in for the service's
        // answer.
        signintest::resetStore();
        // The variable is cleared so that the settings override set below picks the host; qgetenv
        // returns a null array when it is unset, which TearDown uses to decide whether to put it
        // back.
        m_savedApiHost = qgetenv("VELMO_API_HOST");
        qunsetenv("VELMO_API_HOST");
        ASSERT_TRUE(data.isValid());
        // Port 0 lets the service choose a free port, and its request log goes into the temporary
        // directory that requestsTo reads.
        ASSERT_TRUE(service.start(0, data.path()));
        platform::settings::setOverride(QStringLiteral("hosts/api"), service.baseUrl());
    }
    void TearDown() override
    {
        // The picker goes before the host override is cleared and the store reset; the shared
        // loading view is dismissed because it outlives any one picker.
        picker.reset();
        VLLoaddingView::shareInstance().dismissLoading();
        uitest::settle();
        platform::settings::setOverride(QStringLiteral("hosts/api"), QVariant());
        // A variable that was set but empty is restored too; only a variable that was never set
        // stays unset.
        if (!m_savedApiHost.isNull())
            qputenv("VELMO_API_HOST", m_savedApiHost);
        signintest::resetStore();
    }

    void cacheList(const QList<std::shared_ptr<NationPrefixInfo>>& list)
    {
        // The list and its update date, made by expiryText(3600), go under keys for the same
        // language; the tests that use this helper expect the picker to open on this list and not
        // on the service's.
        cache().saveNationPrefixArray(list, languageKey(CacheManager::kNationPrefixArrKeyFormat));
        cache().setLastUpdateNationPrefixInfoDate(CacheManager::expiryText(3600),
                                                  languageKey(CacheManager::kNationPrefixDateKeyFormat));
    }

    VLSelectAreaCodeView* open()
    {
        // reset deletes any earlier picker, so a second open() in one test builds a fresh picker
        // that reads the same cache.
        picker.reset(new VLSelectAreaCodeView(&window.widget));
        picker->setGeometry(45, 62, 310, 218);
        picker->show();
        return picker.get();
    }

    bool waitForList()
    {
        // Loading ends with rows on success or with the visible placeholder on failure; false
        // means neither happened before the wait gave up.
        return testsupport::waitUntil([this] { return picker->numberOfRows() > 0 || picker->netTipView()->isVisible(); });
    }

    QStringList shownPrefixes() const
    {
        QStringList out;
        // Rows are numbered across all groups in display order, so row 5 is the sixth row in the
        // whole list.
        for (int row = 0; row < picker->numberOfRows(); ++row)
            out << picker->showCodeStringIndex(row).value("prefix").toString();
        return out;
    }

    int requestsTo(const QString& path) const
    {
        // Each line of the log is one JSON object; a missing log counts as 0 requests, and the
        // empty piece after the final newline is skipped.
        QFile log(QDir(data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        int n = 0;
        for (const QByteArray& line : log.readAll().split('\n'))
            n += !line.isEmpty() && json::parse(line).toMap().value("path").toString() == path;
        return n;
    }

    void search(const QString& text)
    {
        // selectAll before insert replaces the whole text in one edit, so inserting "" clears the
        // field.
        picker->firstField()->selectAll();
        picker->firstField()->insert(text);
    }

    // Members are destroyed in reverse order, so picker, whose parent is this window's widget,
    // goes before the window.
    uitest::Window window{QSize(400, 560)};
    QTemporaryDir data;
    devservice::DevService service;
    std::unique_ptr<VLSelectAreaCodeView> picker;
    QByteArray m_savedApiHost;
};

TEST_F(SelectAreaCodeTest, GroupsByUpperCasedFirstCharacterInPlainTextOrder)
{
    // The indexes "hk", "HK" and "Ha" all upper-case to H; "Meiguo" gives M, "9lives" gives 9,
    // "Andao" gives A and the empty index gives "#".
    cacheList({entry("香港", "HK", "852", "hk"), entry("美国", "US", "1", "Meiguo"), entry("Hong", "HK2", "853", "HK"),
               entry("数字", "N", "999", "9lives"), entry("未知", "X", "7", ""), entry("安道尔", "AD", "376", "Andao"),
               entry("Ha", "H3", "854", "Ha")});
    open();
    ASSERT_TRUE(waitForList());
    const auto& groups = picker->sortedNameDict();
    // "#" comes first, then the digit group, then the letters.
    EXPECT_EQ(groups.keys(), (QStringList{"#", "9", "A", "H", "M"}));
    ASSERT_EQ(groups.value("H").size(), 3);
    EXPECT_EQ(groups.value("#").size(), 1);
    // Within a group by index (plain comparison: "HK" < "Ha" < "hk"), the groups in key order.
    EXPECT_EQ(shownPrefixes(), (QStringList{"+7", "+999", "+376", "+853", "+854", "+852", "+1"}));
    // Row 5 is the third H row, "hk", shown as its name with the code in brackets.
    EXPECT_EQ(picker->showCodeStringIndex(5).value("name"), "香港 (HK)");
    // There are only seven rows, so row 7 is past the end and yields an empty map.
    EXPECT_TRUE(picker->showCodeStringIndex(7).isEmpty());
    EXPECT_TRUE(picker->firstView()->isVisible());
    EXPECT_FALSE(picker->netTipView()->isVisible());
    EXPECT_EQ(picker->tableView()->rowHeight(0), 38);
}

TEST_F(SelectAreaCodeTest, SearchMatchesNamesOnlyAndFallsBackToTheWholeList)
{
    cacheList({entry("中国", "CN", "86", "Zhongguo"), entry("中国香港", "HK", "852", "Zhongguoxianggang"),
               entry("美国", "US", "1", "Meiguo")});
    open();
    ASSERT_TRUE(waitForList());
    struct Case {
        QString typed;
        QString field;
        QStringList shown;
    };
    // With no filter the rows are M ("Meiguo" → +1), then Z with "Zhongguo" before
    // "Zhongguoxianggang" (+86, +852). A calling code, a country code or a name that matches
    // nothing all leave the whole list, while the field keeps the typed text.
    const Case cases[] = {
        {"香港", "香港", {"+852"}},
        {"中国", "中国", {"+86", "+852"}},
        {"美国 ", "美国", {"+1"}},             // a trailing space goes at once
        {"852", "852", {"+1", "+86", "+852"}},  // codes are not searched: the whole list
        {"HK", "HK", {"+1", "+86", "+852"}},
        {"火星", "火星", {"+1", "+86", "+852"}},
        {"", "", {"+1", "+86", "+852"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        search(c.typed);
        EXPECT_EQ(picker->firstField()->text(), c.field);
        EXPECT_EQ(shownPrefixes(), c.shown);
    }
}

TEST_F(SelectAreaCodeTest, ClickOnARowHandsBackPlusAndTheCallingCode)
{
    cacheList({entry("中国", "CN", "86", "Zhongguo"), entry("中国香港", "HK", "852", "Zhongguoxianggang")});
    open();
    ASSERT_TRUE(waitForList());
    QStringList chosen;
    picker->setBtnClick([&](const QString& text) { chosen << text; });
    // Row 1 is 中国香港, because within the Z group "Zhongguo" sorts before "Zhongguoxianggang".
    auto* cell = qobject_cast<VLAreaCodeCell*>(picker->tableView()->cellWidget(1, 0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->leftLabel()->text(), "中国香港 (HK)");
    // The click lands 5 pixels into the left label; the callback then receives the calling code
    // with a "+" in front.
    QTest::mouseClick(cell->leftLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(chosen, QStringList{"+852"});
}

TEST_F(SelectAreaCodeTest, ListComesFromTheServiceOnceThenFromTheCache)
{
    const QString path = QStringLiteral("/v4/utils/nationPrefix.do");
    open();
    ASSERT_TRUE(waitForList());
    EXPECT_EQ(requestsTo(path), 1);
    const QStringList first = shownPrefixes();
    EXPECT_TRUE(first.contains("+852"));

    // The second picker finds the list that the first fetch left in the cache, so the request
    // count stays at 1.
    open();
    ASSERT_TRUE(waitForList());
    EXPECT_EQ(shownPrefixes(), first);
    EXPECT_EQ(requestsTo(path), 1);
}

TEST_F(SelectAreaCodeTest, FailuresShowThePlaceholderAndRetryLoadsAgain)
{
    const QString path = QStringLiteral("/v4/utils/nationPrefix.do");
    struct Case {
        const char* what;
        devservice::Reply reply;
        unsigned type;
    };
    // A refused answer and an empty "countries" list both give placeholder type 2; further down, a
    // host where nothing answers gives type 1.
    const Case cases[] = {
        {"refused", devservice::Reply::error(0, "busy"), 2},
        {"empty list", devservice::Reply::ok(QVariantMap{{"countries", QVariantList()}}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The route keeps its own copy of the reply, and each pass replaces the route that the
        // previous pass installed for this path.
        service.route(path, [reply = c.reply](const devservice::Request&) { return reply; });
        // A failed load caches nothing, so each new picker asks the service again.
        open();
        ASSERT_TRUE(waitForList());
        EXPECT_TRUE(picker->netTipView()->isVisible());
        EXPECT_EQ(picker->netTipView()->type(), c.type);
        EXPECT_FALSE(picker->tableView()->isVisible());
        EXPECT_FALSE(picker->firstView()->isVisible());
    }

    // No service at all: no network.
    platform::settings::setOverride(QStringLiteral("hosts/api"), QStringLiteral("http://127.0.0.1:1"));
    open();
    ASSERT_TRUE(waitForList());
    EXPECT_EQ(picker->netTipView()->type(), 1u);

    // The service is back: the placeholder's retry shows the list.
    platform::settings::setOverride(QStringLiteral("hosts/api"), service.baseUrl());
    service.route(path, [](const devservice::Request&) {
        return devservice::Reply::ok(QVariantMap{
            {"countries", QVariantList{QVariantMap{{"name", "日本"}, {"code", "JP"}, {"prefix", "81"}, {"index", "Riben"}}}}});
    });
    // Retry reloads on the same picker; it uses the host that is set at the time of the click,
    // which is the service again.
    picker->netTipView()->retryBtnClick();
    ASSERT_TRUE(testsupport::waitUntil([this] { return picker->numberOfRows() == 1; }));
    EXPECT_FALSE(picker->netTipView()->isVisible());
    EXPECT_EQ(shownPrefixes(), QStringList{"+81"});
}

// The placeholder lies inside the picker at the height of each host (bind-phone, sign-in,
// recovery): its icon 150 by 90 and 10 below its top, the text and "重试" under it; the kit's
// gaps stay where there is room and shrink where there is not.
TEST_F(SelectAreaCodeTest, PlaceholderFitsInsideThePickerOfEveryHost)
{
    // Nothing listens on port 1, so each picker ends on the no-network placeholder.
    platform::settings::setOverride(QStringLiteral("hosts/api"), QStringLiteral("http://127.0.0.1:1"));
    for (const int height : {186, 218, 327}) {
        SCOPED_TRACE(height);
        open();
        // The resize comes after open() but before the load finishes, so the placeholder is laid
        // out at this height.
        picker->resize(310, height);
        ASSERT_TRUE(waitForList());
        CCNetTipView* tip = picker->netTipView();
        ASSERT_TRUE(tip->isVisible());
        EXPECT_EQ(tip->geometry(), picker->rect());
        // The icon is centred: (310 − 150) / 2 = 80, and it spans from 10 to 100, hence the text
        // check against 100.
        EXPECT_EQ(tip->netTipIV()->geometry(), QRect(80, 10, 150, 90));
        const QRect text = tip->netTipLb()->geometry();
        const QRect button = tip->netTipBtn()->geometry();
        EXPECT_EQ(button.size(), QSize(78, 28));
        EXPECT_EQ(button.center().x(), text.center().x());
        EXPECT_GE(text.top(), 100);
        EXPECT_GT(button.top(), text.bottom());
        EXPECT_TRUE(tip->rect().contains(button));
        if (height >= 218) {
            EXPECT_EQ(text.top(), 100 + 30);
            // QRect::bottom is top + height − 1, so the +1 gives a 15-pixel gap below the text; at
            // height 186 only the order of the parts and the button's fit are checked.
            EXPECT_EQ(button.top(), text.bottom() + 1 + 15);
        }
    }
}

}  // namespace
