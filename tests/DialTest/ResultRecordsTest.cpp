/*
 * Runs one typed test over the speed, web and video result records, checking that each record's
 * mapper reads the shared phase keys from the nested result map into the same fields.
 */
#include "DialTest/TestSpeedResult.h"
#include "DialTest/VideoTestResult.h"
#include "DialTest/WebTestResult.h"

#include <gtest/gtest.h>

namespace {

// The phase keys every socket test reports reach the same fields of each result record.
template <class Record>
class PhaseKeysTest : public ::testing::Test {
protected:
    // Picks the record's own mapper at compile time, so one test body serves all three types.
    static Record map(const QVariantMap& dict)
    {
        if constexpr (std::is_same_v<Record, TestSpeedResult>)
            return TestSpeedResult::setTestSpeedResultMapper(dict);
        else if constexpr (std::is_same_v<Record, WebTestResult>)
            return WebTestResult::setWebTestResultMapper(dict);
        else
            return VideoTestResult::setVideoTestResultMapper(dict);
    }
};

using Records = ::testing::Types<TestSpeedResult, WebTestResult, VideoTestResult>;
TYPED_TEST_SUITE(PhaseKeysTest, Records);

TYPED_TEST(PhaseKeysTest, EachPhaseKeyFillsItsField)
{
    const QVariantMap inner{{"dnsDelay", 1},           {"connectDelay", 2},     {"sendRequestDelay", "3"},
                            {"receiveResponseDelay", 4}, {"firstPackageDelay", 5}, {"startTime", "s"},
                            {"endTime", "e"}};
    // sendRequestDelay is given as the string 3 and still reads as the integer 3, so the mappers
    // convert values and do not require a numeric variant.
    const TypeParam r = TestFixture::map({{"result", inner}});
    EXPECT_EQ(r.dnsDelay, 1);
    EXPECT_EQ(r.connectDelay, 2);
    EXPECT_EQ(r.sendRequestDelay, 3);
    EXPECT_EQ(r.receiveResponseDelay, 4);
    EXPECT_EQ(r.firstPackageDelay, 5);
    EXPECT_EQ(r.startTime, "s");
    EXPECT_EQ(r.endTime, "e");

    // Keys at the top level are ignored; only the result sub-map is read, so fields keep their
    // zero default.
    const TypeParam none = TestFixture::map({{"dnsDelay", 9}});  // not under "result"
    EXPECT_EQ(none.dnsDelay, 0);
}

}  // namespace
