#pragma once
// Parameter building shared by the endpoint files of WINetworkClient.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace net_detail {

// Parameters in the listed order up to the first absent one: a null text, an absent array, or a
// caller's value that is invalid or JSON null. Everything after an absent one is left out too.
class OrderedParameters {
public:
    OrderedParameters& text(const QString& key, const QString& value)
    {
        return put(key, value.isNull() ? QVariant() : QVariant(value));
    }
    OrderedParameters& number(const QString& key, const QVariant& value) { return put(key, value); }
    OrderedParameters& flag(const QString& key, bool value) { return put(key, value); }
    OrderedParameters& array(const QString& key, const std::optional<QVariantList>& value)
    {
        return put(key, value ? QVariant(*value) : QVariant());
    }
    OrderedParameters& value(const QString& key, const QVariant& value)
    {
        return put(key, value.isNull() ? QVariant() : value);
    }
    // The signed-in user's id and token, which most calls start with.
    OrderedParameters& user(const QVariant& userId, const QString& token)
    {
        return number(QStringLiteral("userId"), userId).text(QStringLiteral("token"), token);
    }
    const QVariantMap& params() const { return m_params; }

private:
    OrderedParameters& put(const QString& key, const QVariant& value)
    {
        if (!value.isValid())
            m_stopped = true;
        else if (!m_stopped)
            m_params.insert(key, value);
        return *this;
    }

    QVariantMap m_params;
    bool m_stopped = false;
};

inline QString orEmpty(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// The user id and token of the calls that send an absent token as the empty text.
inline QVariantMap sessionParams(qint32 userId, const QString& token)
{
    return {{QStringLiteral("userId"), userId}, {QStringLiteral("token"), orEmpty(token)}};
}

}  // namespace net_detail
