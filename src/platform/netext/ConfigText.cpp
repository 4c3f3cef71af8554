/*
 * Turns a map of named sections into INI-style text and back. write emits a "[name]" header per
 * section, then key=value lines for a map or plain lines for a list, leaving out what the helpers
 * judge would not read back the same. read splits on the text's own line-break style and fills a
 * pending section. A closure flushes that section into the result at each header and once at the
 * end.
 */
#include "platform/netext/ConfigText.h"

#include <QStringList>

namespace platform::netext::configtext {

namespace {

bool holdsLineBreak(const QString& text) { return text.contains(u'\n') || text.contains(u'\r'); }

bool readsBackAsKey(const QString& key)
{
    return !holdsLineBreak(key) && !key.startsWith(u'#') && !key.startsWith(u'[') && !key.startsWith(u'^') &&
           !key.contains(u'=');
}

bool readsBackAsLine(const QString& line)
{
    if (holdsLineBreak(line) || line.startsWith(u'[') || line.startsWith(u'#'))
        return false;
    // "^" is checked before "=", as in read, so "^a=b" stays a list line.
    return line.startsWith(u'^') || !line.contains(u'=');
}

QString trimBlanksAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t'))
        ++begin;
    // Example: " \tab \t" gives begin 2 and end 4, so "ab".
    while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace

std::optional<QString> write(const QVariantMap& dict)
{
    QStringList out;
    // QVariantMap keeps its keys in plain text order, the order sections are written in.
    for (auto section = dict.begin(); section != dict.end(); ++section) {
        if (holdsLineBreak(section.key()) || section.key().contains(u']'))
            continue;
        out.append(QStringLiteral("[%1]").arg(section.key()));
        const QVariant& value = section.value();
        const int type = value.metaType().id();
        // Any other type writes the header alone, which read drops as an empty section.
        if (type == QMetaType::QVariantMap) {
            const QVariantMap entries = value.toMap();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (!it.value().isValid() || it.value().isNull())
                    continue;
                const QString text = it.value().toString();
                if (!readsBackAsKey(it.key()) || holdsLineBreak(text))
                    continue;
                out.append(QStringLiteral("%1=%2").arg(it.key(), text));
            }
        } else if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
            QStringList lines;
            for (const QVariant& v : value.toList()) {
                const QString line = v.toString();
                if (readsBackAsLine(line))
                    lines.append(line);
            }
            std::optional<QString> finalLine;
            // The last matching line wins, and removeAll drops its duplicates too: ["FINAL
            // a","b","FINAL a"] becomes ["b","FINAL a\n"].
            for (const QString& line : lines)
                if (line.contains(QStringLiteral("FINAL")))
                    finalLine = line;
            if (finalLine) {
                lines.removeAll(*finalLine);
                lines.append(*finalLine + u'\n');
            }
            out.append(lines);
        }
    }
    // Headers count as lines, so any accepted section yields text.
    if (out.isEmpty())
        return std::nullopt;
    return out.join(u'\n');
}

std::optional<QVariantMap> read(const QString& text)
{
    if (text.isNull())
        return std::nullopt;
    // CRLF is tested before a lone CR so that "a\r\nb" is not split into "a" and "\nb".
    const QString separator = text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n")
                              : text.contains(u'\r')                 ? QStringLiteral("\r")
                                                                     : QStringLiteral("\n");
    QVariantMap result;
    // Starts as an empty name rather than none, so lines before any header are kept under the key
    // "".
    std::optional<QString> name = QString();
    QVariantMap entries;
    QStringList lines;
    auto store = [&] {
        if (!name)
            return;
        if (!entries.isEmpty())
            result.insert(*name, entries);
        else if (!lines.isEmpty())
            result.insert(*name, lines);
    };
    for (const QString& line : text.split(separator)) {
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            store();
            const qsizetype close = line.indexOf(u']', 1);
            // No "]" leaves no name, and the check below then drops lines until the next header.
            name = close < 0 ? std::nullopt : std::optional<QString>(line.mid(1, close - 1));
            entries.clear();
            lines.clear();
            continue;
        }
        if (!name)
            continue;
        if (line.startsWith(u'^') || !line.contains(u'=')) {
            lines.append(line);
            continue;
        }
        const QStringList parts = line.split(u'=');
        // "a=b=c" splits into three parts and is dropped.
        if (parts.size() == 2)
            entries.insert(trimBlanksAndTabs(parts.at(0)), trimBlanksAndTabs(parts.at(1)));
    }
    // Flushes the last section, which no header follows.
    store();
    return result;
}

}  // namespace platform::netext::configtext
