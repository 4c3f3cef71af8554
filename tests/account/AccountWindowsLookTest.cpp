// What the account windows show of their texts: Chinese titles and messages drawn in a Latin
// system font fall back to a font with a taller ascent, and must still show whole in their labels.
#include "AccountWindowFixture.h"

#include "account/VLBindPhoneView.h"
#include "account/VLChangePwdPopBox.h"
#include "account/VLFindPwdPopBox.h"
#include "ui/VLBaseWindow.h"

#include <QImage>
#include <functional>

namespace {

class AccountWindowsLookTest : public AccountWindowFixture {
protected:
    void TearDown() override
    {
        VLChangePwdPopBox::shareInstance().close();
        VLFindPwdPopBox::shareInstance().close();
        AccountWindowFixture::TearDown();
    }

    // Rows of the label's picture that hold ink of its (white) text.
    static int inkRows(QWidget* label)
    {
        const QImage image = label->grab().toImage();
        int top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) > 100) {
                    if (top < 0)
                        top = y;
                    bottom = y;
                    break;
                }
        return top < 0 ? 0 : bottom - top + 1;
    }
    // The same text in a label tall enough for anything: what the reader should see.
    static int wholeInkRows(VLCustomLabel* label)
    {
        VLCustomLabel tall;
        tall.setFont(label->font());
        tall.setTextColor(Qt::white);
        tall.setBackgroundColor(Qt::black);
        tall.setText(label->text());
        tall.resize(label->width(), 3 * label->height());
        return inkRows(&tall);
    }
    static void onBlack(VLCustomLabel* label)
    {
        label->setBackgroundColor(Qt::black);
        label->setTextColor(Qt::white);
    }
};

TEST_F(AccountWindowsLookTest, TitlesAndMessagesShowWhole)
{
    struct TextCase {
        const char* name;
        std::function<VLCustomLabel*()> open;
    };
    const TextCase cases[] = {
        {"change password title",
         [] {
             VLChangePwdPopBox::shareInstance().loadChangePwdView();
             VLChangePwdPopBox::shareInstance().show();
             return VLChangePwdPopBox::shareInstance().titleLabel();
         }},
        {"change password success",
         [] {
             VLChangePwdPopBox::shareInstance().changeSuccssView();
             return VLChangePwdPopBox::shareInstance().bgView()->findChild<VLCustomLabel*>(QStringLiteral("successLabel"));
         }},
        {"recovery title",
         [] {
             VLFindPwdPopBox::open();
             return VLFindPwdPopBox::shareInstance().titleLabel();
         }},
        {"bind title",
         [] {
             VLBindPhoneView& bind = VLBindPhoneView::shareInstance();
             bind.loadBindPhoneView();
             return bind.titleLabel();
         }},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        VLCustomLabel* label = c.open();
        ASSERT_NE(label, nullptr);
        onBlack(label);
        const int whole = wholeInkRows(label);
        EXPECT_GT(whole, label->font().pixelSize() / 2) << label->text().toStdString();
        EXPECT_EQ(inkRows(label), whole) << label->text().toStdString() << " is cut in " << label->height();
    }
}

}  // namespace
