/*
 * Picks the UI language and answers translated texts from a compiled-in key-to-text table for it.
 * The chosen language is kept in user defaults; on first use it is taken from the environment's
 * preferred languages. It is then mapped to a resource folder "<lang>.lproj", and that folder's
 * Localizable.strings is parsed once into a table shared by every caller. The current table sits
 * behind a mutex-guarded shared pointer, so a lookup copies the pointer and reads the table
 * unlocked while setUserlanguage() swaps in another. A key missing from the table answers the key
 * itself.
 */
#include "core/util/CCLanguageManager.h"

#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <QLocale>
#include <QStringDecoder>

namespace {

// The user-defaults key holding the chosen language; no value there means no language has been
// chosen yet.
const QString kUserLanguageKey = QStringLiteral("userLanguage");

class StringsParser {
public:
    explicit StringsParser(QString text) : m_s(std::move(text)) {}

    std::optional<QHash<QString, QString>> parse()
    {
        // Each loop round reads one entry, and a later duplicate key replaces the earlier one. For
        // example, "a" = "b"; c; gives a mapped to b and c mapped to c.
        QHash<QString, QString> table;
        for (;;) {
            if (!skipSpaceAndComments())
                return std::nullopt;
            if (atEnd())
                return table;
            auto key = token();
            if (!key || !skipSpaceAndComments() || atEnd())
                return std::nullopt;
            if (peek() == u';') {  // a lone key stands for itself
                ++m_i;
                table.insert(*key, *key);
                continue;
            }
            if (peek() != u'=')
                return std::nullopt;
            ++m_i;
            if (!skipSpaceAndComments())
                return std::nullopt;
            auto value = token();
            if (!value || !skipSpaceAndComments() || atEnd() || peek() != u';')
                return std::nullopt;
            ++m_i;
            table.insert(*key, *value);
        }
    }

private:
    bool atEnd() const { return m_i >= m_s.size(); }
    // Callers check atEnd() first, because peek() reads the character at the cursor without a
    // bounds check.
    char16_t peek() const { return m_s[m_i].unicode(); }

    // False for a comment that never ends.
    bool skipSpaceAndComments()
    {
        while (!atEnd()) {
            if (m_s[m_i].isSpace()) {
                ++m_i;
            } else if (QStringView(m_s).mid(m_i, 2) == QLatin1String("//")) {
                // A line comment runs up to the newline, which the next round skips as space; a
                // comment at the end of the text simply ends the loop.
                while (!atEnd() && peek() != u'\n')
                    ++m_i;
            } else if (QStringView(m_s).mid(m_i, 2) == QLatin1String("/*")) {
                const qsizetype end = m_s.indexOf(QLatin1String("*/"), m_i + 2);
                if (end < 0)
                    return false;
                m_i = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // The characters allowed in an unquoted token: en.title_1 reads whole, while a space, '=' or
    // ';' ends it.
    static bool isBareChar(char16_t c)
    {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
    }

    static int hexValue(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    std::optional<QString> token()
    {
        if (atEnd())
            return std::nullopt;
        // A bare token stops at the first character not allowed in it and must hold at least one;
        // a quoted one runs to the next unescaped quote.
        if (peek() != u'"') {
            const qsizetype start = m_i;
            while (!atEnd() && isBareChar(peek()))
                ++m_i;
            if (m_i == start)
                return std::nullopt;
            return m_s.mid(start, m_i - start);
        }
        ++m_i;
        QString out;
        while (!atEnd()) {
            const char16_t c = m_s[m_i++].unicode();
            if (c == u'"')
                return out;
            if (c != u'\\') {
                out += QChar(c);
                continue;
            }
            if (atEnd())
                return std::nullopt;
            const char16_t e = m_s[m_i++].unicode();
            switch (e) {
            case u'n': out += u'\n'; break;
            case u't': out += u'\t'; break;
            case u'r': out += u'\r'; break;
            case u'U':
            case u'u': {
                char16_t code = 0;
                int digits = 0;
                while (digits < 4 && !atEnd()) {
                    const int v = hexValue(peek());
                    if (v < 0)
                        break;
                    code = char16_t(code * 16 + v);
                    ++m_i;
                    ++digits;
                }
                if (digits == 0)
                    return std::nullopt;
                out += QChar(code);
                break;
            }
            default: out += QChar(e); break;  // \" \\ and any other escaped character stand for themselves
            }
        }
        // Reached when the text ends inside quotes, so the whole parse fails.
        return std::nullopt;  // text never closed
    }

    QString m_s;
    qsizetype m_i = 0;
};

}  // namespace

std::optional<QHash<QString, QString>> parseLocalizableStrings(const QByteArray& bytes)
{
    // The encoding is taken from a byte-order mark, with UTF-8 when there is none. Bytes invalid
    // in that encoding fail the whole table, just as a syntax error does.
    const auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return StringsParser(text).parse();
}

struct CCLanguageManager::Bundle {
    QString path;
    QHash<QString, QString> table;
};

CCLanguageManager& CCLanguageManager::shareInstance()
{
    static CCLanguageManager instance;
    return instance;
}

CCLanguageManager::Completion CCLanguageManager::completion() const
{
    std::lock_guard lock(m_mutex);
    return m_completion;
}

void CCLanguageManager::setCompletion(Completion completion)
{
    std::lock_guard lock(m_mutex);
    m_completion = std::move(completion);
}

std::optional<QString> CCLanguageManager::bundle() const
{
    std::lock_guard lock(m_mutex);
    if (!m_bundle)
        return std::nullopt;
    return m_bundle->path;
}

QStringList CCLanguageManager::preferredLanguages()
{
    // The user's language list as the C library sees it, read afresh on every call: LANGUAGE,
    // else the first of LC_ALL, LC_MESSAGES and LANG.
    QStringList names = qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts);
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!names.isEmpty())
            break;
        if (const QString value = qEnvironmentVariable(var); !value.isEmpty())
            names << value;
    }
    // Reached only when none of the environment variables names a language.
    if (names.isEmpty())
        names = QLocale::system().uiLanguages();

    // Chinese names carry their script ("zh_TW" is "zh-Hant-TW") so that they find their folder;
    // the C locale stands for English.
    QStringList languages;
    for (QString name : std::as_const(names)) {
        // Strips the codeset and modifier, so "zh_TW.UTF-8@x" becomes "zh-TW" before the locale
        // parse.
        name = name.section(u'.', 0, 0).section(u'@', 0, 0).replace(u'_', u'-');
        const QLocale locale(name);
        if (locale.language() == QLocale::C) {
            name = QStringLiteral("en");
        } else if (locale.language() == QLocale::Chinese) {
            // QLocale fills in the script, so "zh-TW" gives script Hant and territory TW, hence
            // "zh-Hant-TW".
            name = QLatin1String("zh-") + QLocale::scriptToCode(locale.script());
            if (locale.territory() != QLocale::AnyTerritory)
                name += u'-' + QLocale::territoryToCode(locale.territory());
        }
        // Empty names and duplicates are dropped while order is kept, so the first entry stays the
        // most preferred.
        if (!name.isEmpty() && !languages.contains(name))
            languages << name;
    }
    return languages;
}

void CCLanguageManager::initUserLanguage()
{
    // A saved language wins. Otherwise the first preferred one is saved and used; with none
    // preferred, nothing is saved.
    QString language = currentLanguage().value_or(QString());
    if (language.isEmpty()) {
        language = preferredLanguages().value(0);
        if (!language.isEmpty())
            saveLanguage(language);
    }
    changeBundle(language);
}

void CCLanguageManager::setUserlanguage(const QString& language)
{
    // Setting the saved language again does nothing: no save, no table change and no callback.
    // With nothing saved, any language goes through.
    if (currentLanguage() == language)
        return;
    saveLanguage(language);
    changeBundle(language);
    // The completion is copied under the lock and run outside it, so the callback may call back
    // into the manager.
    if (const Completion done = completion())
        done(language);
}

void CCLanguageManager::autoSetSystemLanguage()
{
    // Narrowed to zh-Hans, zh-Hant or en, so "fr-FR" becomes en and "zh-Hant-TW" becomes zh-Hant.
    setUserlanguage(formatSystemLanguage(preferredLanguages().value(0)));
}

QString CCLanguageManager::formatSystemLanguage(const QString& language) const
{
    if (language.contains(QLatin1String("zh-Hans")))
        return QStringLiteral("zh-Hans");
    if (language.contains(QLatin1String("zh-Hant")))
        return QStringLiteral("zh-Hant");
    return QStringLiteral("en");
}

QString CCLanguageManager::languageFormat(const QString& language) const
{
    // Maps a language to its folder name: Chinese to its script form, others to the part before
    // the first '-'. So "pt-BR" gives "pt", while "de" stays "de".
    if (language.contains(QLatin1String("zh-Hans")))
        return QStringLiteral("zh-Hans");
    if (language.contains(QLatin1String("zh-Hant")))
        return QStringLiteral("zh-Hant");
    if (!language.contains(u'-'))
        return language;
    const QStringList pieces = language.split(u'-');
    return pieces.size() > 1 ? pieces.first() : language;
}

std::shared_ptr<const CCLanguageManager::Bundle> CCLanguageManager::bundleFor(const QString& language) const
{
    const QString path = platform::resources::pathForFolder(languageFormat(language) + QLatin1String(".lproj"));
    // A missing folder gives nullptr and is not cached, so it is looked up again next time.
    if (path.isEmpty())
        return nullptr;
    // The tables are compiled in and never change: parse each once.
    static std::mutex cacheMutex;
    // Keyed by the resolved path, so languages that map to one folder share one parsed table.
    static QHash<QString, std::shared_ptr<const Bundle>> cache;
    std::lock_guard lock(cacheMutex);
    if (auto it = cache.constFind(path); it != cache.constEnd())
        return *it;
    auto bundle = std::make_shared<Bundle>();
    bundle->path = path;
    const QByteArray bytes = platform::resources::read(path + QLatin1String("/Localizable.strings"));
    // A damaged table reads as an empty one, so every key shows itself rather than nothing.
    bundle->table = parseLocalizableStrings(bytes).value_or(QHash<QString, QString>());
    cache.insert(path, bundle);
    return bundle;
}

void CCLanguageManager::changeBundle(const QString& language)
{
    // Resolved before locking, so parsing a table never holds m_mutex.
    auto bundle = bundleFor(language);
    std::lock_guard lock(m_mutex);
    m_bundle = std::move(bundle);
}

void CCLanguageManager::saveLanguage(const QString& language)
{
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(kUserLanguageKey, language);
    defaults.synchronize();
}

std::optional<QString> CCLanguageManager::currentLanguage() const
{
    const QVariant saved = platform::UserDefaults::standard().objectForKey(kUserLanguageKey);
    if (!saved.isValid())
        return std::nullopt;
    return saved.toString();
}

QString CCLanguageManager::getLangWithLanguage() const
{
    const QString language = currentLanguage().value_or(QString());
    // Checked in order: any text containing "en" gives en, then zh-Hant gives zh-tw, and
    // everything else, including no saved language, gives zh-cn.
    if (language.contains(QLatin1String("en")))
        return QStringLiteral("en");
    if (language.contains(QLatin1String("zh-Hant")))
        return QStringLiteral("zh-tw");
    return QStringLiteral("zh-cn");
}

int CCLanguageManager::currentLanguageType() const
{
    const QString language = currentLanguage().value_or(QString());
    // 0 for zh-Hans, 1 for zh-Hant, and 2 for any other language or when none is saved.
    if (language.contains(QLatin1String("zh-Hans")))
        return 0;
    if (language.contains(QLatin1String("zh-Hant")))
        return 1;
    return 2;
}

QString CCLanguageManager::lookup(const Bundle& bundle, const QString& key)
{
    return bundle.table.value(key, key);
}

QString CCLanguageManager::localizedStringForKey(const QString& key, const QString&)
{
    std::shared_ptr<const Bundle> bundle;
    {
        std::lock_guard lock(m_mutex);
        bundle = m_bundle;
    }
    // With no table yet, the first lookup runs initUserLanguage(), which may save a language as a
    // side effect.
    if (!bundle) {
        initUserLanguage();
        std::lock_guard lock(m_mutex);
        bundle = m_bundle;
    }
    // An empty key, or no table even after the init, answers the empty text.
    if (key.isEmpty() || !bundle)
        return QString();
    return lookup(*bundle, key);
}

std::optional<QString> CCLanguageManager::localizedStringForKeyValueLanguage(const QString& key, const QString&,
                                                                            const QString& language) const
{
    // Looks in the given language's table without changing the current one. An empty key, no
    // folder for the language or an empty translation answers none.
    if (key.isEmpty())
        return std::nullopt;
    const auto bundle = bundleFor(language);
    if (!bundle)
        return std::nullopt;
    const QString text = lookup(*bundle, key);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
