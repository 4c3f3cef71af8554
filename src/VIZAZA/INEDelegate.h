#pragma once
// The one receiver of the tunnel library's reports: numbered codes with Chinese messages and the
// traffic rates. Every operation is optional; the defaults do nothing.
//
// Threads: the library calls these on whichever thread learnt of the event (a tunnel-layer
// completion, the status notification, the app-group poll), which need not be the main thread.
// A delegate that touches what pages show moves the work to the main thread itself
// (platform::dispatchMain).
//
// Lifetime: the library holds a delegate weakly. Once the object is destroyed it gets nothing
// more; destroy it on the thread the reports arrive on, or register another delegate first.
#include <QString>
#include <memory>

class INEDelegate {
public:
    INEDelegate() = default;
    INEDelegate(const INEDelegate&) : INEDelegate() {}
    INEDelegate& operator=(const INEDelegate&) { return *this; }
    virtual ~INEDelegate() = default;

    // 3021 "vpn正在启动", 3022 "vpn启动成功", 3024 "vpn断开成功".
    virtual void ineVpnStatusChanged(qint32 code, const QString& message) { (void)code, (void)message; }
    // 3025, 3026, 3041, 3044.
    virtual void ineVpnStartError(qint32 code, const QString& message) { (void)code, (void)message; }
    // The tunnel's codes (3027 to 3077) and 3030 "vpn异常断开".
    virtual void ineProxyServerStatusChanged(qint32 code, const QString& message) { (void)code, (void)message; }
    // Texts such as "2KB/S".
    virtual void ineVpnCurrentRateSendRate(const QString& sendRate, const QString& recRate)
    {
        (void)sendRate, (void)recRate;
    }

private:
    friend class VIZAZA;
    // Expires with the object: how the library tells a destroyed delegate from a live one.
    std::shared_ptr<const bool> m_aliveToken = std::make_shared<const bool>(true);
};
