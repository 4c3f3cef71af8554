// Lays every widget of the kit on one 800x570 window and saves it as a PNG, so that a reviewer
// can look at the whole kit at once. Usage: ui_gallery out.png
#include "core/util/CCLanguageManager.h"
#include "ui/CCNetTipView.h"
#include "ui/LayerView.h"
#include "ui/MPScrollingTextField.h"
#include "ui/UiStyle.h"
#include "ui/VLBaseView.h"
#include "ui/VLBaseWindow.h"
#include "ui/VLCustomAlert.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomButtonCell.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomSegmentControl.h"
#include "ui/VLCustomTextField.h"
#include "ui/VLInvisibleTrackScroller.h"
#include "ui/VLLoaddingView.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Five rounds, each also running deferred deletes explicitly because processEvents alone does not
// delete deleteLater objects, and one round's work can post more events; called before each grab
// or freeze so that layout and painting have caught up.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The label is sized to its own hint, so the caption text is never clipped; the parent owns it.
VLCustomLabel* caption(QWidget* parent, const QString& text, int x, int y)
{
    auto* label = new VLCustomLabel(parent);
    label->setFont(ui::regularFont(10));
    label->setTextColor(ui::white(0.4));
    label->setText(text);
    label->move(x, y);
    label->resize(label->sizeHint());
    return label;
}

ui::LayerView* panel(QWidget* parent, const QRect& frame, const QColor& color = ui::rgb(22, 27, 42))
{
    auto* view = new ui::LayerView(parent);
    view->setBackgroundColor(color);
    view->setCornerRadius(6);
    view->setGeometry(frame);
    return view;
}

// Replaces a live loading overlay by a picture of it: the loader keeps one overlay at a time.
void freeze(QWidget* host)
{
    // Rendering at the host's device pixel ratio keeps the picture as sharp as the live widgets,
    // and the transparent fill leaves whatever the host does not paint see-through.
    const qreal dpr = host->devicePixelRatioF();
    QPixmap shot(host->size() * dpr);
    shot.setDevicePixelRatio(dpr);
    shot.fill(Qt::transparent);
    host->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    // Only direct children are hidden, and their descendants go with them; the picture label is
    // created after this loop, so it stays visible.
    for (QWidget* child : host->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->hide();
    auto* picture = new QLabel(host);
    picture->setPixmap(shot);
    picture->setGeometry(host->rect());
    picture->show();
}

// A frame that shows the middle of a 570-point-high host, where an alert's box sits.
QWidget* alertHost(QWidget* parent, const QRect& frame)
{
    auto* clip = new QWidget(parent);
    clip->setGeometry(frame);
    auto* host = new ui::LayerView(clip);
    host->setBackgroundColor(ui::rgb(22, 27, 42));
    // The host is moved up by half of the height the frame lacks, so its middle sits in the clip's
    // middle: with a 570-high mask and a 274-high frame, y = -(570 - 274) / 2 = -148, and host
    // rows 148 to 421 show.
    host->setGeometry(0, -(VLCustomAlert::kMaskHeight - frame.height()) / 2, frame.width(), VLCustomAlert::kMaskHeight);
    // -host->y() is how far the host was moved up, so the caption lands 6 points below the clip's
    // visible top (row 154 in the example above).
    caption(host, QStringLiteral("VLCustomAlert"), 8, -host->y() + 6);
    return host;
}

}  // namespace

int main(int argc, char** argv)
{
    // Used only when VELMO_HOME is unset; declared first, so it outlives the application and every
    // widget, and is removed when main returns.
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("VELMO_HOME"))
        qputenv("VELMO_HOME", home.path().toLocal8Bit());
    // Without a display the offscreen platform still renders; a platform chosen from outside is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication is built, because it removes the Qt options it recognises from
    // argc and argv, so argv[1] is the first argument that is not a Qt option.
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_gallery out.png\n");
        return 2;
    }
    CCLanguageManager::shareInstance().setUserlanguage(QStringLiteral("zh-Hans-CN"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Widget kit"));
    window.setFixedSize(800, 570);
    auto* root = new ui::LayerView(&window);
    root->setBackgroundColor(ui::palette::background());
    root->setGeometry(window.rect());

    // Column 1: network-error tip, the loading overlays and the pop-up box window.
    auto* tipHost = panel(root, QRect(8, 8, 214, 300));
    auto* tip = new CCNetTipView(tipHost);
    // A 370-high tip placed at y = -70 inside a 300-high panel loses its top 70 points and ends
    // exactly at the panel's bottom (370 - 70 = 300).
    tip->setGeometry(0, -70, 214, 370);
    tip->setBackgroundColor(Qt::transparent);
    tip->setType(1);
    tip->setVisible(true);
    caption(tipHost, QStringLiteral("CCNetTipView"), 8, 6);

    auto* emptyHost = panel(root, QRect(8, 316, 104, 110));
    caption(emptyHost, QStringLiteral("empty loading"), 6, 4);
    VLLoaddingView& loading = VLLoaddingView::shareInstance();
    loading.setIsWhite(false);
    loading.showEmptyLoadingInView(emptyHost, QStringLiteral("正在加载线路"));
    settle();
    // Frozen before the shared loader shows its toast overlay in another host further down.
    freeze(emptyHost);

    auto* whiteHost = panel(root, QRect(8, 434, 84, 128));
    caption(whiteHost, QStringLiteral("in a button"), 6, 4);
    auto* busy = new VLCustomButton(whiteHost);
    busy->setGeometry(3, 50, 78, 28);
    busy->setBackgroundColor(ui::rgb(42, 75, 68));
    busy->setCornerRadius(4);
    busy->setTextColor(Qt::white);
    busy->setTitleFont(ui::regularFont(14));
    busy->setTitle(QStringLiteral("重试"));
    // settle lets the button's loading state paint before freeze turns the whole panel into a
    // picture.
    busy->showLoadingWhite(true);
    settle();
    freeze(whiteHost);

    auto* toastHost = panel(root, QRect(118, 316, 104, 110));
    caption(toastHost, QStringLiteral("toast loading"), 6, 4);
    // This is the last overlay shown through the shared loader, so it is left live instead of
    // being frozen.
    loading.showToastLoadingInView(toastHost);

    // The pop-up box window is a window of its own: shown here as a small picture of it.
    auto* boxPanel = panel(root, QRect(98, 434, 124, 128));
    caption(boxPanel, QStringLiteral("VLBaseWindow"), 6, 4);
    VLBaseWindow& box = VLBaseWindow::shareInstance();
    box.setTitle(QStringLiteral("标题"));
    box.show();
    settle();
    auto* boxPicture = new QLabel(boxPanel);
    // window() is the box's top-level window; the grab is scaled to fit 116x100 without changing
    // its shape, and top alignment puts any spare height below it.
    boxPicture->setPixmap(box.window()->grab().scaled(116, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    boxPicture->setGeometry(4, 24, 116, 100);
    boxPicture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Closed once grabbed, so only the picture remains and no second top-level window is open when
    // the main window is grabbed.
    box.close();

    // Column 2: text, fields, buttons, hover views, segments, marquee, scroller, box window.
    const int cx = 232;
    auto* texts = panel(root, QRect(cx, 8, 210, 100));
    caption(texts, QStringLiteral("VLCustomLabel"), 8, 4);
    auto* title = new VLCustomLabel(texts);
    title->setFont(ui::semiboldFont(15));
    title->setTextColor(ui::white(0.95));
    title->setText(QStringLiteral("会员线路 <b>VIP</b>"));
    title->setGeometry(8, 20, 194, 22);
    auto* body = new VLCustomLabel(texts);
    body->setFont(ui::regularFont(12));
    body->setTextColor(ui::white(0.6));
    body->setWordWrap(true);
    body->setText(QStringLiteral("线路延迟低，连接稳定。Lines are measured on every load."));
    body->setLineHeight(17);
    body->setGeometry(8, 44, 194, 34);
    auto* raised = new VLCustomLabel(texts);
    raised->setCenterText();
    raised->setFont(ui::regularFont(12));
    raised->setTextColor(ui::palette::green());
    raised->setText(QStringLiteral("setCenterText"));
    raised->setGeometry(8, 80, 194, 20);

    auto* fields = panel(root, QRect(cx, 114, 210, 66));
    caption(fields, QStringLiteral("VLCustomTextField / Secure"), 8, 4);
    auto styleField = [](QLineEdit* field) {
        QPalette p = field->palette();
        p.setColor(QPalette::Base, ui::white(0.06));
        p.setColor(QPalette::Text, Qt::white);
        p.setColor(QPalette::PlaceholderText, ui::white(0.35));
        field->setPalette(p);
        field->setFrame(false);
        field->setFont(ui::regularFont(13));
    };
    auto* phone = new VLCustomTextField(fields);
    styleField(phone);
    phone->setPlaceholderText(QStringLiteral("请输入手机号"));
    phone->setGeometry(8, 20, 194, 20);
    auto* password = new VLCustomSecureTextField(fields);
    styleField(password);
    password->setText(QStringLiteral("secret"));
    password->setGeometry(8, 43, 194, 20);

    auto* buttons = panel(root, QRect(cx, 186, 210, 98));
    caption(buttons, QStringLiteral("VLCustomButton / VLBaseView / cell"), 8, 4);
    auto makeButton = [&](const QColor& bg, const QString& text, int x, int y) {
        auto* b = new VLCustomButton(buttons);
        b->setBackgroundColor(bg);
        b->setCornerRadius(8);
        b->setTextColor(ui::palette::buttonText());
        b->setTitleFont(ui::semiboldFont(14));
        b->setTitle(text);
        b->titleLabel()->setLineHeight(20);
        b->setGeometry(x, y, 95, 32);
        return b;
    };
    makeButton(ui::palette::secondary(), QStringLiteral("取消"), 8, 20);
    makeButton(ui::palette::primary(), QStringLiteral("确认"), 107, 20);
    auto* hover = new VLCustomButton(buttons);
    hover->setGeometry(8, 58, 62, 32);
    hover->setCornerRadius(8);
    hover->setTextColor(Qt::white);
    hover->setTitleFont(ui::regularFont(12));
    hover->setTitle(QStringLiteral("hover"));
    hover->setEventAreaColor(ui::palette::green());
    hover->setIsAddEventArea(true);
    // The hover entry is called directly, so the still picture shows the hover look with no
    // pointer over the button; the view beside it does the same.
    hover->eventAreaView()->mouseEntered();
    auto* item = new VLBaseView(buttons);
    item->setGeometry(76, 58, 56, 32);
    item->setIsShowRoundedCorners(true);
    item->setDefaultColor(ui::white(0.05));
    item->setIsAddEventArea(true);
    item->mouseEntered();
    auto* cell = new VLCustomButtonCell(buttons);
    cell->setText(QStringLiteral("继续"));
    cell->setImageName(QStringLiteral("checked"));
    cell->textColor(Qt::white, ui::regularFont(12));
    cell->setBackgroundColor(ui::rgb(42, 75, 68));
    cell->setGeometry(138, 58, 64, 32);

    auto* segments = panel(root, QRect(cx, 290, 210, 124));
    caption(segments, QStringLiteral("VLCustomSegmentControl"), 8, 4);
    // look picks one of three forms: 0 is 28 high with a primary-coloured selected title on index
    // 0; 1 is 28 high, small and changing, with index 1 selected; 2 is 32 high with a white(0.1)
    // selected background and index 0 selected.
    auto makeSegment = [&](int y, int look) {
        auto* s = new VLCustomSegmentControl(segments);
        s->setGeometry(8, y, 194, look == 2 ? 32 : 28);
        s->setIsShowBgSelect(look == 2);
        s->setIsChange(look == 1);
        s->setIsSmall(look == 1);
        s->setTitleArray({QStringLiteral("免费线路"), QStringLiteral("会员线路")});
        s->setTitleFont(ui::semiboldFont(13));
        s->setUnSelectTitleFont(ui::regularFont(13));
        s->setSelectColor(look == 2 ? ui::white(0.1) : QColor(Qt::transparent));
        s->setUnSelectColor(Qt::transparent);
        s->setUnSelectTitleColor(ui::white(0.5));
        s->setSelectTitleColor(look == 0 ? ui::palette::primary() : QColor(Qt::white));
        s->setSelectIndex(look == 1 ? 1 : 0);
        return s;
    };
    makeSegment(20, 0);
    makeSegment(52, 1);
    makeSegment(84, 2);

    auto* marqueePanel = panel(root, QRect(cx, 420, 210, 44));
    caption(marqueePanel, QStringLiteral("MPScrollingTextField"), 8, 4);
    auto* marquee = new MPScrollingTextField(QRect(8, 20, 194, 18), marqueePanel);
    marquee->setFont(ui::regularFont(12));
    marquee->setTextColor(ui::palette::lightGrey());
    marquee->setScrollingRate(40);
    marquee->setStringValue(QStringLiteral("新用户首月会员五折，限时领取优惠券，立即开通享受高速线路"));

    auto* scrollPanel = panel(root, QRect(cx, 470, 210, 92));
    caption(scrollPanel, QStringLiteral("VLInvisibleTrackScroller"), 8, 4);
    auto* scroll = new QScrollArea(scrollPanel);
    scroll->setGeometry(8, 20, 194, 66);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the replacement bar, and ScrollBarAlwaysOn below keeps it
    // shown whatever the content height.
    scroll->setVerticalScrollBar(new VLInvisibleTrackScroller(Qt::Vertical));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent; setWidget below makes it a child of the scroll area, which then
    // owns it.
    auto* longText = new VLCustomLabel;
    longText->setFont(ui::regularFont(12));
    longText->setTextColor(ui::white(0.7));
    longText->setWordWrap(true);
    longText->setText(QStringLiteral("1. 修复了部分线路无法连接的问题\n2. 优化了自动选路的速度\n3. 新增消息中心\n4. 界面细节调整\n5. 其他已知问题修复"));
    longText->setFixedWidth(186);
    // Fixing the height to the wrapped text's height at 186 wide gives the scroll range its size:
    // the part of the text taller than the 66-high area.
    longText->setFixedHeight(longText->heightForWidth(186));
    scroll->setWidget(longText);
    // This has to come after setWidget, which turns autoFillBackground on for the widget it
    // receives; otherwise the label would paint an opaque background over the panel.
    longText->setAutoFillBackground(false);
    // QScrollBar clamps the value to the range that the text's height gives.
    scroll->verticalScrollBar()->setValue(20);

    // Column 3: the two alert forms.
    QWidget* generalHost = alertHost(root, QRect(450, 8, 342, 274));
    auto* alert = new VLCustomAlert(QStringLiteral("温馨提示"), QStringLiteral("当前网络不可用，请检查网络设置后重试"),
                                    QStringLiteral("取消"), QStringLiteral("确认"), generalHost);
    alert->show();
    QWidget* tipAlertHost = alertHost(root, QRect(450, 288, 342, 274));
    VLCustomAlert* closeTip = VLCustomAlert::initWithCloseVpnTipAlert(tipAlertHost);
    // checkClick runs before show, so the form is pictured in the state that call leaves it in.
    closeTip->checkClick();
    closeTip->show();

    window.show();
    settle();
    const QImage shot = window.grab().toImage();
    // grab returns device pixels, so at a screen scale other than 1 the size is not 800x570 and
    // the run exits with 1 rather than saving another size; a failed save also exits with 1.
    if (shot.size() != QSize(800, 570) || !shot.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "could not save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
