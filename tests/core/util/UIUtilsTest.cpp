/*
 * Tests UIUtils: the verify code derived from a MAC address and a time, random strings, text
 * checks, QR code images, resizing, running a command without a shell, and the device identifiers.
 * The verify-code test rebuilds the expected code step by step with WICStringCategory's hash and
 * base64 helpers. It therefore pins down the exact algorithm rather than only the shape of the
 * output.
 */
#include "core/ext/WICStringCategory.h"
#include "core/util/UIUtils.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(UIUtils, VerifyCodeFollowsTheAlgorithm)
{
    const QString mac = "a1b2c3d4e5f6";
    const QString time = "20240309070504321";
    const QString s = mac + time;  // 29 characters, half 14
    const QString filler = "WXYZ";
    const int k = 6;
    for (int r : {0, 1, 2, 13}) {
        // An odd r moves the split point left of the middle and an even r moves it right. r of 0,
        // 1, 2 and 13 gives p of 14, 13, 16 and 1, the last leaving a single character in a.
        const int p = r % 2 ? 14 - r : 14 + r;
        const QString a = s.left(p), b = s.mid(p);
        // Trailing digits 4, 3, 2, 1 of the time pick the four characters.
        const QString s2 = s + a[4 % a.size()] + a[a.size() - 1 - 3 % a.size()] + b[2 % b.size()]
            + b[b.size() - 1 - 1 % b.size()];
        // The hash text is 44 characters long, the base64 length of 32 bytes.
        const QString h = WICStringCategory::base64String(WICStringCategory::md5Hash(s2));
        ASSERT_EQ(h.size(), 44);
        const QString code = UIUtils::makeVerifyCodeWith(mac, time, k, r, filler);
        // The code is the first k hash characters, then the filler, then one alphabet character
        // recording the split point p, then the rest of the hash.
        EXPECT_EQ(code, h.left(k) + filler + UIUtils::base64Alphabet()[p - 1] + h.mid(k)) << r;
    }
}

TEST(UIUtils, VerifyCodeLengthAndSplitMarker)
{
    const QString mac = "0a1b2c3d4e5f";
    const QString time = "20240101000000000";
    for (int i = 0; i < 50; ++i) {
        const QString code = UIUtils::makeVerifyCode(mac, time, 8);
        // 44 characters of hash, the filler and one split marker.
        ASSERT_EQ(code.size(), 44 + UIUtils::kVerifyCodeFillerCount + 1);
        // The marker sits right after the k hash characters and the filler. Its alphabet index
        // plus one is the split point.
        const int marker = int(UIUtils::base64Alphabet().indexOf(code[8 + UIUtils::kVerifyCodeFillerCount]));
        const int p = marker + 1;
        EXPECT_GE(p, 1);
        EXPECT_LE(p, 28);
        const int half = 14;
        // This reverses the split rule: p below the middle must come from an odd r, and p at or
        // above it from an even one, whatever r was drawn.
        const int r = p > half ? p - half : half - p;
        EXPECT_EQ(r % 2 == 1, p < half) << p;
    }
    EXPECT_EQ(UIUtils::makeVerifyCode("", "", 3), "");
    EXPECT_EQ(UIUtils::makeVerifyCode("a", "", 3), "a");  // no split possible
    EXPECT_EQ(UIUtils::makeVerifyCodeWith("ab", "1", 100, 0, "").size(), 45);  // position held to the hash
}

TEST(UIUtils, RandomString)
{
    EXPECT_EQ(UIUtils::getRandomString(QString(), 5), std::nullopt);
    EXPECT_EQ(UIUtils::getRandomString("", 5), std::nullopt);
    // A count of zero or below gives an empty string, while an empty or null alphabet gives none.
    EXPECT_EQ(UIUtils::getRandomString("ab", 0), QString(""));
    EXPECT_EQ(UIUtils::getRandomString("ab", -3), QString(""));
    const auto text = UIUtils::getRandomString("xyz", 200);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 200);
    // With 200 draws from three characters, the chance that one never appears is about 3 ×
    // (2/3)^200. A missing character therefore points to a draw that never reaches it.
    for (const QChar c : {u'x', u'y', u'z'})
        EXPECT_GT(text->count(c), 0);
    EXPECT_TRUE(QRegularExpression("^[xyz]+$").match(*text).hasMatch());
}

TEST(UIUtils, TextTests)
{
    // The whole text must match, so a trailing blank fails. The domain suffix .info is accepted
    // but .museum is not.
    const std::pair<const char*, bool> emails[] = {
        {"user.name+tag@example.co", true}, {"a@b.info", true},  {"a@b.museum", false},
        {"a b@example.com", false},         {"a@example", false}, {"@example.com", false},
        {"a@example.com ", false},
    };
    for (const auto& [text, valid] : emails)
        EXPECT_EQ(UIUtils::isEmail(text), valid) << text;

    // A missing value, a null, an empty text and a text of only whitespace count as blank. A
    // non-text value such as 42 does not.
    EXPECT_TRUE(UIUtils::isBlankString(QVariant()));
    EXPECT_TRUE(UIUtils::isBlankString(QVariant::fromValue(nullptr)));
    EXPECT_TRUE(UIUtils::isBlankString(QString("  \n\t ")));
    EXPECT_TRUE(UIUtils::isBlankString(QString("")));
    EXPECT_FALSE(UIUtils::isBlankString(QString(" x ")));
    EXPECT_FALSE(UIUtils::isBlankString(42));
    // Blanks, parentheses and dashes are removed, while the leading + stays.
    EXPECT_EQ(UIUtils::cleanPhoneNumber("+1 (555) 123-4567"), "+15551234567");
}

// Width in modules (quiet zone included) read back from the top-left finder pattern.
int modulesAcross(const QImage& image)
{
    // The first row holding any dark pixel is the top row of the top-left finder, and its first
    // dark run is that finder's width.
    for (int row = 0; row < image.height(); ++row) {
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, row)) < 128) {
                if (first < 0)
                    first = x;
                last = x;
            } else if (first >= 0) {
                break;
            }
        }
        if (first >= 0) {
            const double module = (last - first + 1) / 7.0;  // the finder's top row: 7 dark modules
            // For example, 230 pixels across with 23 modules makes each module 10 pixels. The
            // finder run is then 70 pixels, and 230 / 10 gives 23 back.
            return int(qRound(image.width() / module));
        }
    }
    return 0;
}

TEST(UIUtils, QrCodeUsesLevelHAndTheGivenSize)
{
    EXPECT_TRUE(UIUtils::generateQRCodeWithString("", 100).isNull());
    EXPECT_TRUE(UIUtils::generateQRCodeWithString(QString(), 100).isNull());

    // Seven bytes fit version 1 at level H, eight need version 2 (21 and 25 modules, plus the
    // quiet zone); at a lower level both would be version 1.
    const QImage seven = UIUtils::generateQRCodeWithString("abcdefg", 230);
    ASSERT_FALSE(seven.isNull());
    EXPECT_EQ(seven.size(), QSize(230, 230));
    // 23 and 27 are 21 and 25 modules plus one quiet module on each side.
    EXPECT_EQ(modulesAcross(seven), 23);
    const QImage eight = UIUtils::generateQRCodeWithString("abcdefgh", 270);
    EXPECT_EQ(modulesAcross(eight), 27);
    // At 10 pixels a module, (2, 2) lies in the quiet module and (12, 12) in the first finder
    // module.
    EXPECT_EQ(qGray(eight.pixel(2, 2)), 255);   // quiet zone
    EXPECT_EQ(qGray(eight.pixel(12, 12)), 0);   // finder corner
}

TEST(UIUtils, ResizeImage)
{
    QImage source(40, 20, QImage::Format_RGB32);
    source.fill(Qt::red);
    const QImage resized = UIUtils::resizeImage(source, 10, 6);
    EXPECT_EQ(resized.size(), QSize(10, 6));
    // A uniform source makes the sampled colour independent of the scaling filter.
    EXPECT_EQ(resized.pixel(5, 3), QColor(Qt::red).rgb());
    EXPECT_TRUE(UIUtils::resizeImage(QImage(), 10, 10).isNull());
}

TEST(UIUtils, CmdRunsNoShell)
{
    // Words are split as a shell would, with quotes and backslashes removed, but the program runs
    // directly.
    EXPECT_EQ(UIUtils::cmd("echo hello 'two words'"), "hello two words\n");
    EXPECT_EQ(UIUtils::cmd("/bin/echo \"a \\\"b\\\"\" c\\ d"), "a \"b\" c d\n");
    // Shell syntax reaches the program as plain words.
    EXPECT_EQ(UIUtils::cmd("echo a | tr a b; echo $HOME"), "a | tr a b; echo $HOME\n");
    EXPECT_EQ(UIUtils::cmd("/nonexistent/program"), "");
    EXPECT_EQ(UIUtils::cmd(""), "");
}

TEST(UIUtils, DeviceIdentifiersHaveTheirForms)
{
    const QString uuid = UIUtils::getUUID();
    // An empty UUID is allowed, and any other must be 32 uppercase hex digits without dashes. The
    // MAC is 12 lowercase hex digits, and the version and model strings carry no surrounding
    // blanks.
    EXPECT_TRUE(uuid.isEmpty() || QRegularExpression("^[0-9A-F]{32}$").match(uuid).hasMatch()) << uuid.toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}$").match(UIUtils::getMac()).hasMatch());
    const QString version = UIUtils::getSystemVersion();
    EXPECT_EQ(version, version.trimmed());
    EXPECT_EQ(UIUtils::getMacModel(), UIUtils::getMacModel().trimmed());
}

}  // namespace
