#pragma once
// JSON text <-> dictionaries and arrays. Every dictionary or array the client stores or sends
// becomes text through these. 64-bit integers stay exact.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

class WICDictJsonMapper {
public:
    // Indented JSON; the empty text for none, a value that is not a dictionary, or a failed write.
    static QString dictToJsonString(const QVariant& dict);
    // None for text that does not parse or whose top value is not an object.
    static std::optional<QVariantMap> jsonStringToDict(const QString& text);
    // The same over UTF-8 bytes as they came, without a UTF-16 copy; bytes that are not UTF-8
    // do not parse.
    static std::optional<QVariantMap> jsonStringToDict(const QByteArray& utf8);
    static std::optional<QVariantMap> jsonStringToDict(const char* text) { return jsonStringToDict(QString::fromUtf8(text)); }
};

class WICArrayJsonMapper {
public:
    static QString arrayToJsonString(const QVariant& array);
    // The parsed value whatever its kind (fragments accepted); an invalid QVariant for none.
    static QVariant jsonStringToArray(const QString& text);
};

// The second family: same contracts, with the differences each operation notes.
class DictJsonMapper {
public:
    static QString dictToJsonString(const QVariant& dict);   // only none gives the empty text
    static std::optional<QVariantMap> jsonStringToDict(const QString& text);
};

class ArrayJsonMapper {
public:
    static QString arrayToJsonString(const QVariant& array);
    static std::optional<QVariantList> jsonStringToArray(const QString& text);  // none unless an array
};

// Objects with declared properties (Q_PROPERTY of the object's own class, not inherited ones).
class ObjectDictMapper {
public:
    // One entry per property of the object's own class whose value is not none; none gives {}.
    static QVariantMap objectToDict(const QObject* object);
    // Sets each own-class property present in the dictionary, as it is.
    static void dictToObject(const QVariantMap& dict, QObject* object);
    // A plain new T filled from the dictionary.
    template <class T>
    static std::unique_ptr<T> dictToObject(const QVariantMap& dict)
    {
        auto object = std::make_unique<T>();
        dictToObject(dict, object.get());
        return object;
    }
};

class ObjectJsonMapper {
public:
    static QString objectToJsonString(const QObject* object);
    static void jsonStringToObject(const QString& text, QObject* object);
    template <class T>
    static std::unique_ptr<T> jsonStringToObject(const QString& text)
    {
        auto object = std::make_unique<T>();
        jsonStringToObject(text, object.get());
        return object;
    }
};

namespace json {
// JSON null as it appears in parsed dictionaries and arrays.
bool isNull(const QVariant& v);
QVariant null();
// Parses any JSON value, top-level fragments included; an invalid QVariant when it does not parse.
QVariant parse(const QByteArray& utf8);
// Writes a value that JSON can express; indented or compact. Null QByteArray on failure.
QByteArray write(const QVariant& value, bool indented);
}  // namespace json
