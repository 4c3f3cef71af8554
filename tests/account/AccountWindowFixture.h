#pragma once
// The account windows against the stand-in service: a clean store and session, an offline
// analytics queue to read "AlertWords" from, a recorder in the router's sign-in slot and every
// Qt message captured.
#include "AccountFixture.h"
#include "SigninEnvironment.h"

#include "account/AccountSupport.h"

#include "prompts/PromptsHooks.h"
#include "signin/VLInputView.h"
#include "ui/VLCustomLabel.h"
#include "ui/VLCustomTextField.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QWidget>

namespace accounttest {

inline QStringList& capturedLog()
{
    static QStringList lines;
    return lines;
}

inline void captureMessage(QtMsgType, const QMessageLogContext&, const QString& msg) { capturedLog() << msg; }

inline void click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace accounttest

class AccountWindowFixture : public AccountFixture {
public:
    void SetUp() override
    {
        signintest::resetStore();
        AccountFixture::SetUp();
        analytics = std::make_unique<signintest::Analytics>();
        accounttest::capturedLog().clear();
        m_previousHandler = qInstallMessageHandler(accounttest::captureMessage);
        PromptsHooks::shared().showLoginPopBox = [this] { events << QStringLiteral("//login"); };
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        PromptsHooks::shared().showLoginPopBox = nullptr;
        analytics.reset();
        AccountFixture::TearDown();
        signintest::resetStore();
    }

    // A fresh service (its own routes) and nobody signed in, for each case of a table.
    void resetCase()
    {
        startService();
        vm().setUser(nullptr);
        events.clear();
        userHeads = 0;
        mark();
    }

    // An account of the stand-in, signed in through the account service with the login type.
    void signInAs(const QString& name, const QString& password, qint32 loginType)
    {
        ASSERT_GT(devservice::addAccount(data.path(), name, password), 0);
        StatusOutcome o;
        vm().userLoginWithAccount(name, password, o.completion());
        ASSERT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        ASSERT_EQ(o.status, 1) << qPrintable(o.msg);
        vm().user()->loginType = loginType;
        // The windows' own writes are what the tests look at.
        signintest::status().setLoginDic(std::nullopt);
        events.clear();
        mark();
    }

    // Whether a fresh sign-in with the password succeeds (the session is restored afterwards).
    bool passwordSignsIn(const QString& name, const QString& password)
    {
        const auto saved = vm().user();
        StatusOutcome o;
        vm().userLoginWithAccount(name, password, o.completion());
        EXPECT_TRUE(testsupport::waitUntil([&] { return o.calls > 0; }));
        vm().setUser(saved);
        return o.status >= 1;
    }

    // The requests the stand-in logged since the last mark(), oldest first.
    QList<std::pair<QString, QVariantMap>> logged() const
    {
        QList<std::pair<QString, QVariantMap>> out;
        QFile file(QDir(data.path()).filePath(QString::fromLatin1(devservice::DevService::kRequestLog)));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        int n = 0;
        while (!file.atEnd()) {
            const QVariantMap line = QJsonDocument::fromJson(file.readLine()).toVariant().toMap();
            if (n++ >= m_mark)
                out.append({line.value("path").toString(), line.value("body").toMap()});
        }
        return out;
    }
    QStringList loggedPaths() const
    {
        QStringList paths;
        for (const auto& [path, body] : logged())
            paths << path;
        return paths;
    }
    QVariantMap lastRequest(const QString& path) const
    {
        const auto all = logged();
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if (it->first == path)
                return it->second;
        return {};
    }
    void mark()
    {
        m_mark = 0;
        m_mark = int(logged().size());
    }
    // The last code the stand-in delivered to the account.
    QString deliveredCode(const QString& name) const { return devservice::lastVerifyCode(data.path(), name); }

    // No captured Qt message holds any of the texts.
    void expectNotLogged(const QStringList& secrets) const
    {
        for (const QString& line : accounttest::capturedLog())
            for (const QString& secret : secrets)
                EXPECT_FALSE(line.contains(secret)) << qPrintable(line);
    }

    static QString errorText(VLInputView* form) { return form->errorMsgLabel()->text(); }
    static QString tr(const char* key) { return account::localized(QString::fromLatin1(key)); }

    std::unique_ptr<signintest::Analytics> analytics;

private:
    QtMessageHandler m_previousHandler = nullptr;
    int m_mark = 0;
};
