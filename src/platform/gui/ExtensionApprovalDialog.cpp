/*
 * Shows one top-level window listing the registry's system extensions, each row with either an
 * allow button or an allowed label. open() creates the window on first use and reuses it
 * afterwards, rebuilding the list each time; existing() answers that same window, or null. A click
 * on allow approves the extension through ExtensionManager and then rebuilds the list, which swaps
 * in a new list widget. allowButton() and notice() read the current list and notice, so a caller
 * can inspect the window's state.
 */
#include "platform/gui/ExtensionApprovalDialog.h"

#include "platform/AppInfo.h"
#include "platform/sysext/SystemExtensions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace platform::sysext {

namespace {

// A QPointer, so it reads null both before the first open() and after the widget is destroyed.
QPointer<ExtensionApprovalDialog>& instance()
{
    static QPointer<ExtensionApprovalDialog> dialog;
    return dialog;
}

// Each allow button is named after its identifier, so allowButton() can find it with findChild.
QString allowName(const QString& identifier) { return QStringLiteral("allow:") + identifier; }

// The client's dark look: its background, white texts, its accent on the buttons.
const char* const kStyle = R"(
#ExtensionApprovalDialog { background: rgb(15, 19, 31); }
QLabel { color: rgba(255, 255, 255, 0.65); font-size: 13px; background: transparent; }
QLabel#heading { color: white; font-size: 16px; font-weight: 600; }
QLabel#extensionName { color: white; font-size: 14px; font-weight: 600; }
QLabel#extensionDetail { color: rgba(255, 255, 255, 0.45); font-size: 12px; }
QLabel#allowed { color: rgb(0, 217, 173); }
QWidget#extensionRow { background: rgba(255, 255, 255, 0.05); border-radius: 8px; }
QPushButton { background: rgb(0, 217, 173); color: rgb(11, 12, 16); border: none; border-radius: 4px;
              padding: 6px 18px; font-size: 13px; }
QPushButton:hover { background: rgba(0, 217, 173, 0.8); }
QPushButton#done { background: transparent; color: rgb(0, 217, 173); border: 1px solid rgb(0, 217, 173); }
)";

// Extensions of this app go by its name; the identifier stays as detail.
QString displayNameOf(const QString& identifier)
{
    const QString app = platform::app::bundleIdentifier();
    // With app id "a.b", "a.b" and "a.b.ext" take the app's name but "a.bc" does not. An empty app
    // id matches nothing.
    if (!app.isEmpty() && (identifier == app || identifier.startsWith(app + QLatin1Char('.'))))
        return platform::app::displayName();
    return identifier;
}

}  // namespace

ExtensionApprovalDialog::ExtensionApprovalDialog() : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("ExtensionApprovalDialog"));
    setWindowTitle(QStringLiteral("系统扩展"));
    // Closing this window never quits the app, even when it is the last one open.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Showing or raising it does not take focus from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMinimumWidth(460);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("网络扩展"), this);
    heading->setObjectName(QStringLiteral("heading"));
    layout->addWidget(heading);
    auto* explanation =
        new QLabel(QStringLiteral("网络扩展需要你的允许才能启用。允许后，应用可以通过它提供网络服务。"), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    // An empty placeholder that the first reload() replaces.
    m_list = new QWidget(this);
    layout->addWidget(m_list);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("notice"));
    layout->addWidget(m_notice);
    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* close = new QPushButton(QStringLiteral("完成"), this);
    close->setObjectName(QStringLiteral("done"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    footer->addWidget(close);
    layout->addLayout(footer);
}

ExtensionApprovalDialog* ExtensionApprovalDialog::open()
{
    QPointer<ExtensionApprovalDialog>& dialog = instance();
    // Null on the first call, and again if the widget was destroyed.
    if (!dialog)
        dialog = new ExtensionApprovalDialog;  // never deleted: closing only hides it
    // The list is rebuilt before showing, so every open() shows the registry's current state.
    dialog->reload();
    dialog->show();
    dialog->raise();
    return dialog;
}

ExtensionApprovalDialog* ExtensionApprovalDialog::existing() { return instance(); }

void ExtensionApprovalDialog::reload()
{
    QString error;
    const std::optional<QList<ExtensionEntry>> entries = registry::entries(&error);
    // A failed read and an empty list get different notices; error itself is not shown.
    if (!entries)
        m_notice->setText(QStringLiteral("无法读取扩展列表。"));
    else if (entries->isEmpty())
        m_notice->setText(QStringLiteral("没有等待允许的扩展。"));
    else
        m_notice->clear();
    // The notice takes up no room while it has no text.
    m_notice->setVisible(!m_notice->text().isEmpty());

    // A new list in place of the old one, which may hold the button being clicked right now. It
    // is filled before it is shown, so that its rows show with it.
    auto* list = new QWidget(this);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    // After a failed read this adds no rows.
    for (const ExtensionEntry& e : entries.value_or(QList<ExtensionEntry>())) {
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("extensionRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(14, 10, 14, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new QLabel(displayNameOf(e.identifier), row);
        name->setObjectName(QStringLiteral("extensionName"));
        texts->addWidget(name);
        auto* detail = new QLabel(e.identifier, row);
        detail->setObjectName(QStringLiteral("extensionDetail"));
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(detail);
        h->addLayout(texts, 1);
        // Only Enabled shows the label; every other state gets a button.
        if (e.state == ExtensionState::Enabled) {
            auto* allowed = new QLabel(QStringLiteral("已允许"), row);
            allowed->setObjectName(QStringLiteral("allowed"));
            h->addWidget(allowed);
        } else {
            auto* allowButton = new QPushButton(QStringLiteral("允许"), row);
            allowButton->setObjectName(allowName(e.identifier));
            allowButton->setCursor(Qt::PointingHandCursor);
            // Captured by value, because e refers into entries, which ends with this call.
            const QString identifier = e.identifier;
            // Connected with this dialog as context, so the connection goes away when the dialog
            // does.
            connect(allowButton, &QPushButton::clicked, this, [this, identifier] { allow(identifier); });
            h->addWidget(allowButton);
        }
        rows->addWidget(row);
    }
    delete layout()->replaceWidget(m_list, list);  // the old list's item is ours to free
    m_list->hide();
    // Deleting now would destroy the button whose clicked signal is still being delivered;
    // deleteLater waits for the event loop.
    m_list->deleteLater();
    m_list = list;
    list->show();
}

void ExtensionApprovalDialog::allow(const QString& identifier)
{
    ExtensionManager::shared().approve(identifier);
    // The rows are read again from the registry, so what shows after a click is the registry's
    // state after approve.
    reload();
}

QPushButton* ExtensionApprovalDialog::allowButton(const QString& identifier) const
{
    // findChild searches the whole current list. It answers null for an extension that is enabled
    // or not listed.
    return m_list->findChild<QPushButton*>(allowName(identifier));
}

QString ExtensionApprovalDialog::notice() const { return m_notice->text(); }

}  // namespace platform::sysext
