#pragma once
// The chosen UI language ("userLanguage" in the standard user defaults) and the "Localizable"
// string table of its language folder (":/zh-Hans.lproj", ":/zh-Hant.lproj", ":/en.lproj").
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CCLanguageManager {
public:
    using Completion = std::function<void(const QString& language)>;

    static CCLanguageManager& shareInstance();

    Completion completion() const;
    void setCompletion(Completion completion);
    // Resource path of the current language folder, or none.
    std::optional<QString> bundle() const;

    // Saved language, else the system's first preferred one (saved); then loads its folder.
    void initUserLanguage();
    // Saves, loads and reports a language that differs from the saved one; an equal one does nothing.
    void setUserlanguage(const QString& language);
    void autoSetSystemLanguage();
    QString formatSystemLanguage(const QString& language) const;
    // Folder name of a language text ("en-CN" gives "en").
    QString languageFormat(const QString& language) const;
    void changeBundle(const QString& language);
    void saveLanguage(const QString& language);
    std::optional<QString> currentLanguage() const;
    // The service's language code: "en", "zh-tw" or "zh-cn".
    QString getLangWithLanguage() const;
    // 0 Simplified Chinese, 1 Traditional Chinese, 2 anything else.
    int currentLanguageType() const;

    // The key's text in the current language: the key itself when the table lacks it, the empty
    // text for an empty key or when no folder can be found. The default is not used.
    QString localizedStringForKey(const QString& key, const QString& value = {});
    // The key's text in the named language's folder; none for an empty key, a missing folder or
    // an empty text. The current folder is left alone.
    std::optional<QString> localizedStringForKeyValueLanguage(const QString& key, const QString& value,
                                                              const QString& language) const;

    // The system's preferred UI languages, most preferred first, Chinese with its script.
    static QStringList preferredLanguages();

private:
    struct Bundle;
    CCLanguageManager() = default;
    std::shared_ptr<const Bundle> bundleFor(const QString& language) const;
    static QString lookup(const Bundle& bundle, const QString& key);

    mutable std::mutex m_mutex;
    Completion m_completion;
    std::shared_ptr<const Bundle> m_bundle;
};

// Reads a table in the Apple ".strings" form: "key" = "value"; pairs with \" \\ \n \t \r and \U
// escapes, // and /* */ comments, UTF-8 (or UTF-16 with a byte-order mark). None when malformed.
std::optional<QHash<QString, QString>> parseLocalizableStrings(const QByteArray& bytes);
