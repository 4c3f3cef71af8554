#include "platform/gui/ExtensionApprovalDialog.h"

#include "platform/sysext/SystemExtensions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace platform::sysext {

namespace {

QPointer<ExtensionApprovalDialog>& instance()
{
    static QPointer<ExtensionApprovalDialog> dialog;
    return dialog;
}

QString allowName(const QString& identifier) { return QStringLiteral("allow:") + identifier; }

}  // namespace

ExtensionApprovalDialog::ExtensionApprovalDialog() : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("ExtensionApprovalDialog"));
    setWindowTitle(QStringLiteral("系统扩展"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMinimumWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("网络扩展"), this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPixelSize(16);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    auto* explanation =
        new QLabel(QStringLiteral("网络扩展需要你的允许才能启用。允许后，应用可以通过它提供网络服务。"), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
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
    if (!dialog)
        dialog = new ExtensionApprovalDialog;  // never deleted: closing only hides it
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
    if (!entries)
        m_notice->setText(QStringLiteral("无法读取扩展列表。"));
    else if (entries->isEmpty())
        m_notice->setText(QStringLiteral("没有等待允许的扩展。"));
    else
        m_notice->clear();
    m_notice->setVisible(!m_notice->text().isEmpty());

    // A new list in place of the old one, which may hold the button being clicked right now. It
    // is filled before it is shown, so that its rows show with it.
    auto* list = new QWidget(this);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    for (const ExtensionEntry& e : entries.value_or(QList<ExtensionEntry>())) {
        auto* row = new QWidget(list);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(e.identifier, row);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(name, 1);
        if (e.state == ExtensionState::Enabled) {
            h->addWidget(new QLabel(QStringLiteral("已允许"), row));
        } else {
            auto* allowButton = new QPushButton(QStringLiteral("允许"), row);
            allowButton->setObjectName(allowName(e.identifier));
            const QString identifier = e.identifier;
            connect(allowButton, &QPushButton::clicked, this, [this, identifier] { allow(identifier); });
            h->addWidget(allowButton);
        }
        rows->addWidget(row);
    }
    delete layout()->replaceWidget(m_list, list);  // the old list's item is ours to free
    m_list->hide();
    m_list->deleteLater();
    m_list = list;
    list->show();
}

void ExtensionApprovalDialog::allow(const QString& identifier)
{
    ExtensionManager::shared().approve(identifier);
    reload();
}

QPushButton* ExtensionApprovalDialog::allowButton(const QString& identifier) const
{
    return m_list->findChild<QPushButton*>(allowName(identifier));
}

QString ExtensionApprovalDialog::notice() const { return m_notice->text(); }

}  // namespace platform::sysext
