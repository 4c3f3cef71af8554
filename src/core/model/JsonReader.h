#pragma once
// A one-pass JSON reader that builds the dictionaries and arrays the client works with
// directly, without a QJsonDocument in between.
#include <QByteArrayView>
#include <QVariant>

namespace json {

// Reads text in the strict grammar of RFC 8259 (UTF-8, any value at the top) into the values
// json::parse gives: objects as QVariantMap, arrays as QVariantList, integers that fit as
// qlonglong, other numbers as double (a whole double within 64 bits as qlonglong), JSON null as
// a QVariant of nullptr_t.
// An invalid QVariant for any text outside that grammar, for an object that repeats a key, for
// containers nested deeper than 1023 levels and for numbers past the range of double: the
// caller decides what those mean.
QVariant readStrict(QByteArrayView utf8);

}  // namespace json
