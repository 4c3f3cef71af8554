/*
 * Holds the fixed table between library codes, messages and the extension's tunnel codes, and
 * searches it linearly in both directions. getCorresCodes turns library codes into tunnel codes
 * for the start call. getVpnInfo turns a reported tunnel code back into a message and a library
 * code through a callback.
 */
#include "VIZAZA/INEVpnCodeMapper.h"

INEVpnCodeMapper INEVpnCodeMapper::initVpnCodeInfo()
{
    INEVpnCodeMapper mapper;
    // Row order fixes the order of getCorresCodes output and of handler calls. A row may hold
    // several tunnel codes, as 3047 holds 601 and 602, and some rows carry the empty message.
    mapper.m_vpnCodeArray = {
        {3027, QStringLiteral("远端服务器连接失败"), {1}},
        {3028, QStringLiteral("远端服务器连接成功"), {2}},
        {3029, QStringLiteral("连接异常"), {5}},
        {3031, QStringLiteral("Token不存在"), {101}},
        {3032, QStringLiteral("Token错误"), {102}},
        {3033, QStringLiteral("流量耗尽"), {103}},
        {3034, QStringLiteral("token过期"), {104}},
        {3035, QStringLiteral("节点错误"), {105}},
        {3077, QStringLiteral("网络异常"), {7}},
        {3036, QStringLiteral("时间戳错误"), {109}},
        {3037, QStringLiteral(""), {110}},
        {3038, QStringLiteral(""), {201}},
        {3039, QStringLiteral(""), {301}},
        {3040, QStringLiteral(""), {401}},
        {3042, QStringLiteral("auth串的内容错误"), {120}},
        {3043, QStringLiteral("认证错误"), {130}},
        {3045, QStringLiteral("网络数据包格式错误"), {620}},
        {3046, QStringLiteral("网络错误"), {600}},
        {3047, QStringLiteral("服务器与socks5协商失败"), {601, 602}},
        {3048, QStringLiteral("未知错误"), {603}},
        {3049, QStringLiteral("订单状态不可用"), {604}},
        {3050, QStringLiteral("系统繁忙"), {605}},
        {3051, QStringLiteral("订单被冻结"), {606}},
        {3052, QStringLiteral("订单token无效或过期"), {607}},
        {3053, QStringLiteral("版本号错误"), {608}},
        {3054, QStringLiteral("鉴权验证不通过"), {609}},
        {3055, QStringLiteral("订单key过期"), {610}},
        {3056, QStringLiteral("订单未支付"), {651}},
        {3057, QStringLiteral("订单在订购中"), {652}},
        {3058, QStringLiteral("订单可用"), {653}},
        {3059, QStringLiteral("订购失败"), {654}},
        {3060, QStringLiteral("订购过期"), {655}},
        {3061, QStringLiteral("订购流量已用完"), {656}},
        {3062, QStringLiteral("订单已取消"), {657}},
        {3063, QStringLiteral("订单已关闭"), {658}},
        {3064, QStringLiteral("流量池活动已过期"), {671}},
        {3065, QStringLiteral("流量池活动的当日额度已用完"), {672}},
        {3066, QStringLiteral("流量池活动的总流量额度已用完"), {674}},
        {3067, QStringLiteral("socks服务器内部错误"), {751}},
        {3068, QStringLiteral("不允许连接"), {752}},
        {3069, QStringLiteral("网络不可到达"), {753}},
        {3070, QStringLiteral("主机不可到达"), {754}},
        {3071, QStringLiteral("连接被重置"), {755}},
        {3072, QStringLiteral("TTL失效"), {756}},
        {3073, QStringLiteral("CMD命令不支持"), {757}},
        {3074, QStringLiteral("ATYP地址类型不支持"), {758}},
        {3075, QStringLiteral("初次鉴权失败"), {759}},
        {3076, QStringLiteral("二次鉴权失败"), {760}},
    };
    return mapper;
}

QList<qint32> INEVpnCodeMapper::getCorresCodes(const QList<qint32>& codes) const
{
    QList<qint32> tunnelCodes;
    // This is a nested scan: codes {3047, 3031} give {601, 602, 101}. A code with no row adds
    // nothing, and a repeated code adds its tunnel codes again.
    for (const qint32 code : codes) {
        for (const INEVpnCodeRow& row : m_vpnCodeArray) {
            if (row.code == code)
                tunnelCodes += row.tunnelCode;
        }
    }
    return tunnelCodes;
}

void INEVpnCodeMapper::getVpnInfo(qint32 tunnelCode, const std::function<void(const QString&, qint32)>& handler) const
{
    // An empty handler ends the lookup before any scanning.
    if (!handler)
        return;
    for (const INEVpnCodeRow& row : m_vpnCodeArray) {
        for (const qint32 candidate : row.tunnelCode) {
            if (candidate == tunnelCode) {
                handler(row.message, row.code);
                // The break leaves only this row's list and the outer loop goes on, so a tunnel
                // code held by several rows would call the handler once per row. In this table
                // each tunnel code sits in one row.
                break;
            }
        }
    }
}
