/*
 * Static text helpers that cover several jobs: cutting text between markers, converting between
 * "k=v&k=v" texts and maps, and percent-encoding. They also convert traffic units to KB, map goods
 * codes in both directions, trim prices and mask phone numbers. changeGoodsCode and
 * changebackGoodsCode share vipWord and the three constants, so they map between the same forms.
 * formatDecimalNumberWithStr hands its text to urlEncodedssss.
 */
#include "core/util/StringUtil.h"
#include "core/ext/WICStringCategory.h"
#include "core/model/WICBaseModel.h"

#include <QRegularExpression>
#include <QUrl>
#include <cmath>

namespace {

// The VIP word of the service's goods codes, kept in two pieces as the service's codes are built.
QString vipWord() { return QStringLiteral("vandrel") + QStringLiteral("vip"); }

// kMajor is a prefix of kMajorSvip. changebackGoodsCode tests for "svip" first, so the shorter
// prefix is never replaced inside the longer one.
const QString kMajor = QStringLiteral("cc.holvane.major");
const QString kMajorSvip = QStringLiteral("cc.holvane.major.svip");
const QString kSvipWord = QStringLiteral("vandrelSvip");

// The number at the start of a text, read by the model mapping's text-to-number rule.
double leadingDouble(const QString& text)
{
    return model_detail::toDouble(QVariant(text));
}

QString valueText(const QVariant& v)
{
    // A bool becomes "1" or "0", not QVariant's "true" or "false".
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return v.toString();
}

}  // namespace

std::optional<QString> StringUtil::substring(const QString& text, const QString& begin, const QString& end)
{
    if (text.isNull() || begin.isNull() || end.isNull())
        return std::nullopt;
    // The begin marker is matched case-insensitively, and the end marker is searched only after
    // it. ("x ID=12;y", "id=", ";") gives "12". Adjacent markers give an empty text, not none.
    const qsizetype b = text.indexOf(begin, 0, Qt::CaseInsensitive);
    if (b < 0)
        return std::nullopt;
    const qsizetype from = b + begin.size();
    const qsizetype e = text.indexOf(end, from, Qt::CaseInsensitive);
    if (e < 0)
        return std::nullopt;
    return text.mid(from, e - from);
}

std::optional<QString> StringUtil::substringFromString(const QString& text, const QString& from)
{
    if (text.isNull() || from.isNull())
        return std::nullopt;
    // Case-sensitive, first occurrence only.
    const qsizetype i = text.indexOf(from);
    if (i < 0)
        return std::nullopt;
    return text.mid(i + from.size());
}

std::optional<QString> StringUtil::substringToString(const QString& text, const QString& to)
{
    if (text.isNull() || to.isNull())
        return std::nullopt;
    const qsizetype i = text.indexOf(to);
    if (i < 0)
        return std::nullopt;
    return text.left(i);
}

bool StringUtil::isValidUrl(const QString& text)
{
    // "A-z" as the service's pattern has always had it.
    static const QRegularExpression re(QStringLiteral("\\A(?:[a-zA-z]+://[^\\s]*)\\z"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    // The whole text must match: a scheme of letters, "://", then no whitespace.
    return re.match(text).hasMatch();
}

QString StringUtil::base64StringFromData(const QByteArray& data, qsizetype)
{
    // Encodes all of data; the length argument has no effect.
    return QString::fromLatin1(data.toBase64());
}

std::optional<QVariantMap> StringUtil::dictToKeyValueStr(const QString& text)
{
    QVariantMap dict;
    for (const QString& part : text.split(u'&')) {
        // Only the first two pieces are used, so "a=b=c" stores a as "b". An empty text yields one
        // part without "=" and gives none. A repeated key keeps its last value.
        const QStringList pieces = part.split(u'=');
        if (pieces.size() < 2)
            return std::nullopt;
        dict.insert(pieces[0], pieces[1]);
    }
    return dict;
}

std::optional<QString> StringUtil::keyValueStrToDict(const std::optional<QVariantMap>& dict)
{
    if (!dict)
        return std::nullopt;
    QStringList pieces;
    // QVariantMap iterates in key order, so {b: 1, a: true} gives "a=1&b=1". Keys and values are
    // not escaped.
    for (auto it = dict->constBegin(); it != dict->constEnd(); ++it)
        pieces << it.key() + u'=' + valueText(it.value());
    return pieces.join(u'&');
}

QString StringUtil::chineseCharUrlEncodedWithString(const QString& text)
{
    // One pass over the text: replacing run texts one after another would also hit a run that
    // occurs inside an already encoded one, or inside a longer later run.
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const auto isChinese = [&](qsizetype k) {
            const char16_t c = text[k].unicode();
            // Characters in this code-point range are encoded; all others are copied unchanged.
            return c >= 0x4E01 && c <= 0x9FFE;
        };
        if (!isChinese(i)) {
            out += text[i++];
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && isChinese(j))
            ++j;
        // Each maximal run is encoded in one call.
        out += WICStringCategory::urlEncoded(text.mid(i, j - i));
        i = j;
    }
    return out;
}

double StringUtil::formatTraffic(const QString& text)
{
    const QStringList pieces = text.split(u' ');
    if (pieces.size() < 2)
        return 0;
    const double number = leadingDouble(pieces[0]);
    const QString& unit = pieces[1];
    // units[0], "KB", is skipped by the loop, so a KB value or an unknown unit returns the number
    // unchanged.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB", "BB", "NB", "DB", "CB"};
    for (int i = 1; i < 12; ++i) {
        if (unit.contains(QLatin1String(units[i])))
            return QString::asprintf("%.02f", number * std::pow(2.0, 10.0 * i)).toDouble();
    }
    return number;
}

QString StringUtil::changeGoodsCode(const QString& code)
{
    QString c = code;
    // Blanks are removed before matching. contains is case-sensitive, so an svip code never
    // contains vipWord, and replace swaps every occurrence.
    c.remove(u' ');
    const QString vip = vipWord();
    if (c.contains(vip))
        return c.replace(vip, kMajor);
    if (c.contains(kSvipWord))
        return c.replace(kSvipWord, kMajorSvip);
    // A code with neither word gives an empty text.
    return QStringLiteral("");
}

QString StringUtil::changebackGoodsCode(const QString& identifier)
{
    const bool svip = identifier.contains(QLatin1String("svip"));
    const bool subscription = identifier.contains(QLatin1String("subscription"));
    QString id = identifier;
    if (!svip && subscription)
        return id.replace(kMajor, vipWord());
    if (svip && subscription)
        return id.replace(kMajorSvip, kSvipWord);
    const QString marker = svip ? QStringLiteral("svip.") : QStringLiteral("major.");
    const QString prefix = svip ? kSvipWord : vipWord();
    // For a non-subscription identifier, the part after the marker up to the next "." is kept.
    // kMajor + ".month.1" gives vipWord() + ".month". With no later dot, the rest of the text is
    // kept; with no marker at all, the result is just the prefix and ".".
    std::optional<QString> rest = substring(identifier, marker, QStringLiteral("."));
    if (!rest || rest->isEmpty())
        rest = substringFromString(identifier, marker);
    return prefix + u'.' + rest.value_or(QString());
}

QString StringUtil::decimalPrice(const QString& price)
{
    // "12.00" gives "12" and "12.50" gives "12.5". "12.05", "12" and "1.2.3" come back unchanged.
    if (price.size() < 2)
        return price;
    const QStringList parts = price.split(u'.');
    if (parts.size() != 2)
        return price;
    if (parts[1] == QLatin1String("00"))
        return parts[0];
    if (parts[1].endsWith(u'0'))
        return price.left(price.size() - 1);
    return price;
}

int StringUtil::getPriceNumber(const QString& price)
{
    if (price.size() < 2)
        return 0;
    const qsizetype dot = price.lastIndexOf(u'.');
    if (dot < 0)
        return 0;
    // Counts the digits after the last dot: "9.99" gives 2.
    return int(price.size() - dot - 1);
}

QString StringUtil::formatDecimalNumberWithStr(const QString& decimal, const std::optional<QLocale>& local)
{
    // With no locale the result is empty.
    if (!local)
        return QStringLiteral("");
    const double value = leadingDouble(decimal);
    // The amount with the currency's name spelled out, as the platform's plural currency style shows it.
    const QString name = local->currencySymbol(QLocale::CurrencyDisplayName);
    // Always two decimals in the locale's own number form.
    QString text = local->toString(value, 'f', 2);
    if (!name.isEmpty())
        text += QChar(0x00A0) + name;
    QString encoded = urlEncodedssss(text);
    // The no-break space joined above is UTF-8 C2 A0. Removing its encoded form leaves the amount
    // and the currency name adjacent in the result.
    encoded.remove(QLatin1String("%C2%A0"));
    return encoded;
}

QString StringUtil::urlEncodedssss(const QString& text)
{
    // The unreserved characters and $ & ' , % stay; everything else becomes %XX of its UTF-8 bytes.
    // The Qt encoder always escapes "%", so the text is encoded between its "%" signs.
    QStringList pieces = text.split(u'%');
    for (QString& piece : pieces)
        piece = QString::fromLatin1(QUrl::toPercentEncoding(piece, QByteArrayLiteral("$&',")));
    return pieces.join(u'%');
}

std::optional<QString> StringUtil::replacePhoneNumberMiddle(const QString& text)
{
    const qsizetype dash = text.indexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    QString number = text.mid(dash + 1);
    if (number.size() < 7)
        return std::nullopt;
    // Only the text after the first "-" is kept. "0-12345678" gives "123****8".
    return number.replace(3, 4, QStringLiteral("****"));
}
