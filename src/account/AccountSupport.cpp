#include "account/AccountSupport.h"

#include "analytics/AnalyticsViewModel.h"
#include "core/account/StatusViewModel.h"
#include "core/util/CCLanguageManager.h"
#include "ui/LayerView.h"
#include "ui/UiStyle.h"

#include <QWidget>

namespace account {

QString localized(const QString& key) { return CCLanguageManager::shareInstance().localizedStringForKey(key); }

void applyGradient(ui::LayerView* view)
{
    view->setGradient(ui::rgb(18, 29, 34), ui::rgb(4, 58, 50), QPointF(0.12, 0.06), QPointF(0.5, 1.0));
}

ui::LayerView* freshRootView(QWidget* window, ui::LayerView* old, QSize size)
{
    delete old;
    auto* root = new ui::LayerView(window);
    root->setObjectName(QStringLiteral("bgView"));
    root->setGeometry(QRect(QPoint(0, 0), size));
    applyGradient(root);
    // The title bar stays above the content.
    if (QWidget* bar = window->findChild<QWidget*>(QStringLiteral("navBarView"), Qt::FindDirectChildrenOnly))
        root->stackUnder(bar);
    root->show();
    return root;
}

void setMemoryLoginDicWithKey(const QString& key, const QVariant& value)
{
    StatusViewModel& status = StatusViewModel::sharedBaseViewModel();
    QVariantMap dic = status.loginDic().value_or(QVariantMap());
    dic.insert(key, value);
    status.setLoginDic(dic);
}

void recordAlert(const QString& msg)
{
    if (!msg.isEmpty())
        AnalyticsViewModel::sharedBaseViewModel().recordClientServerWithMsg(msg);
}

}  // namespace account
