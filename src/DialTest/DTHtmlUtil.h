#pragma once
// Resource addresses out of a web page: libxml2's lenient HTML reader (no network, errors and
// warnings suppressed) and an XPath query per element name.
#include <QByteArray>
#include <QString>
#include <QStringList>

class DTHtmlUtil {
public:
    // The named attribute of every element of that name, in document order, empty values
    // skipped. For "link" an element counts only when that attribute equals relName exactly, and
    // then its "href" is taken.
    static QStringList extractElementByHtml(const QString& html, const QString& nodeName, const QString& name,
                                            const QString& relName);
    // The non-empty text content of every element of that name.
    static QStringList extractElementByHtml(const QString& html, const QString& nodeName);
    // The bytes handed to the reader and their encoding: a "gb2312" declaration is rewritten to
    // "utf-8"; a page declaring GBK or Shift_JIS goes over in GB 18030, any other in UTF-8.
    static QByteArray dataUsingEncoding(const QString& html, QByteArray* encoding = nullptr);
};
