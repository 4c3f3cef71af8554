/*
 * Tests the shared CCLanguageManager singleton and the strings-table parser behind it. The manager
 * chooses a language from the system or the saved user default, maps it to a bundled .lproj
 * folder, looks strings up and reports language codes. Because the manager is one process-wide
 * instance, the fixture points the home folder at a scoped temporary one and reloads the defaults.
 * Each test therefore starts with nothing saved and no folder loaded. The parser tests feed
 * parseLocalizableStrings raw bytes, and the bundled-table test reads the real resources to check
 * that every language defines the same keys.
 */
#include "core/util/CCLanguageManager.h"
#include "core/util/WICStringCategoryLanguage.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QSet>
#include <QStringEncoder>
#include <gtest/gtest.h>

// Lets gtest print QString values in failure messages as quoted UTF-8 text instead of raw bytes.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class Language : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::make_unique<testsupport::ScopedHome>();
        platform::UserDefaults::standard().reload();
        mgr.setCompletion({});
        mgr.changeBundle("no-such-language");  // back to "no folder loaded"
    }
    void TearDown() override
    {
        // Resets the manager before the scoped home goes away. The reload that follows makes later
        // tests read the real defaults rather than the deleted temporary file.
        mgr.setCompletion({});
        mgr.changeBundle("no-such-language");
        home.reset();
        platform::UserDefaults::standard().reload();
    }

    CCLanguageManager& mgr = CCLanguageManager::shareInstance();
    std::unique_ptr<testsupport::ScopedHome> home;
};

}  // namespace

TEST_F(Language, FirstLookupWithNothingSavedTakesTheSystemLanguage)
{
    // Both variables are saved so the process environment is put back afterwards. LC_ALL stays
    // unset for the whole loop, so only LANGUAGE differs between cases.
    const QByteArray previous = qgetenv("LANGUAGE");
    const QByteArray previousAll = qgetenv("LC_ALL");
    qunsetenv("LC_ALL");
    const struct {
        const char* env;  // the system's preferred languages
        const char* saved;
        std::optional<QString> folder;
        QString close;
    } cases[] = {
        {"zh_TW:en", "zh-Hant-TW", ":/zh-Hant.lproj", "關閉"},
        {"zh_CN", "zh-Hans-CN", ":/zh-Hans.lproj", "关闭"},
        {"en_GB:zh_CN", "en-GB", ":/en.lproj", "Close"},
        {"C", "en", ":/en.lproj", "Close"},
        {"zh_TW.UTF-8", "zh-Hant-TW", ":/zh-Hant.lproj", "關閉"},
        {"zh", "zh-Hans-CN", ":/zh-Hans.lproj", "关闭"},
        {"fr_FR", "fr-FR", std::nullopt, ""},
    };
    // Each case removes the saved choice and loads a missing folder, so the lookup below runs with
    // nothing saved. Only the first entry of LANGUAGE counts: en_GB:zh_CN gives en-GB. An encoding
    // suffix is ignored, C falls back to en and bare zh becomes zh-Hans-CN. fr_FR is saved as
    // fr-FR but has no folder.
    for (const auto& c : cases) {
        qputenv("LANGUAGE", c.env);
        platform::UserDefaults::standard().removeObjectForKey("userLanguage");
        mgr.changeBundle("no-such-language");
        EXPECT_EQ(mgr.localizedStringForKey("Close"), c.close) << c.env;
        EXPECT_EQ(mgr.currentLanguage(), c.saved) << c.env;
        EXPECT_EQ(mgr.bundle(), c.folder) << c.env;
    }
    qputenv("LANGUAGE", previous);
    qputenv("LC_ALL", previousAll);
}

TEST_F(Language, ChosenLanguageSelectsItsFolder)
{
    const struct {
        const char* language;
        std::optional<QString> folder;
        QString close;
    } cases[] = {
        {"zh-Hans-CN", ":/zh-Hans.lproj", "关闭"},
        {"zh-Hant-CN", ":/zh-Hant.lproj", "關閉"},
        {"en-CN", ":/en.lproj", "Close"},
        {"en", ":/en.lproj", "Close"},
        {"fr-FR", std::nullopt, ""},  // no folder: every lookup is empty
    };
    for (const auto& c : cases) {
        // The script subtag picks the folder whatever the region: zh-Hant-CN loads zh-Hant and
        // en-CN loads en. The saved language keeps the full form as given.
        mgr.setUserlanguage(c.language);
        EXPECT_EQ(mgr.bundle(), c.folder) << c.language;
        EXPECT_EQ(mgr.localizedStringForKey("Close"), c.close) << c.language;
        EXPECT_EQ(mgr.currentLanguage(), c.language);
    }
    // Saved and flushed: a fresh read of the defaults file still has it.
    platform::UserDefaults::standard().reload();
    // fr-FR was the last choice in the loop, so it is what the reloaded file must hold.
    EXPECT_EQ(mgr.currentLanguage(), "fr-FR");
}

TEST_F(Language, CompletionRunsOnlyForAChange)
{
    QStringList seen;
    mgr.setCompletion([&](const QString& l) { seen << l; });
    // The second identical call changes nothing, so the callback sees en-CN only once. The
    // languages arrive in call order.
    mgr.setUserlanguage("en-CN");
    mgr.setUserlanguage("en-CN");
    mgr.setUserlanguage("zh-Hans-CN");
    EXPECT_EQ(seen, QStringList({"en-CN", "zh-Hans-CN"}));
}

TEST_F(Language, LookupEdges)
{
    mgr.setUserlanguage("zh-Hans-CN");
    // A missing key comes back as itself and an empty key as empty. A format directive such as %d
    // is returned untouched.
    EXPECT_EQ(mgr.localizedStringForKey("NoSuchKey"), "NoSuchKey");
    EXPECT_EQ(mgr.localizedStringForKey(""), "");
    EXPECT_EQ(mgr.localizedStringForKey("Loginagain"), "重新登录");
    EXPECT_EQ(mgr.localizedStringForKey("ConnectionFailed"), "连接失败(%d)");

    const struct {
        const char* key;
        const char* language;
        std::optional<QString> text;
    } cases[] = {
        {"Close", "zh-Hant-CN", QString("關閉")},
        {"Close", "en-CN", QString("Close")},
        {"NoSuchKey", "en-CN", QString("NoSuchKey")},
        {"Close", "de-DE", std::nullopt},  // folder missing
        {"", "en-CN", std::nullopt},
    };
    // Asking for another language gives none when its folder is missing or the key is empty. A
    // missing key in a language that has a folder still returns the key itself.
    for (const auto& c : cases)
        EXPECT_EQ(mgr.localizedStringForKeyValueLanguage(c.key, {}, c.language), c.text) << c.key << c.language;
    EXPECT_EQ(mgr.bundle(), ":/zh-Hans.lproj") << "asking another language leaves the current folder";
}

TEST_F(Language, LanguageCodes)
{
    const struct {
        std::optional<QString> saved;
        const char* lang;
        int type;
    } cases[] = {
        {std::nullopt, "zh-cn", 2},
        {QString("zh-Hans-CN"), "zh-cn", 0},
        {QString("zh-Hant-CN"), "zh-tw", 1},
        {QString("en-CN"), "en", 2},
        {QString("fr-FR"), "zh-cn", 2},
    };
    // The cases run in order on the same saved state, so only the first one sees nothing saved.
    // fr-FR has no folder of its own and reports the same zh-cn and type 2 as nothing saved.
    for (const auto& c : cases) {
        if (c.saved)
            mgr.saveLanguage(*c.saved);
        EXPECT_EQ(mgr.getLangWithLanguage(), c.lang) << c.saved.value_or("none").toStdString();
        EXPECT_EQ(mgr.currentLanguageType(), c.type);
    }

    const struct {
        const char* in;
        const char* folder;
        const char* system;
    } forms[] = {
        {"zh-Hans-CN", "zh-Hans", "zh-Hans"}, {"zh-Hant-HK", "zh-Hant", "zh-Hant"}, {"en-CN", "en", "en"},
        {"en", "en", "en"},                   {"fr", "fr", "en"},                   {"pt-BR-x", "pt", "en"},
    };
    // languageFormat keeps zh with its script subtag and otherwise the first subtag, so pt-BR-x
    // gives pt. formatSystemLanguage goes further and maps any family other than zh-Hans, zh-Hant
    // and en to en.
    for (const auto& f : forms) {
        EXPECT_EQ(mgr.languageFormat(f.in), f.folder) << f.in;
        EXPECT_EQ(mgr.formatSystemLanguage(f.in), f.system) << f.in;
    }
}

TEST_F(Language, AutoSetSystemLanguageSavesItsFamily)
{
    // The saved language is the system's first preferred language, reduced by formatSystemLanguage
    // to one of the bundled families.
    mgr.autoSetSystemLanguage();
    EXPECT_EQ(mgr.currentLanguage(), mgr.formatSystemLanguage(CCLanguageManager::preferredLanguages().value(0)));
    EXPECT_TRUE(mgr.bundle()) << "each family has a folder";
}

TEST_F(Language, IsLanguageEqualToStrAcceptsEveryTranslation)
{
    // Each bundled translation of Close counts as equal to the key. The match is case-sensitive,
    // and an empty text matches nothing.
    for (const char* text : {"关闭", "關閉", "Close"})
        EXPECT_TRUE(WICStringCategoryLanguage::isLanguageEqualToStr(QString::fromUtf8(text), "Close")) << text;
    EXPECT_FALSE(WICStringCategoryLanguage::isLanguageEqualToStr("close", "Close"));
    EXPECT_FALSE(WICStringCategoryLanguage::isLanguageEqualToStr("", ""));
}

TEST(StringsTable, ParserForms)
{
    const struct {
        QByteArray in;
        std::optional<QHash<QString, QString>> table;
    } cases[] = {
        {"", QHash<QString, QString>()},
        {"\"a\" = \"b\";", QHash<QString, QString>{{"a", "b"}}},
        {"/* c */ \"a\"=\"b\"; // tail\n\"c\" /* mid */ = \"d\";", QHash<QString, QString>{{"a", "b"}, {"c", "d"}}},
        {R"("q" = "say \"hi\" \\ \n\t\U4E2D\u6587";)", QHash<QString, QString>{{"q", "say \"hi\" \\ \n\t中文"}}},
        {"\xef\xbb\xbf\"k\" = \"\xe4\xb8\xad\";", QHash<QString, QString>{{"k", "中"}}},  // UTF-8 BOM
        {"Sign_up = \"x\"; \"lone\";", QHash<QString, QString>{{"Sign_up", "x"}, {"lone", "lone"}}},
        {"\"a\" = \"b\"; \"a\" = \"c\";", QHash<QString, QString>{{"a", "c"}}},
        {"\"a\" = \"b\"", std::nullopt},   // no ";"
        {"\"a\" = \"b;", std::nullopt},    // text never closed
        {"\"a\" \"b\";", std::nullopt},    // no "="
        {"/* open \"a\" = \"b\";", std::nullopt},
        {"\"a\" = \"\\U\";", std::nullopt},
        {"\"a\" = \"\xff\";", std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseLocalizableStrings(c.in), c.table) << c.in.toStdString();

    // WriteBom puts a UTF-16LE byte order mark in front, which the parser must detect to decode
    // the rest.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray wide = utf16.encode(QString("\"k\" = \"繁體\";"));
    EXPECT_EQ(parseLocalizableStrings(wide), (QHash<QString, QString>{{"k", "繁體"}}));
}

TEST(StringsTable, BundledTablesParseAndAgreeOnTheirKeys)
{
    QSet<QString> keys;
    for (const char* folder : {"zh-Hans", "zh-Hant", "en"}) {
        const QString path = platform::resources::pathForFolder(QString(folder) + ".lproj");
        ASSERT_FALSE(path.isEmpty()) << folder;
        const auto table = parseLocalizableStrings(platform::resources::read(path + "/Localizable.strings"));
        ASSERT_TRUE(table) << folder;
        const QSet<QString> these(table->keyBegin(), table->keyEnd());
        // The first folder read sets the reference key set, and each folder after it must match
        // that set exactly.
        if (keys.isEmpty())
            keys = these;
        EXPECT_EQ(these, keys) << folder << " lacks or adds keys";
        for (const char* key : {"Close", "Loginagain", "DisConnectChangeLine", "Ok", "No", "Yes"})
            EXPECT_FALSE(table->value(key).isEmpty()) << folder << " " << key;
        // Every translation must keep the %d directive, so the formatted number has a place in
        // each language.
        EXPECT_TRUE(table->value("ConnectionFailed").contains("%d")) << folder;
    }
}
