#pragma once
// Reading a stored result back: a field takes the entry of its key when there is one and keeps its
// default otherwise.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace dialtest {

class ResultFields {
public:
    // The "result" dictionary of a stored record.
    explicit ResultFields(const QVariantMap& record) : m_fields(record.value(QStringLiteral("result")).toMap()) {}

    void read(const char* key, QVariant& field) const
    {
        if (const auto it = m_fields.constFind(QLatin1String(key)); it != m_fields.cend())
            field = *it;
    }
    void read(const char* key, qint64& field) const
    {
        if (const auto it = m_fields.constFind(QLatin1String(key)); it != m_fields.cend())
            field = it->toLongLong();
    }
    void read(const char* key, int& field) const
    {
        if (const auto it = m_fields.constFind(QLatin1String(key)); it != m_fields.cend())
            field = it->toInt();
    }
    void read(const char* key, QString& field) const
    {
        if (const auto it = m_fields.constFind(QLatin1String(key)); it != m_fields.cend())
            field = it->toString();
    }

    // The keys every socket test reports: the phase delays, its start and its end.
    template <class Record>
    void readPhases(Record& r) const
    {
        read("connectDelay", r.connectDelay);
        read("dnsDelay", r.dnsDelay);
        read("firstPackageDelay", r.firstPackageDelay);
        read("receiveResponseDelay", r.receiveResponseDelay);
        read("sendRequestDelay", r.sendRequestDelay);
        read("endTime", r.endTime);
        read("startTime", r.startTime);
    }

private:
    QVariantMap m_fields;
};

}  // namespace dialtest
