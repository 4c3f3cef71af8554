/*
 * Turns markup into plain text in two passes. stripTags walks the input once, dropping tags,
 * comments and the bodies of script and style elements, then hands what is left to decodeEntities.
 * decodeEntities replaces named and numeric character references. References it cannot read are
 * copied literally, so text is kept rather than lost.
 */
#include "VIZAZA/INEMarkup.h"

#include <QHash>

namespace INEMarkup {

namespace {

const QHash<QString, char32_t>& namedEntities()
{
    static const QHash<QString, char32_t> table{
        {"amp", U'&'},      {"lt", U'<'},       {"gt", U'>'},       {"quot", U'"'},     {"apos", U'\''},
        {"nbsp", 0xA0},     {"copy", 0xA9},     {"reg", 0xAE},      {"trade", 0x2122},  {"hellip", 0x2026},
        {"mdash", 0x2014},  {"ndash", 0x2013},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C},
        {"rdquo", 0x201D},  {"laquo", 0xAB},    {"raquo", 0xBB},    {"middot", 0xB7},   {"bull", 0x2022},
        {"deg", 0xB0},      {"times", 0xD7},    {"divide", 0xF7},   {"yen", 0xA5},      {"euro", 0x20AC},
        {"pound", 0xA3},    {"cent", 0xA2},     {"sect", 0xA7},     {"para", 0xB6},     {"plusmn", 0xB1},
        {"iexcl", 0xA1},    {"iquest", 0xBF},   {"shy", 0xAD},      {"ensp", 0x2002},   {"emsp", 0x2003},
        {"thinsp", 0x2009},
    };
    return table;
}

bool validCodePoint(char32_t cp)
{
    // Zero, values above the Unicode range and surrogate halves are refused, so "&#0;" or
    // "&#xD800;" stay as typed.
    return cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Length of the element name that starts at i, or 0.
qsizetype nameLength(const QString& s, qsizetype i)
{
    qsizetype n = 0;
    // Letters, digits, "-" and ":" all extend the name, so "svg:rect" and "my-tag" each count as
    // one name.
    while (i + n < s.size() && (s.at(i + n).isLetterOrNumber() || s.at(i + n) == u'-' || s.at(i + n) == u':'))
        ++n;
    return n;
}

}  // namespace

QString decodeEntities(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype semi = text.indexOf(u';', i + 1);
        // Character references are short; a lone "&" stays as it is.
        if (semi < 0 || semi - i > 12) {
            out += c;
            ++i;
            continue;
        }
        const QString body = text.mid(i + 1, semi - i - 1);
        char32_t cp = 0;
        if (body.startsWith(u'#')) {
            bool ok = false;
            const bool hex = body.size() > 1 && (body.at(1) == u'x' || body.at(1) == u'X');
            // For example, "&#x41;" parses "41" in base 16, giving 65, and "&#65;" parses "65" in
            // base 10. "&#x;" fails toUInt and stays literal.
            const uint value = hex ? body.mid(2).toUInt(&ok, 16) : body.mid(1).toUInt(&ok, 10);
            if (ok && validCodePoint(value))
                cp = value;
        } else {
            cp = namedEntities().value(body, 0);
        }
        // Zero marks an unknown name or a refused number. Only the "&" is copied, and scanning
        // resumes right after it, so the rest of the reference is copied character by character.
        if (cp == 0) {
            out += c;
            ++i;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        i = semi + 1;
    }
    return out;
}

QString stripTags(const QString& html)
{
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html.at(i);
        if (c != u'<') {
            out += c;
            ++i;
            continue;
        }
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
            // A comment with no "-->" drops everything after "<!--".
            i = end < 0 ? html.size() : end + 3;
            continue;
        }
        const bool marked = i + 1 < html.size()
            && (html.at(i + 1) == u'/' || html.at(i + 1) == u'!' || html.at(i + 1) == u'?');
        const qsizetype nameStart = i + 1 + (marked ? 1 : 0);
        const qsizetype n = nameLength(html, nameStart);
        // A "<" followed by "/", "!" or "?" counts as a tag even when no name follows. An unmarked
        // "<" needs at least one name character.
        if (n == 0 && !marked) {
            // A "<" that opens no tag ("a < b") is text.
            out += c;
            ++i;
            continue;
        }
        const qsizetype close = html.indexOf(u'>', nameStart);
        if (close < 0)
            break;  // an unterminated tag swallows the rest, as a browser would
        const QString name = html.mid(nameStart, n).toLower();
        i = close + 1;
        // Script and style bodies are code, not text.
        if (!marked && (name == QLatin1String("script") || name == QLatin1String("style"))) {
            // The end tag is searched case-insensitively from just past the opening tag, so
            // "<SCRIPT>…</script>" is dropped whole; with no end tag the rest of the input is
            // dropped.
            const qsizetype end = html.indexOf(QLatin1String("</") + name, i, Qt::CaseInsensitive);
            const qsizetype endClose = end < 0 ? -1 : html.indexOf(u'>', end);
            i = endClose < 0 ? html.size() : endClose + 1;
        }
    }
    // References are decoded only after tags are gone, so "&lt;b&gt;" survives as the text "<b>"
    // instead of being stripped as a tag.
    return decodeEntities(out);
}

}  // namespace INEMarkup
