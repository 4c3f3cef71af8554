/*
 * Exercises the custom label, text field and invisible-track scroller through their accessors and
 * through screenshots of small test windows. The label checks cover four behaviours: blank or null
 * text is stored as an empty, non-null string; markup is drawn literally; a set line height lasts
 * only until the next text; and centre mode lifts the ink by three pixels. The text field check
 * counts accent-coloured pixels of the insertion point for both the plain and the secure field.
 * The scroller check measures its reserved width and samples the knob and track over a black
 * background.
 */
#include "UiTestSupport.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"
#include "ui/VLInvisibleTrackScroller.h"

#include <QScrollArea>
#include <memory>

namespace {

// First row (from the top) that holds a pixel different from the background.
int firstInkRow(const QImage& image, const QColor& background)
{
    // Scans rows from the top and stops at the first pixel, in any column, that differs from the
    // background by more than 40, so faint antialiasing close to white still counts as background.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!uitest::near(image.pixelColor(x, y), background, 40))
                return y;
    // -1 means the image holds only background.
    return -1;
}

// Pairs the text passed to setText with the text that text() must then return.
struct TextCase {
    QString given;
    QString stored;
};

}  // namespace

TEST(VLCustomLabel, BlankTextIsStoredAndShownAsEmptyOtherTextUnchanged)
{
    // Spaces with a newline, a null string, and tabs with CRLF all become empty. Text with content
    // keeps its outer spaces, and non-Latin text passes through unchanged.
    const TextCase cases[] = {
        {QStringLiteral("  \n"), QStringLiteral("")},
        {QString(), QStringLiteral("")},
        {QStringLiteral("\t \r\n"), QStringLiteral("")},
        {QStringLiteral(" a "), QStringLiteral(" a ")},
        {QStringLiteral("无网络"), QStringLiteral("无网络")},
    };
    for (const TextCase& c : cases) {
        VLCustomLabel label;
        label.setText(c.given);
        EXPECT_EQ(label.text(), c.stored) << qPrintable(c.given);
        // This separates empty from null, so the null QString input must come back as an empty
        // string that is not null.
        EXPECT_FALSE(label.text().isNull()) << qPrintable(c.given);
        // Calls the base QLabel::text so the text handed to QLabel is checked too, not only the
        // label's own accessor.
        EXPECT_EQ(label.QLabel::text(), c.stored) << qPrintable(c.given);
    }
}

TEST(VLCustomLabel, MarkupFromTheServiceIsShownAsPlainText)
{
    VLCustomLabel tagged, plain;
    tagged.setText(QStringLiteral("<b>VIP</b>"));
    plain.setText(QStringLiteral("VIP"));
    EXPECT_EQ(tagged.textFormat(), Qt::PlainText);
    // The tags are drawn as characters, so the tagged text is much wider.
    EXPECT_GT(tagged.sizeHint().width(), plain.sizeHint().width() * 2);
}

TEST(VLCustomLabel, LineHeightLastsUntilTheNextText)
{
    VLCustomLabel label;
    label.setFont(ui::regularFont(14));
    label.setWordWrap(true);
    label.setText(QStringLiteral("第一行\n第二行"));
    const int natural = label.heightForWidth(200);
    label.setLineHeight(17);
    EXPECT_EQ(label.displayedLineHeight(), 17);
    // Two wrapped lines at 17 each give 34.
    EXPECT_EQ(label.heightForWidth(200), 34);
    label.setText(QStringLiteral("第三行\n第四行"));
    EXPECT_EQ(label.displayedLineHeight(), 0);
    EXPECT_EQ(label.heightForWidth(200), natural);
    // Proves that the 17-point setting really shrank the layout, so the reset check above means
    // something.
    EXPECT_GT(natural, 34);
}

TEST(VLCustomLabel, CenterTextDrawsThreePointsHigher)
{
    uitest::Window window(QSize(200, 100), Qt::white);
    // Both labels share font, colour, text and a 90x30 box at y 20, and differ only in
    // setCenterText and their x offset.
    auto make = [&](bool raised, int x) {
        auto* label = new VLCustomLabel(&window.widget);
        if (raised)
            label->setCenterText();
        label->setFont(ui::regularFont(14));
        label->setTextColor(Qt::black);
        label->setText(QStringLiteral("Hg 线路"));
        label->setGeometry(x, 20, 90, 30);
        label->show();
        return label;
    };
    VLCustomLabel* plain = make(false, 0);
    VLCustomLabel* raised = make(true, 100);
    EXPECT_TRUE(raised->isCenterText());
    const QImage image = uitest::shot(&window.widget);
    // copy crops the shot to each label's geometry, so rows count from the label's own top.
    const int plainTop = firstInkRow(image.copy(plain->geometry()), Qt::white);
    const int raisedTop = firstInkRow(image.copy(raised->geometry()), Qt::white);
    // Needs three rows of headroom, or raising the text would clip it and shrink the measured
    // difference.
    ASSERT_GE(plainTop, 3);
    EXPECT_EQ(plainTop - raisedTop, 3);
}

TEST(VLCustomTextField, InsertionPointIsDrawnInTheAccentColour)
{
    const QColor accent(0, 217, 173);
    for (bool secure : {false, true}) {
        uitest::Window window(QSize(240, 60), Qt::black);
        // Declared after window, so the field is deleted before its parent at the end of each
        // pass.
        std::unique_ptr<VLCustomTextField> owned(secure ? new VLCustomSecureTextField(&window.widget)
                                                         : new VLCustomTextField(&window.widget));
        VLCustomTextField* field = owned.get();
        // A black base, white text and no frame leave the insertion point as the only source of
        // accent-coloured pixels.
        QPalette p = field->palette();
        p.setColor(QPalette::Base, Qt::black);
        p.setColor(QPalette::Text, Qt::white);
        field->setPalette(p);
        field->setFrame(false);
        field->setGeometry(10, 10, 200, 30);
        field->setText(QStringLiteral("abc"));
        field->show();
        window.widget.activateWindow();
        field->setFocus();
        // Activation and focus arrive asynchronously, so this polls until the field has focus,
        // which the insertion point needs before it is drawn.
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); })) << secure;
        EXPECT_EQ(field->currentInsertionPointColor(), accent);

        const QImage image = uitest::shot(field);
        int accentPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                accentPixels += uitest::near(image.pixelColor(x, y), accent, 10) ? 1 : 0;
        // Eight pixels is, for example, a one-pixel caret that spans eight rows.
        EXPECT_GE(accentPixels, 8) << "secure " << secure;
    }
}

TEST(VLInvisibleTrackScroller, ReservesFourPointsAndDrawsOnlyAWhiteKnob)
{
    // The width stays 4 whatever control size is passed.
    EXPECT_EQ(VLInvisibleTrackScroller::scrollerWidthForControlSize(0, 0), 4);
    EXPECT_EQ(VLInvisibleTrackScroller::scrollerWidthForControlSize(2, 1), 4);

    uitest::Window window(QSize(200, 200), Qt::black);
    auto* area = new QScrollArea(&window.widget);
    area->setFrameShape(QFrame::NoFrame);
    auto* scroller = new VLInvisibleTrackScroller(Qt::Vertical);
    // The area takes the parentless scroller as its vertical bar.
    area->setVerticalScrollBar(scroller);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    content->setFixedSize(100, 400);
    QPalette black = content->palette();
    black.setColor(QPalette::Window, Qt::black);
    content->setPalette(black);
    area->setWidget(content);
    area->viewport()->setPalette(black);
    area->setGeometry(0, 0, 200, 100);
    area->show();
    uitest::settle();

    // 200 minus the scroller's 4 reserved points leaves 196 for the viewport.
    EXPECT_EQ(area->viewport()->width(), 196);
    EXPECT_EQ(scroller->width(), 4);
    const QRectF knob = scroller->knobRect();
    EXPECT_DOUBLE_EQ(knob.top(), 0);
    EXPECT_NEAR(knob.height(), 25, 1);  // 100 of 400 points in view

    const QImage image = uitest::shot(&window.widget);
    // x 2 is the middle of the 4-wide bar; y 60 lies below the knob, which ends near 25.
    const QPoint inKnob = scroller->mapTo(&window.widget, QPoint(2, int(knob.center().y())));
    const QPoint inTrack = scroller->mapTo(&window.widget, QPoint(2, 60));
    // The knob must match white at 40% alpha composited over black.
    EXPECT_TRUE(uitest::near(image.pixelColor(inKnob), uitest::over(ui::white(0.4), Qt::black), 4));
    EXPECT_TRUE(uitest::near(image.pixelColor(inTrack), Qt::black, 2));
}
