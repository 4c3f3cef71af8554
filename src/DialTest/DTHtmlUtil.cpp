/*
 * Turns page text into bytes, parses them with libxml2's HTML reader and runs the XPath "//name"
 * to collect attribute values or text. dataUsingEncoding picks the bytes and the encoding name
 * passed to htmlReadMemory. forEachElement owns the document, XPath context and result and frees
 * them in reverse order. The two extractElementByHtml overloads only decide what each visited
 * element contributes. Every libxml string is copied into a QString and freed at once.
 */
#include "DialTest/DTHtmlUtil.h"

#include <functional>
#include <optional>
#include <iconv.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

namespace {

QByteArray toGb18030(const QByteArray& utf8)
{
    iconv_t cd = ::iconv_open("GB18030", "UTF-8");
    if (cd == iconv_t(-1))
        return utf8;
    // Sized for the worst case: each UTF-8 input byte yields at most 4 GB 18030 bytes, so one
    // iconv call converts everything; 10 input bytes get a 56-byte buffer.
    QByteArray out(utf8.size() * 4 + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char* outPtr = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    ::iconv_close(cd);
    // On any conversion error the unconverted UTF-8 bytes are returned.
    if (rc == size_t(-1))
        return utf8;
    // outLeft is the unused tail, so only the converted bytes are kept.
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

// Calls visit for every element the expression "//name" finds, in document order.
void forEachElement(const QString& html, const QString& nodeName, const std::function<void(xmlNodePtr)>& visit)
{
    QByteArray encoding;
    const QByteArray bytes = DTHtmlUtil::dataUsingEncoding(html, &encoding);
    // An empty page visits nothing.
    if (bytes.isEmpty())
        return;
    htmlDocPtr doc = htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, encoding.constData(),
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!doc)
        return;
    if (xmlXPathContextPtr context = xmlXPathNewContext(doc)) {
        const QByteArray expression = QByteArray("//") + nodeName.toUtf8();
        if (xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.constData()),
                                                             context)) {
            if (found->nodesetval) {
                for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
                    xmlNodePtr node = found->nodesetval->nodeTab[i];
                    // A nodeName such as "text()" can make the set hold non-element nodes; those
                    // are skipped.
                    if (node && node->type == XML_ELEMENT_NODE)
                        visit(node);
                }
            }
            xmlXPathFreeObject(found);
        }
        xmlXPathFreeContext(context);
    }
    // Freed last because the nodes handed to visit live in the document; visit must not keep them.
    xmlFreeDoc(doc);
}

std::optional<QString> attribute(xmlNodePtr node, const QString& name)
{
    // The temporary UTF-8 name lives until the end of this statement, long enough for xmlGetProp.
    // A missing attribute gives nullopt, while a present empty one gives "", which the caller
    // skips.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.toUtf8().constData()));
    if (!value)
        return std::nullopt;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

}  // namespace

QByteArray DTHtmlUtil::dataUsingEncoding(const QString& html, QByteArray* encoding)
{
    QString text = html;
    if (text.contains(QLatin1String("gb2312"), Qt::CaseInsensitive))
        text.replace(QLatin1String("gb2312"), QLatin1String("utf-8"), Qt::CaseSensitive);
    // The choice rests on the name appearing anywhere in the text, not only in a charset
    // declaration.
    const bool gb = text.contains(QLatin1String("gbk"), Qt::CaseInsensitive) ||
                    text.contains(QLatin1String("Shift_JIS"), Qt::CaseSensitive);
    if (encoding)
        *encoding = gb ? QByteArray("GB18030") : QByteArray("UTF-8");
    return gb ? toGb18030(text.toUtf8()) : text.toUtf8();
}

QStringList DTHtmlUtil::extractElementByHtml(const QString& html, const QString& nodeName, const QString& name,
                                             const QString& relName)
{
    QStringList out;
    const bool link = nodeName == QLatin1String("link");
    forEachElement(html, nodeName, [&](xmlNodePtr node) {
        const std::optional<QString> value = attribute(node, name);
        if (!value)
            return;
        QString taken = *value;
        if (link) {
            // The match is exact and case-sensitive: rel "Stylesheet" does not match relName
            // "stylesheet".
            if (*value != relName)
                return;
            taken = attribute(node, QStringLiteral("href")).value_or(QString());
        }
        if (!taken.isEmpty())
            out.append(taken);
    });
    return out;
}

QStringList DTHtmlUtil::extractElementByHtml(const QString& html, const QString& nodeName)
{
    QStringList out;
    forEachElement(html, nodeName, [&](xmlNodePtr node) {
        // The content gathers the text of all descendants, so "<a>x<b>y</b></a>" gives "xy".
        xmlChar* content = xmlNodeGetContent(node);
        if (!content)
            return;
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(content));
        xmlFree(content);
        if (!text.isEmpty())
            out.append(text);
    });
    return out;
}
