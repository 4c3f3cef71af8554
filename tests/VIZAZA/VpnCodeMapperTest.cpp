/*
 * Checks INEVpnCodeMapper's built-in table against kTable, row by row in order, and its lookups in
 * both directions. getVpnInfo takes a tunnel code and reports the matching row's message and code
 * to a handler, while getCorresCodes turns row codes into their tunnel codes. lookUp wraps
 * getVpnInfo and counts handler calls, so a code with no row shows as zero calls.
 */
#include "VIZAZA/INEVpnCodeMapper.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// One table row holds a row code, its message and the tunnel codes it covers, which number two for
// 3047.
struct ExpectedRow {
    qint32 code;
    const char* message;
    QList<qint32> tunnelCodes;
};

// The table as the tunnel extension and the pages expect it, in its order.
const QList<ExpectedRow> kTable = {
    {3027, "远端服务器连接失败", {1}},
    {3028, "远端服务器连接成功", {2}},
    {3029, "连接异常", {5}},
    {3031, "Token不存在", {101}},
    {3032, "Token错误", {102}},
    {3033, "流量耗尽", {103}},
    {3034, "token过期", {104}},
    {3035, "节点错误", {105}},
    {3077, "网络异常", {7}},
    {3036, "时间戳错误", {109}},
    {3037, "", {110}},
    {3038, "", {201}},
    {3039, "", {301}},
    {3040, "", {401}},
    {3042, "auth串的内容错误", {120}},
    {3043, "认证错误", {130}},
    {3045, "网络数据包格式错误", {620}},
    {3046, "网络错误", {600}},
    {3047, "服务器与socks5协商失败", {601, 602}},
    {3048, "未知错误", {603}},
    {3049, "订单状态不可用", {604}},
    {3050, "系统繁忙", {605}},
    {3051, "订单被冻结", {606}},
    {3052, "订单token无效或过期", {607}},
    {3053, "版本号错误", {608}},
    {3054, "鉴权验证不通过", {609}},
    {3055, "订单key过期", {610}},
    {3056, "订单未支付", {651}},
    {3057, "订单在订购中", {652}},
    {3058, "订单可用", {653}},
    {3059, "订购失败", {654}},
    {3060, "订购过期", {655}},
    {3061, "订购流量已用完", {656}},
    {3062, "订单已取消", {657}},
    {3063, "订单已关闭", {658}},
    {3064, "流量池活动已过期", {671}},
    {3065, "流量池活动的当日额度已用完", {672}},
    {3066, "流量池活动的总流量额度已用完", {674}},
    {3067, "socks服务器内部错误", {751}},
    {3068, "不允许连接", {752}},
    {3069, "网络不可到达", {753}},
    {3070, "主机不可到达", {754}},
    {3071, "连接被重置", {755}},
    {3072, "TTL失效", {756}},
    {3073, "CMD命令不支持", {757}},
    {3074, "ATYP地址类型不支持", {758}},
    {3075, "初次鉴权失败", {759}},
    {3076, "二次鉴权失败", {760}},
};

struct Reported {
    int calls = 0;
    QString message;
    qint32 code = 0;
};

Reported lookUp(const INEVpnCodeMapper& mapper, qint32 tunnelCode)
{
    Reported r;
    // The count and values are read as soon as getVpnInfo returns, so these tests need the handler
    // to be called before the call returns.
    mapper.getVpnInfo(tunnelCode, [&r](const QString& message, qint32 code) {
        ++r.calls;
        r.message = message;
        r.code = code;
    });
    return r;
}

}  // namespace

TEST(INEVpnCodeMapper, TableHoldsEveryRowInOrderLetterForLetter)
{
    const INEVpnCodeMapper mapper = INEVpnCodeMapper::initVpnCodeInfo();
    ASSERT_EQ(mapper.vpnCodeArray().size(), kTable.size());
    for (qsizetype i = 0; i < kTable.size(); ++i) {
        const INEVpnCodeRow& row = mapper.vpnCodeArray().at(i);
        SCOPED_TRACE(kTable.at(i).code);
        EXPECT_EQ(row.code, kTable.at(i).code);
        EXPECT_EQ(row.message, QString::fromUtf8(kTable.at(i).message));
        // The tunnel codes must match as a list, order included.
        EXPECT_EQ(row.tunnelCode, kTable.at(i).tunnelCodes);
    }
}

TEST(INEVpnCodeMapper, EveryTunnelCodeMapsBackToItsRowOnce)
{
    const INEVpnCodeMapper mapper = INEVpnCodeMapper::initVpnCodeInfo();
    for (const ExpectedRow& row : kTable) {
        // Asking for a single row code gives exactly that row's tunnel codes.
        EXPECT_EQ(mapper.getCorresCodes({row.code}), row.tunnelCodes) << row.code;
        for (const qint32 tunnelCode : row.tunnelCodes) {
            const Reported r = lookUp(mapper, tunnelCode);
            SCOPED_TRACE(tunnelCode);
            EXPECT_EQ(r.calls, 1);
            EXPECT_EQ(r.code, row.code);
            EXPECT_EQ(r.message, QString::fromUtf8(row.message));
        }
    }
}

TEST(INEVpnCodeMapper, CodesWithoutARowAnswerNothing)
{
    const INEVpnCodeMapper mapper = INEVpnCodeMapper::initVpnCodeInfo();
    // 3027 is a row code, not a tunnel code. 673 is the gap between 672 and 674, and 761 lies past
    // the last tunnel code.
    for (const qint32 tunnelCode : {0, 3, 4, 6, 673, 3027, -1, 761})
        EXPECT_EQ(lookUp(mapper, tunnelCode).calls, 0) << tunnelCode;
    // The library's own codes have no tunnel code.
    for (const qint32 code : {3021, 3022, 3023, 3024, 3025, 3026, 3030, 3041, 3044, 1, 101})
        EXPECT_TRUE(mapper.getCorresCodes({code}).isEmpty()) << code;
    // An empty request gives an empty list, and a null handler is simply not called.
    EXPECT_TRUE(mapper.getCorresCodes({}).isEmpty());
    mapper.getVpnInfo(101, nullptr);  // no handler: nothing happens
}

TEST(INEVpnCodeMapper, CloseCodesFollowArgumentOrderWithDuplicates)
{
    const INEVpnCodeMapper mapper = INEVpnCodeMapper::initVpnCodeInfo();
    EXPECT_EQ(mapper.getCorresCodes({3031, 3032, 3033, 3034, 3035, 3036, 3042}),
              (QList<qint32>{101, 102, 103, 104, 105, 109, 120}));
    // Results are concatenated in argument order. Codes without tunnel codes add nothing, and a
    // repeated code repeats its tunnel codes.
    EXPECT_EQ(mapper.getCorresCodes({3047, 3024, 3027, 3047}), (QList<qint32>{601, 602, 1, 601, 602}));
}

TEST(INEVpnCodeMapper, EmptyMessageIsDeliveredAsEmptyText)
{
    // The 3037 row has an empty message, yet the handler is still called once with it.
    const Reported r = lookUp(INEVpnCodeMapper::initVpnCodeInfo(), 110);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.code, 3037);
    EXPECT_TRUE(r.message.isEmpty());
}
