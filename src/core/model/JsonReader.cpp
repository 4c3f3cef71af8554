#include "core/model/JsonReader.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

namespace json {

namespace {

// As deep as QJsonDocument goes under the array that json::parse used to wrap the text in.
constexpr int kMaxDepth = 1023;

// A reply repeats the same keys (and a few values) thousands of times: each distinct text is
// made once per read and then shared. Direct-mapped, so a miss costs one replaced slot.
class TextCache {
public:
    const QString* find(std::string_view raw, std::size_t& slot) const
    {
        slot = std::hash<std::string_view>{}(raw) % m_slots.size();
        const Slot& s = m_slots[slot];
        return s.filled && s.raw == raw ? &s.text : nullptr;
    }
    void store(std::size_t slot, std::string_view raw, const QString& text)
    {
        m_slots[slot] = {raw, text, true};
    }

private:
    struct Slot {
        std::string_view raw;  // the quoted bytes as they stand in the text being read
        QString text;
        bool filled = false;
    };
    std::array<Slot, 256> m_slots;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence at p (Unicode table 3-7: no overlong forms, no
// surrogates, nothing past U+10FFFF); 0 when there is none.
int utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}

class Reader {
public:
    explicit Reader(QByteArrayView text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    QVariant document()
    {
        QVariant v;
        skipBlanks();
        if (!value(v, 0))
            return {};
        skipBlanks();
        return m_p == m_end ? v : QVariant();
    }

private:
    bool value(QVariant& out, int depth)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"': {
            QString s;
            if (!string(s, m_values))
                return false;
            out = s;
            return true;
        }
        case 't':
            return literal("true", QVariant(true), out);
        case 'f':
            return literal("false", QVariant(false), out);
        case 'n':
            return literal("null", QVariant::fromValue(nullptr), out);
        default:
            return number(out);
        }
    }

    bool object(QVariant& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        ++m_p;
        // Built as the std::map that QVariantMap wraps; keys usually come sorted, so the hint
        // at the end places each one without a search.
        std::map<QString, QVariant> members;
        skipBlanks();
        if (!eat('}')) {
            do {
                skipBlanks();
                QString key;
                if (m_p == m_end || *m_p != '"' || !string(key, m_keys))
                    return false;
                skipBlanks();
                if (!eat(':'))
                    return false;
                skipBlanks();
                QVariant v;
                if (!value(v, depth))
                    return false;
                // QJsonDocument keeps the last of repeated keys only while its own key order
                // (by code points for some keys, by UTF-16 units for others) brings them
                // together: repeats are left to it.
                const std::size_t count = members.size();
                members.try_emplace(members.end(), std::move(key), std::move(v));
                if (members.size() == count)
                    return false;
                skipBlanks();
            } while (eat(','));
            if (!eat('}'))
                return false;
        }
        out = QVariantMap(std::move(members));
        return true;
    }

    bool array(QVariant& out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        ++m_p;
        // Elements gather on one stack shared by all arrays, so each list is made at its final size.
        const std::size_t first = m_elements.size();
        skipBlanks();
        if (!eat(']')) {
            do {
                skipBlanks();
                QVariant v;
                if (!value(v, depth))
                    return false;
                m_elements.push_back(std::move(v));
                skipBlanks();
            } while (eat(','));
            if (!eat(']'))
                return false;
        }
        const auto begin = m_elements.begin() + std::ptrdiff_t(first);
        out = QVariantList(std::make_move_iterator(begin), std::make_move_iterator(m_elements.end()));
        m_elements.erase(begin, m_elements.end());
        return true;
    }

    // At the opening quote.
    bool string(QString& out, TextCache& cache)
    {
        const char* begin = ++m_p;
        bool escaped = false, ascii = true;
        for (;;) {
            if (m_p == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (m_end - m_p < 2)
                    return false;
                m_p += 2;  // the escape itself is checked while decoding
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++m_p;
            } else {
                ascii = false;
                const int n = utf8Length(reinterpret_cast<const unsigned char*>(m_p), reinterpret_cast<const unsigned char*>(m_end));
                if (n == 0)
                    return false;
                m_p += n;
            }
        }
        const std::string_view raw(begin, std::size_t(m_p - begin));
        ++m_p;

        std::size_t slot;
        if (const QString* known = cache.find(raw, slot)) {
            out = *known;
            return true;
        }
        if (escaped) {
            if (!unescape(raw, out))
                return false;
        } else if (raw.empty()) {
            out = QStringLiteral("");  // empty, not null
        } else {
            const QByteArrayView bytes(raw.data(), qsizetype(raw.size()));
            out = ascii ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
        }
        cache.store(slot, raw, out);
        return true;
    }

    // The text between the quotes, already checked to be UTF-8 without control characters.
    static bool unescape(std::string_view raw, QString& out)
    {
        out.clear();
        out.reserve(qsizetype(raw.size()));
        std::size_t i = 0;
        while (i < raw.size()) {
            const std::size_t run = raw.find('\\', i);
            const std::size_t runEnd = run == std::string_view::npos ? raw.size() : run;
            if (runEnd > i)
                out += QString::fromUtf8(QByteArrayView(raw.data() + i, qsizetype(runEnd - i)));
            if (run == std::string_view::npos)
                break;
            i = run + 1;  // the scan guarantees a character after the backslash
            switch (raw[i]) {
            case '"': out += u'"'; break;
            case '\\': out += u'\\'; break;
            case '/': out += u'/'; break;
            case 'b': out += u'\b'; break;
            case 'f': out += u'\f'; break;
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case 'u': {
                if (raw.size() - i < 5)
                    return false;
                char16_t unit = 0;
                for (std::size_t k = 1; k <= 4; ++k) {
                    const int h = hexValue(raw[i + k]);
                    if (h < 0)
                        return false;
                    unit = char16_t(unit << 4 | h);
                }
                // UTF-16 units as written: a pair makes one character, a lone surrogate stays.
                out += QChar(unit);
                i += 4;
                break;
            }
            default:
                return false;
            }
            ++i;
        }
        if (out.isNull())
            out = QStringLiteral("");
        return true;
    }

    bool number(QVariant& out)
    {
        const char* start = m_p;
        eat('-');
        if (m_p == m_end || !isDigit(*m_p))
            return false;
        if (*m_p == '0')
            ++m_p;
        else
            skipDigits();
        bool integer = true;
        if (eat('.')) {
            integer = false;
            if (!skipDigits())
                return false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            integer = false;
            ++m_p;
            if (!eat('+'))
                eat('-');
            if (!skipDigits())
                return false;
        }
        if (integer) {
            qint64 n = 0;
            if (std::from_chars(start, m_p, n).ec == std::errc()) {
                out = qlonglong(n);
                return true;
            }
        }
        double d = 0;
        if (std::from_chars(start, m_p, d).ec != std::errc())
            return false;  // past the range of double
        // A whole number within 64 bits is an integer, as QJsonDocument gives it.
        if (d >= -0x1p63 && d < 0x1p63 && std::trunc(d) == d)
            out = qlonglong(d);
        else
            out = d;
        return true;
    }

    bool literal(std::string_view word, const QVariant& v, QVariant& out)
    {
        if (std::size_t(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0)
            return false;
        m_p += word.size();
        out = v;
        return true;
    }

    bool skipDigits()
    {
        const char* start = m_p;
        while (m_p != m_end && isDigit(*m_p))
            ++m_p;
        return m_p != start;
    }

    void skipBlanks()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool eat(char c)
    {
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    const char* m_p;
    const char* m_end;
    std::vector<QVariant> m_elements;
    TextCache m_keys;
    TextCache m_values;
};

}  // namespace

QVariant readStrict(QByteArrayView utf8)
{
    return Reader(utf8).document();
}

}  // namespace json
