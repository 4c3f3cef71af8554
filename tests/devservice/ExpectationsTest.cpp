// The stand-in service's own checks of what a client sends: known answers written down here,
// and the client's generator run against them, so that neither side can hide a fault of the other.
#include "core/net/WINetworkClient.h"
#include "core/util/UIUtils.h"
#include "devservice/Expectations.h"

#include <gtest/gtest.h>

namespace {

using devservice::expect::isEmailAddress;
using devservice::expect::verifyCodeMatches;

// The MAC and time that most cases pass. The two accepted codes hold only for this pair, as the
// "other time" and "other MAC" cases show, so changing either constant turns those cases false.
const QString kMac = QStringLiteral("a1b2c3d4e5f6");
const QString kTime = QStringLiteral("1712345678");

// Each case carries a label in `what`, which is streamed into the failure message so a failing row
// names itself.
TEST(ExpectationsTest, VerifyCodeKnownAnswersAndTamperedCodes)
{
    struct Case {
        const char* what;
        QString code;
        QString mac;
        QString time;
        bool accepted;
    };
    // Two fixed codes that are accepted for kMac and kTime. The tampered variants below each
    // change a single character of splitLow, so any rejection comes from that one change alone.
    const QString splitLow = QStringLiteral("ZTU5MzFhNQz+/HzA4NjBjNzVlZjQ0ZGUxMWRlOWUzOTNiYzQ=");
    const QString splitHigh = QStringLiteral("NGI5NmVmZAAAAOmRhY2NiYjlhYzFhY2ZjYjAzNjg2YWU1YTk=");
    QString digestChanged = splitLow;
    digestChanged[20] = u'A';
    QString splitMoved = splitLow;
    splitMoved[13] = u'I';  // the split one later: no r gives it
    QString badFiller = splitLow;
    badFiller[10] = u'-';
    const std::vector<Case> cases{
        {"split before the middle (odd r)", splitLow, kMac, kTime, true},
        {"split after the middle (even r)", splitHigh, kMac, kTime, true},
        {"short time: missing digits count as 0", QStringLiteral("MGU4NDBhMabcdFTJlY2JlYWRhOTdiZmYzYWExNDE1NTVkZDA="),
         QStringLiteral("020000000000"), QStringLiteral("7"), true},
        {"other time", splitLow, kMac, QStringLiteral("1712345679"), false},
        {"other MAC", splitLow, QStringLiteral("a1b2c3d4e5f7"), kTime, false},
        {"digest changed", digestChanged, kMac, kTime, false},
        {"split point no r can give", splitMoved, kMac, kTime, false},
        {"filler outside the alphabet", badFiller, kMac, kTime, false},
        {"too short", splitLow.left(13), kMac, kTime, false},
        {"nothing to digest", splitLow, QString(), QStringLiteral("1"), false},
    };
    // EXPECT, not ASSERT, so the loop runs on after a failure and every wrong case is reported in
    // one run.
    for (const Case& c : cases)
        EXPECT_EQ(verifyCodeMatches(c.code, c.mac, c.time), c.accepted) << c.what;
}

TEST(ExpectationsTest, CodesTheClientMakesAreAccepted)
{
    // Repeated 200 times with the same inputs. ASSERT stops at the first rejected code instead of
    // reporting the rest.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(verifyCodeMatches(UIUtils::makeVerifyCode(kMac, kTime, WINetworkClient::kVerifyCodeRandomPos), kMac, kTime));
}

TEST(ExpectationsTest, EmailAddresses)
{
    // Accepted addresses use plus, percent, dot, hyphen and underscore in the local part and a
    // hyphen in the domain. Rejected ones include a one-letter or seven-letter last label, a digit
    // in it, a doubled @, a space, an underscore in the domain, a non-ASCII letter and a trailing
    // blank.
    const std::vector<std::pair<const char*, bool>> cases{
        {"me@example.org", true},
        {"first.last+tag_1%x-y@mail.example.info", true},
        {"A9@b-c.de", true},
        {"", false},
        {"me", false},
        {"@example.org", false},
        {"me@", false},
        {"me@example", false},
        {"me@example.o", false},
        {"me@example.toolong", false},
        {"me@example.c0m", false},
        {"me@@example.org", false},
        {"m e@example.org", false},
        {"me@exa_mple.org", false},
        {"mé@example.org", false},
        {"me@example.org ", false},
    };
    // fromUtf8 makes the "mé" case reach the checker as one non-ASCII character rather than as
    // separate bytes.
    for (const auto& [text, accepted] : cases)
        EXPECT_EQ(isEmailAddress(QString::fromUtf8(text)), accepted) << text;
}

}  // namespace
