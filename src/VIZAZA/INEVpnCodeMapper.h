#pragma once
// The fixed table between the extension's tunnel codes and the library's own codes with their
// messages, looked up both ways.
#include <QList>
#include <QString>
#include <functional>

struct INEVpnCodeRow {
    qint32 code = 0;             // the library's code
    QString message;
    QList<qint32> tunnelCode;    // the extension's codes for it
};

class INEVpnCodeMapper {
public:
    // The mapper with the full table.
    static INEVpnCodeMapper initVpnCodeInfo();

    // Tunnel codes of the given library codes, in argument order then table order.
    QList<qint32> getCorresCodes(const QList<qint32>& codes) const;
    // Calls the handler with (message, library code) of the row holding the tunnel code; a code
    // without a row calls nothing.
    void getVpnInfo(qint32 tunnelCode, const std::function<void(const QString&, qint32)>& handler) const;

    const QList<INEVpnCodeRow>& vpnCodeArray() const { return m_vpnCodeArray; }
    void setVpnCodeArray(const QList<INEVpnCodeRow>& rows) { m_vpnCodeArray = rows; }

private:
    QList<INEVpnCodeRow> m_vpnCodeArray;
};
