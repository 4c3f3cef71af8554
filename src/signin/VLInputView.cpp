/*
 * Builds the account form's rows, fields, main button and extras by form type, and places each
 * part through ui::pin with a rectangle function. The constructor makes both countdowns, stores a
 * default remember-me flag and then calls setContentView. The per-type build order matters because
 * later parts take their tops from parts placed before them. Typed text passes through watch and
 * controlTextDidChange, which cut it with filteredText and clear the error line. Remember-me reads
 * and writes StatusViewModel's login dictionary as a whole. Each countdown ticks once a second,
 * stores and posts its seconds, and drives its form's label only while the form exists.
 */
#include "signin/VLInputView.h"

#include "analytics/AnalyticsViewModel.h"
#include "core/CoreHooks.h"
#include "core/account/StatusViewModel.h"
#include "core/store/CacheManager.h"
#include "core/util/CCLanguageManager.h"
#include "core/util/UIUtils.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/Timer.h"
#include "ui/ClickGesture.h"
#include "ui/LottieView.h"
#include "ui/UiStyle.h"
#include "ui/VLCustomButton.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"

#include <algorithm>

namespace {

// Rows are 54 high with 16 between them and inset 45 from both form edges, so in the 310-wide form
// a row is 220 wide.
constexpr int kRowHeight = 54;
constexpr int kRowGap = 16;
constexpr int kRowInset = 45;
// Secure fields are styled at this size, so styleField never switches their font.
constexpr int kPlaceholderFontSize = 13;
constexpr int kFieldInset = 20;
constexpr int kFieldHeight = 20;
constexpr int kAreaCodeWidth = 89;
constexpr int kAreaCodeRightGap = 220;  // from the box's right edge to the row's right edge

QString localized(const char* key) { return CCLanguageManager::shareInstance().localizedStringForKey(QString::fromUtf8(key)); }

QColor accent() { return ui::palette::primary(); }
QColor linkTextColor() { return ui::rgb(236, 239, 240, 0.85); }

// Rows are numbered from 1: row 1 starts at 0, row 2 at 70, row 3 at 140, row 4 at 210.
int rowTop(int index) { return (index - 1) * (kRowHeight + kRowGap); }

QRect rowRect(const QRect& form, int index)
{
    return QRect(kRowInset, rowTop(index), form.width() - 2 * kRowInset, kRowHeight);
}

void styleField(VLCustomTextField* field, int fontSize)
{
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setFont(ui::systemFont(fontSize));
    // Every placeholder is drawn in 13; only typed text takes the field's own size.
    if (fontSize != kPlaceholderFontSize) {
        // Runs on every text change and once now, so an empty 14 field starts at 13, takes 14 with
        // its first character and goes back to 13 when emptied.
        auto fit = [field, fontSize] {
            field->setFont(ui::systemFont(field->text().isEmpty() ? kPlaceholderFontSize : fontSize));
        };
        QObject::connect(field, &QLineEdit::textChanged, field, fit);
        fit();
    }
    QPalette p = field->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::PlaceholderText, ui::white(0.65));
    field->setPalette(p);
    field->setAutoFillBackground(false);
    field->show();
}

// Sets the placeholder with the same text colours styleField uses; a null field, which a form type
// may lack, is skipped.
void setPlaceholder(QLineEdit* field, const QString& text)
{
    if (!field)
        return;
    QPalette p = field->palette();
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::PlaceholderText, ui::white(0.65));
    field->setPalette(p);
    field->setPlaceholderText(text);
}

// Builds a shown text button from the given font, colour and alignment value; the links at the
// right edge pass 2, the agreement links pass 1.
VLCustomButton* textLink(QWidget* parent, const QString& title, const QFont& font, const QColor& color, long alignment)
{
    auto* link = new VLCustomButton(parent);
    link->setTitleFont(font);
    link->setTextColor(color);
    link->setAlignMent(alignment);
    link->setTitle(title);
    link->show();
    return link;
}

// A link keeps its right edge and widens to a title longer than its place, rather than cut it
// (the kit draws a right-aligned title 2 in from the edge).
int fittedWidth(VLCustomButton* link, int width)
{
    // Example: a place of 70 and a title whose hint is 90 give 92; callers set x to the right edge
    // minus this width, so the right edge stays put.
    return std::max(width, link->titleLabel()->sizeHint().width() + 2);
}

}  // namespace

const QString VLInputView::kRefreshCodeTime = QStringLiteral("RefreshCodeTime");
const QString VLInputView::kRefreshEmailCodeTime = QStringLiteral("RefreshEmailCodeTime");

// ---- Countdown ----------------------------------------------------------------------------------

// One kind of countdown of one form. Its timer keeps it alive while it runs, so closing the form's
// window does not stop the stored seconds or the notifications; the form's label follows only
// while the form exists.
struct VLInputView::Countdown : std::enable_shared_from_this<Countdown> {
    // Picks the cache key and the notification name by kind, so phone and e-mail counts are stored
    // and posted apart.
    Countdown(VLInputView* owner, bool email)
        : form(owner), isEmail(email),
          key(email ? CacheManager::kEmailCodeTimeKey : CacheManager::kPhoneCodeTimeKey),
          notification(email ? kRefreshEmailCodeTime : kRefreshCodeTime)
    {
    }

    // Cleared by the form's destructor; while it is null, label updates are skipped but storing
    // and posting go on.
    QPointer<VLInputView> form;
    const bool isEmail;
    const QString key;
    const QString notification;
    // Seconds left: 0 when idle, and also set from outside by mirror without this timer running.
    int time = 0;
    // Whether the get-code label acts on a tap; a tap clears it, and addAction or the end of a
    // count sets it again.
    bool tapAttached = true;
    platform::Timer timer;  // no context: it must outlive the form
    // Self-reference held only while the timer runs, so the count lives on after the form drops
    // its pointer.
    std::shared_ptr<Countdown> running;

    void setLabel(bool enable)
    {
        if (form)
            form->setCodeLabelState(isEmail, enable);
    }

    void start()
    {
        // Only an idle count starts: a count above 0, its own or mirrored, is left as it is.
        if (time > 0)
            return;
        time = kCodeSeconds;
        setLabel(false);
        // Taken before the timer starts, because the timer's callback captures only this.
        running = shared_from_this();
        timer.startRepeating(std::chrono::seconds(1), [this] { tick(); });
    }

    void tick()
    {
        // Holds the struct for the rest of the call: stop() drops running, which may be the last
        // owner once the form is gone.
        const std::shared_ptr<Countdown> self = shared_from_this();
        // Trace from 60: each tick shows and publishes 59, 58 and so on; the tick that reaches 0
        // stops the timer, shows Retry and publishes 0.
        time -= 1;
        if (time != 0) {
            setLabel(false);
            publish();
            if (time > 0)
                return;
        }
        stop();
        setLabel(true);
        publish();
    }

    // Shows seconds counted elsewhere, without starting this timer or publishing. A positive value
    // given while this timer runs replaces the count it goes on from; 0 or below stops any own
    // timer and shows Retry.
    void mirror(int seconds)
    {
        time = seconds;
        if (seconds != 0) {
            setLabel(false);
            if (seconds > 0)
                return;
        }
        stop();
        setLabel(true);
    }

    // May destroy the struct when running is the last owner, so members are touched afterwards
    // only under a held reference, as tick does.
    void stop()
    {
        timer.stop();
        running.reset();
    }

    // Stores the seconds under the kind's key and posts them as a one-entry map under that same
    // key, so listeners read the value the cache holds.
    void publish()
    {
        CacheManager::sharedManager().saveCodeTime(time, key);
        platform::NotificationCenter::defaultCenter().postNotification(notification, QVariantMap{{key, time}});
    }
};

// ---- Creation -----------------------------------------------------------------------------------

VLInputView::VLInputView(int type, const QStringList& placeholderArr, const QString& buttonName, bool isShowCheck,
                         QWidget* parent)
    : ui::LayerView(parent), m_type(type), m_placeholderArr(placeholderArr), m_buttonName(buttonName),
      m_isShowCheck(isShowCheck)
{
    // Both countdowns exist before any part is built, since the get-code labels reach them through
    // countdown(), which does not check for null.
    m_phoneCountdown = std::make_shared<Countdown>(this, false);
    m_emailCountdown = std::make_shared<Countdown>(this, true);
    // The size is set before setContentView; the button, the error line and the bottom parts take
    // their tops from row geometry read during the build.
    setGeometry(0, 0, 310, 400);
    setBackgroundColor(ui::palette::background());
    // With no remembered values yet, remember-me starts ticked; this is stored before
    // setContentView because updateEmail and updatePhone read selectPot while the bottom parts are
    // built.
    if (!StatusViewModel::sharedBaseViewModel().loginDic())
        setMemoryLoginDicWithKey(QStringLiteral("selectPot"), 1);
    setContentView();
    // Names the test driver reaches the form's parts by.
    const std::pair<QWidget*, const char*> parts[] = {
        {m_firstField, "firstField"},     {m_secondField, "secondField"}, {m_secondNormalField, "secondNormalField"},
        {m_thiredField, "thiredField"},   {m_fourField, "fourField"},     {m_clickButton, "clickButton"},
        {m_timeLabel, "timeLabel"},       {m_emailTimeLabel, "emailTimeLabel"}, {m_verifyBtn, "verifyBtn"},
    };
    // Parts the form type lacks are null and skipped; fields already named during the build get
    // the same names again.
    for (const auto& [part, name] : parts)
        if (part)
            part->setObjectName(QString::fromLatin1(name));
}

VLInputView::~VLInputView()
{
    // A countdown that is not running goes with the form; a running one finishes on its own.
    m_phoneCountdown->form = nullptr;
    m_emailCountdown->form = nullptr;
}

ui::LottieView* VLInputView::animationView()
{
    // Made once, inside the main button; a form type without a button gets null.
    if (!m_animationView && m_clickButton) {
        auto* view = new ui::LottieView(QStringLiteral("loading_white"), m_clickButton);
        view->setLoop(true);
        // Centred 30 by 30: in a 220 by 48 button it sits at 95, 9.
        ui::pin(view, [](const QRect& r) { return QRect((r.width() - 30) / 2, (r.height() - 30) / 2, 30, 30); });
        view->show();
        m_animationView = view;
    }
    return m_animationView;
}

// ---- Building -----------------------------------------------------------------------------------

void VLInputView::setContentView()
{
    // Every branch builds its rows top to bottom before the parts placed below them, since those
    // read a row's geometry once, at build time.
    switch (m_type) {
    case 1:
    case 2:
        getFirstInputView();
        getSecondInputView(false);
        addBottomView(m_secondView, m_type);
        // Types 1 and 2: row 2 ends at 124, so the error line sits at 164 and the button at 190.
        addMainButton(m_secondView, 66, 48);
        break;
    case 3:
        getFirstInputView();
        getSecondInputView(false);
        getThirdInputView();
        addErrorLine(m_thiredView, 10);
        // Type 3: row 3 ends at 194, so the error line sits at 204 and the 44-high button at 232.
        addMainButton(m_thiredView, 38, 44);
        break;
    case 4:
        loadAreaCodeView();
        getSecondInputView(false);
        addBottomView(m_secondView, 4);
        addMainButton(m_secondView, 66, 48);
        break;
    case 5:
        loadAreaCodeView();
        getVerifyCodeInputView(true);
        getThirdInputView();
        addBottomView(m_thiredView, 5);
        addMainButton(m_thiredView, 50, 48);
        break;
    case 6:
        loadAreaCodeView();
        getVerifyCodeInputView(true);
        // Here the button comes before the bottom parts, because type 6's password-login link
        // takes its top from the button's geometry.
        addMainButton(m_secondView, 66, 48);
        addBottomView(m_secondView, 6);
        break;
    case 7:
    case 8:
        // Type 7 takes an e-mail row and an e-mail code; type 8 takes the calling-code row and a
        // phone code.
        if (m_type == 7)
            getFirstInputView();
        else
            loadAreaCodeView();
        getVerifyCodeInputView(m_type == 8);
        getThirdInputView();
        getFourInputView();
        addErrorLine(m_fourView, 15);
        addMainButton(m_fourView, 37, 48);
        break;
    // An unknown type builds nothing; applyPlaceholders still runs and skips the null fields.
    default:
        break;
    }
    applyPlaceholders();
}

ui::LayerView* VLInputView::addRow(int index)
{
    auto* row = new ui::LayerView(this);
    row->setBackgroundColor(ui::white(0.1));
    row->setCornerRadius(4);
    ui::pin(row, [index](const QRect& r) { return rowRect(r, index); });
    row->show();
    return row;
}

VLCustomTextField* VLInputView::addPlainField(ui::LayerView* row, int left)
{
    auto* field = new VLCustomTextField(row);
    styleField(field, 14);
    // Starts at left and fills the rest of the row, 20 high and centred, so in a 54-high row its
    // top is 17.
    ui::pin(field, [left](const QRect& r) {
        return QRect(left, (r.height() - kFieldHeight) / 2, r.width() - left, kFieldHeight);
    });
    return field;
}

VLCustomSecureTextField* VLInputView::addSecureField(ui::LayerView* row)
{
    auto* field = new VLCustomSecureTextField(row);
    // 13 is the placeholder size, so the font stays fixed; edits are filtered without the
    // digits-only rule.
    styleField(field, 13);
    ui::pin(field, [](const QRect& r) {
        return QRect(kFieldInset, (r.height() - kFieldHeight) / 2, r.width() - kFieldInset, kFieldHeight);
    });
    watch(field, false);
    return field;
}

void VLInputView::getFirstInputView()
{
    m_firstView = addRow(1);
    m_firstField = addPlainField(m_firstView, kFieldInset);
    m_firstField->setObjectName(QStringLiteral("firstField"));
    watch(m_firstField, false);
}

void VLInputView::getSecondInputView(bool codeField)
{
    m_secondView = addRow(2);
    // Type 7 passes false for its e-mail code, so it is matched by type here to get a plain,
    // digits-only field rather than a password field.
    if (codeField || m_type == 7) {
        m_secondNormalField = addPlainField(m_secondView, kFieldInset);
        watch(m_secondNormalField, true);
    } else {
        // Every other case gets a password field, filtered without the digits-only rule.
        m_secondField = addSecureField(m_secondView);
        m_secondField->setObjectName(QStringLiteral("secondField"));
    }
}

void VLInputView::getVerifyCodeInputView(bool phone)
{
    getSecondInputView(phone);
    // A phone code gets the label driven by the phone countdown, an e-mail code the label driven
    // by the e-mail countdown.
    if (phone)
        m_timeLabel = addTimeLabel(false);
    else
        m_emailTimeLabel = addTimeLabel(true);
}

void VLInputView::getThirdInputView()
{
    m_thiredView = addRow(3);
    m_thiredField = addSecureField(m_thiredView);
}

void VLInputView::getFourInputView()
{
    m_fourView = addRow(4);
    m_fourField = addSecureField(m_fourView);
}

void VLInputView::loadAreaCodeView()
{
    m_firstView = addRow(1);
    auto* box = new QWidget(m_firstView);
    ui::pin(box, [](const QRect& r) {
        return QRect(r.width() - kAreaCodeRightGap - kAreaCodeWidth, 0, kAreaCodeWidth, r.height());
    });
    box->setCursor(Qt::PointingHandCursor);
    box->show();
    m_areaCodeView = box;

    auto* label = new VLCustomLabel(box);
    label->setFont(ui::regularFont(14));
    label->setTextColor(Qt::white);
    label->setBackgroundColor(Qt::transparent);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Lets clicks pass through to the box beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A missing or empty stored prefix shows +86; otherwise a plus goes before the stored digits.
    const QString stored = CacheManager::sharedManager().getNationPrefixCode().value_or(QString());
    label->setText(stored.isEmpty() ? QStringLiteral("+86") : QStringLiteral("+") + stored);
    label->setLineHeight(20);
    label->show();
    m_areaCodeLabel = label;
    // Keeps the label's right edge 27 in from the box's right, at its size-hint width; it runs
    // again on contentSizeChanged, so a longer code grows leftwards. Example: an 89-wide box and a
    // 30-wide text give x 32.
    const auto placeLabel = [label] {
        ui::pin(label, [label](const QRect& r) {
            const int w = label->sizeHint().width();
            return QRect(r.width() - 27 - w, (r.height() - 20) / 2, w, 20);
        });
    };
    placeLabel();
    connect(label, &VLCustomLabel::contentSizeChanged, box, placeLabel);

    auto* arrow = new ui::ImageView(box);
    arrow->setImage(QStringLiteral("areaCodeImg"));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::pin(arrow, [](const QRect& r) { return QRect(r.width() - 20, (r.height() - 10) / 2, 11, 10); });
    arrow->show();
    m_areaCodeImgView = arrow;

    auto* separator = new ui::LayerView(box);
    separator->setBackgroundColor(ui::white(0.3));
    ui::pin(separator, [](const QRect& r) { return QRect(r.width() - 1, (r.height() - 20) / 2, 1, 20); });
    separator->show();

    // One gesture covers the box and everything in it; with no area block set, a click does
    // nothing.
    new ui::ClickGesture(box, [this] {
        if (m_areaClick)
            m_areaClick();
    }, ui::ClickGesture::Scope::WithDescendants);

    // The phone number starts 20 right of the box.
    auto* field = new VLCustomTextField(m_firstView);
    styleField(field, 14);
    ui::pin(field, [](const QRect& r) {
        const int left = r.width() - kAreaCodeRightGap + kFieldInset;
        return QRect(left, (r.height() - kFieldHeight) / 2, r.width() - left, kFieldHeight);
    });
    m_firstField = field;
    // The number is filtered to digits only.
    watch(field, true);
}

VLCustomLabel* VLInputView::addTimeLabel(bool isEmail)
{
    auto* label = new VLCustomLabel(m_secondView);
    label->setBackgroundColor(Qt::transparent);
    label->setFont(ui::regularFont(14));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextColor(accent());
    label->setText(localized("GetVerifyCode"));
    label->setLineHeight(22);
    label->setCursor(Qt::PointingHandCursor);
    // 90 wide and 20 in from the row's right, so in a 220-wide row its left is 110.
    ui::pin(label, [](const QRect& r) { return QRect(r.width() - 20 - 90, (r.height() - 22) / 2, 90, 22); });
    label->show();
    new ui::ClickGesture(label, [this, isEmail] {
        // A tap counts only while tapAttached is set, which a running count or a pending request
        // clears.
        if (countdown(isEmail).tapAttached)
            isEmail ? eamilCodeClick() : getCodeAction();
    });
    return label;
}

void VLInputView::addMainButton(ui::LayerView* below, int gap, int height)
{
    auto* button = new VLCustomButton(this);
    button->setObjectName(QStringLiteral("clickButton"));
    button->setBackgroundColor(accent());
    button->setCornerRadius(4);
    button->setTitleFont(ui::semiboldFont(16));
    button->setTextColor(ui::palette::buttonText());
    button->setTitle(m_buttonName);
    // bottom() is the last pixel row, hence the +1; the top is read once here and kept in the pin
    // lambda, so it never follows later moves of the row.
    const int top = below->geometry().bottom() + 1 + gap;
    ui::pin(button, [top, height](const QRect& r) {
        return QRect(kRowInset, top, r.width() - 2 * kRowInset, height);
    });
    button->show();
    connect(button, &VLCustomButton::clicked, this, [this] {
        if (m_btnClick)
            m_btnClick();
    });
    m_clickButton = button;

    // Only type 4 gets the code-sign-in link, placed under the button just made, which addLink
    // needs in m_clickButton.
    if (m_type == 4) {
        addLink(m_verifyBtn, QStringLiteral("验证码登录"), 70, [this] {
            if (m_verifyBtnClick)
                m_verifyBtnClick();
        });
    }
}

void VLInputView::addLink(VLCustomButton*& link, const QString& title, int width, std::function<void()> action)
{
    link = textLink(this, title, ui::systemFont(13), linkTextColor(), 2);
    // 10 below the main button, so m_clickButton must be set before this runs.
    const int top = m_clickButton->geometry().bottom() + 1 + 10;
    width = fittedWidth(link, width);
    ui::pin(link, [top, width](const QRect& r) {
        // The right edge is 3 past the row's right edge: 268 in a 310-wide form, so a 70-wide link
        // starts at 198.
        const int right = r.width() - kRowInset + 3;
        return QRect(right - width, top, width, 18);
    });
    connect(link, &VLCustomButton::clicked, this, std::move(action));
}

void VLInputView::addErrorLine(ui::LayerView* below, int gap)
{
    auto* label = new VLCustomLabel(this);
    label->setBackgroundColor(Qt::transparent);
    label->setTextColor(QColor(255, 0, 0));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFont(ui::regularFont(13));
    const int top = below->geometry().bottom() + 1 + gap;
    // Starts at the row's left edge and ends 39 short of the form's right, so it is 226 wide in a
    // 310-wide form.
    ui::pin(label, [top](const QRect& r) { return QRect(kRowInset, top, r.width() - kRowInset - 39, 20); });
    label->show();
    m_errorMsgLabel = label;
}

void VLInputView::addBottomView(ui::LayerView* row, int type)
{
    // The first pixel below the row; every part here is placed from it.
    const int rowBottom = row->geometry().bottom() + 1;
    if (type == 1 || type == 4) {
        auto* box = new VLCustomButton(this);
        box->setProperty("tag", kRemeberPotTag);
        box->setObjectName(QStringLiteral("remeberPot"));
        // A 14 by 14 box, 18 below the row and in line with the row's left edge.
        ui::pin(box, [rowBottom](const QRect&) { return QRect(kRowInset, rowBottom + 18, 14, 14); });
        box->show();
        connect(box, &VLCustomButton::clicked, this, &VLInputView::remeberClick);
        m_remeberPot = box;

        auto* label = new VLCustomLabel(this);
        label->setFont(ui::systemFont(13));
        label->setTextColor(linkTextColor());
        label->setBackgroundColor(Qt::transparent);
        label->setText(localized("Rememberpassword"));
        const int labelWidth = label->sizeHint().width();
        ui::pin(label, [rowBottom, labelWidth](const QRect&) {
            // The 19-high line is centred on the 14-high box: (14 - 19) / 2 is -2 in integer
            // division, so it starts 16 below the row. Its width is the text's size hint taken
            // once, now.
            return QRect(kRowInset + 14 + 5, rowBottom + 18 + (14 - 19) / 2, labelWidth, 19);
        });
        label->show();
        new ui::ClickGesture(label, [this] { remeberClick(); });
        m_remeberLabel = label;

        m_forgetBtn = textLink(this, localized("Forgetpassword"), ui::systemFont(13), linkTextColor(), 2);
        // At least 70 wide, or wider for a longer title, with its right edge held in place.
        const int forgetWidth = fittedWidth(m_forgetBtn, 70);
        ui::pin(m_forgetBtn, [rowBottom, forgetWidth](const QRect& r) {
            const int right = r.width() - kRowInset + 3;
            return QRect(right - forgetWidth, rowBottom + 18 + (14 - 19) / 2, forgetWidth, 19);
        });
        connect(m_forgetBtn, &VLCustomButton::clicked, this, [this] {
            if (m_forgetClick)
                m_forgetClick();
        });
        // Fills the remembered values last, once the tick box exists to show the flag: phone
        // values for type 4, e-mail values for type 1.
        if (type == 4)
            updatePhone();
        else
            updateEmail();
    } else if (type == 2 || type == 5) {
        // The agreement line sits 10 below the row and runs left to right from fixed x positions
        // measured from the row's left edge.
        const int top = rowBottom + 10;
        auto text = [this, top](const QString& t, int x, int width) {
            auto* label = new VLCustomLabel(this);
            label->setFont(ui::regularFont(11));
            label->setTextColor(ui::white(0.65));
            label->setBackgroundColor(Qt::transparent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            label->setText(t);
            ui::pin(label, [top, x, width](const QRect&) { return QRect(kRowInset + x, top, width, 20); });
            label->show();
        };
        auto link = [this, top](const QString& t, int x, void (VLInputView::*action)()) {
            VLCustomButton* b = textLink(this, t, ui::systemFont(11), accent(), 1);
            ui::pin(b, [top, x](const QRect&) { return QRect(kRowInset + x, top + 2, 66, 20); });
            connect(b, &VLCustomButton::clicked, this, action);
            return b;
        };
        text(QStringLiteral("继续，即表示您同意我们的"), 0, 132);
        // Each link is 66 wide and starts 5 left of the end of the text before it, so privacy
        // starts at 127, the second text at 193 and service at 208.
        m_privacyBtn = link(QStringLiteral("《隐私政策》"), 132 - 5, &VLInputView::privacyClick);
        text(QStringLiteral("和"), 132 - 5 + 66, 15);
        m_serviceBtn = link(QStringLiteral("《服务协议》"), 132 - 5 + 66 + 15, &VLInputView::serviceClick);
    } else if (type == 6) {
        // Type 6 has no tick box, and updatePhone fills only the number for this type.
        updatePhone();
        addLink(m_loginBtn, QStringLiteral("手机密码登录"), 100, [this] {
            if (m_phoneLoginBtnClick)
                m_phoneLoginBtnClick();
        });
    }
    // Type 5's error line sits 30 below the row; every other type's sits 40 below.
    addErrorLine(row, type == 5 ? 30 : 40);
}

void VLInputView::applyPlaceholders()
{
    // With fewer than two placeholders, no field gets one.
    if (m_placeholderArr.size() < 2)
        return;
    QList<QLineEdit*> order{m_firstField};
    // The second slot is the plain code field when there is one, otherwise the password field.
    order << (m_secondNormalField ? static_cast<QLineEdit*>(m_secondNormalField) : m_secondField);
    if (m_thiredField)
        order << m_thiredField;
    if (m_fourField)
        order << m_fourField;
    // Placeholders go in field order; extra ones are ignored, and fields past the end of the list
    // get none.
    for (int i = 0; i < order.size() && i < m_placeholderArr.size(); ++i)
        setPlaceholder(order[i], m_placeholderArr[i]);
}

// ---- Remember-me ------------------------------------------------------------------------------

void VLInputView::setMemoryLoginDicWithKey(const QString& key, const QVariant& value)
{
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    // Read, change, write back as a whole: a missing dictionary starts empty, and the other keys
    // are kept.
    QVariantMap dict = status.loginDic().value_or(QVariantMap());
    dict.insert(key, value);
    status.setLoginDic(dict);
}

void VLInputView::updateEmail()
{
    const QVariantMap dict = StatusViewModel::sharedBaseViewModel().loginDic().value_or(QVariantMap());
    const QVariant email = dict.value(QStringLiteral("email"));
    // A blank stored e-mail leaves the field as it is.
    if (!UIUtils::isBlankString(email) && m_firstField)
        m_firstField->setText(email.toString());
    const bool remember = dict.value(QStringLiteral("selectPot")).toBool();
    // With remember-me off, the password field is emptied and no stored password is read.
    if (!remember) {
        if (m_remeberPot)
            m_remeberPot->setImage(QStringLiteral("login_uncheck_img"));
        if (m_secondField)
            m_secondField->clear();
        return;
    }
    const QVariant pwd = dict.value(QStringLiteral("pwd"));
    if (!UIUtils::isBlankString(pwd) && m_secondField)
        m_secondField->setText(pwd.toString());
    if (m_remeberPot)
        m_remeberPot->setImage(QStringLiteral("login_check_img"));
}

void VLInputView::updatePhone()
{
    const QVariantMap dict = StatusViewModel::sharedBaseViewModel().loginDic().value_or(QVariantMap());
    const QVariant phone = dict.value(QStringLiteral("phone"));
    if (!UIUtils::isBlankString(phone) && m_firstField) {
        const QString text = phone.toString();
        // The phone is stored as prefix, dash, number, and only the text after the first dash is
        // shown; a value without a dash empties the field. Example: "44-12345" shows "12345".
        const qsizetype dash = text.indexOf(QLatin1Char('-'));
        m_firstField->setText(dash < 0 ? QString() : text.mid(dash + 1));
    }
    // Type 6 has no password row or tick box, so it stops after the number.
    if (m_type == 6)
        return;
    const bool remember = dict.value(QStringLiteral("selectPot")).toBool();
    if (!remember) {
        if (m_remeberPot)
            m_remeberPot->setImage(QStringLiteral("login_uncheck_img"));
        if (m_secondField)
            m_secondField->clear();
        return;
    }
    // Phone forms read phonePwd, not the e-mail form's pwd.
    const QVariant pwd = dict.value(QStringLiteral("phonePwd"));
    if (!UIUtils::isBlankString(pwd) && m_secondField)
        m_secondField->setText(pwd.toString());
    if (m_remeberPot)
        m_remeberPot->setImage(QStringLiteral("login_check_img"));
}

void VLInputView::remeberClick()
{
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    QVariantMap dict = status.loginDic().value_or(QVariantMap());
    const bool wasOn = dict.value(QStringLiteral("selectPot")).toBool();
    if (m_remeberPot)
        m_remeberPot->setImage(wasOn ? QStringLiteral("check") : QStringLiteral("checked"));
    dict.insert(QStringLiteral("selectPot"), !wasOn);
    if (wasOn) {
        // Unticked: the passwords must not stay behind in the cache.
        dict.insert(QStringLiteral("pwd"), QString());
        dict.insert(QStringLiteral("phonePwd"), QString());
    }
    status.setLoginDic(dict);
}

// ---- Links ----------------------------------------------------------------------------------------

QString VLInputView::webPage(const QString& path) const
{
    QString host = platform::settings::text(platform::settings::Key::WebHost).trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    if (!host.contains(QStringLiteral("://")))
        host.prepend(QStringLiteral("https://"));
    return host + path;
}

// Hands the built address to CoreHooks' skipInAppWithUrl, as serviceClick does with its own path.
void VLInputView::privacyClick() { CoreHooks::shared().skipInAppWithUrl(webPage(QStringLiteral("/privacypolicy.html"))); }

void VLInputView::serviceClick() { CoreHooks::shared().skipInAppWithUrl(webPage(QStringLiteral("/termsofservices.html"))); }

// ---- Fields ---------------------------------------------------------------------------------------

QString VLInputView::firstStr() const { return m_firstField ? m_firstField->text() : QString(); }
QString VLInputView::secondStr() const { return m_secondField ? m_secondField->text() : QString(); }
QString VLInputView::secondNormalStr() const { return m_secondNormalField ? m_secondNormalField->text() : QString(); }
QString VLInputView::thiredStr() const { return m_thiredField ? m_thiredField->text() : QString(); }
QString VLInputView::fourStr() const { return m_fourField ? m_fourField->text() : QString(); }

void VLInputView::watch(QLineEdit* field, bool digitsOnly)
{
    // textEdited fires only for user edits, not for setText, so the filter's own setText does not
    // re-enter it.
    connect(field, &QLineEdit::textEdited, this, [this, field, digitsOnly] { controlTextDidChange(field, digitsOnly); });
}

bool VLInputView::validateNumber(const QString& text)
{
    // Checks each UTF-16 unit against ASCII 0 to 9, so other digit characters fail and the empty
    // text passes.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString VLInputView::filteredText(const QString& input, bool digitsOnly)
{
    QString text = input;
    // Only one trailing space is dropped; earlier spaces stay unless digitsOnly cuts at them.
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    qsizetype cut = text.size();
    // Walks from the end to the start, so cut ends at the first rejected unit and everything from
    // there on is dropped. Example with digitsOnly: "12a34 " loses its space, cuts at index 2 and
    // gives "12".
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const char16_t unit = text.at(i).unicode();
        // The bounds are strict: the units 0x4E00 and 0x9FFF themselves are not cut.
        const bool han = unit > 0x4E00 && unit < 0x9FFF;
        if (han || (digitsOnly && !validateNumber(text.mid(i, 1))))
            cut = i;
    }
    return text.left(cut);
}

void VLInputView::controlTextDidChange(QLineEdit* field, bool digitsOnly)
{
    // Every user edit clears the error line first.
    showErrorMsg(QString());
    const QString text = field->text();
    const QString kept = filteredText(text, digitsOnly);
    // The field is rewritten only when the filter changed something.
    if (kept != text)
        field->setText(kept);
}

void VLInputView::showErrorMsg(const QString& msg)
{
    // Without an error line, nothing is shown or recorded.
    if (!m_errorMsgLabel)
        return;
    if (msg.isEmpty()) {
        m_errorMsgLabel->setText(QString());
        return;
    }
    m_errorMsgLabel->setText(msg);
    // Only non-empty messages reach analytics.
    AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(msg);
}

// ---- Countdowns -----------------------------------------------------------------------------------

VLInputView::Countdown& VLInputView::countdown(bool isEmail) const
{
    return isEmail ? *m_emailCountdown : *m_phoneCountdown;
}

void VLInputView::getCodeAction() { codeTap(false); }

void VLInputView::eamilCodeClick() { codeTap(true); }

void VLInputView::codeTap(bool isEmail)
{
    // An empty first field stops the request with a prompt and leaves the label tappable.
    if (firstStr().isEmpty()) {
        showErrorMsg(localized(isEmail ? "EnterEmailAccount" : "EnterPhoneNum"));
        return;
    }
    // Blocks further taps until the host calls addAction or a count ends; the label's text is left
    // as it is.
    countdown(isEmail).tapAttached = false;
    if (m_verifyCodeClick)
        m_verifyCodeClick(true);
}

void VLInputView::startChangeTime() { m_phoneCountdown->start(); }

void VLInputView::startEmailChangeTime() { m_emailCountdown->start(); }

// Restores taps only; the label keeps its text and colour.
void VLInputView::addAction(bool isEmail) { countdown(isEmail).tapAttached = true; }

void VLInputView::updateCodeTime(int seconds, bool isEmail) { countdown(isEmail).mirror(seconds); }

int VLInputView::time() const { return m_phoneCountdown->time; }

int VLInputView::emailTime() const { return m_emailCountdown->time; }

// True only for this form's own timer; a mirrored count does not show here.
bool VLInputView::isCounting(bool isEmail) const { return countdown(isEmail).timer.isActive(); }

bool VLInputView::isCodeTapAttached(bool isEmail) const { return countdown(isEmail).tapAttached; }

void VLInputView::setMidBtnClickedEnable(bool enable) { setCodeLabelState(false, enable); }

void VLInputView::setEmailMidBtnClickedEnable(bool enable) { setCodeLabelState(true, enable); }

void VLInputView::setCodeLabelState(bool isEmail, bool enable)
{
    Countdown& c = countdown(isEmail);
    // The tap flag is set even when the form has no label of this kind.
    c.tapAttached = enable;
    VLCustomLabel* label = isEmail ? m_emailTimeLabel : m_timeLabel;
    if (!label)
        return;
    // Enabled shows Retry in the accent colour; disabled shows the seconds left, 60 right after
    // start, in dimmed white.
    if (enable) {
        label->setText(localized("Retry"));
        label->setTextColor(accent());
    } else {
        label->setText(QString::number(c.time));
        label->setTextColor(ui::white(0.65));
    }
    label->setLineHeight(22);
}
