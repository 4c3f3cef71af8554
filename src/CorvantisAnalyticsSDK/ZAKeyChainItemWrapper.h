#pragma once
// The analytics identity items of the keychain: the device identifier and the two flags that
// record that the installation was already reported. They outlive the library's own files.
#include <QString>
#include <QVariantMap>

class ZAKeyChainItemWrapper {
public:
    // Null text when there is none.
    static QString storedUdid();
    // The identifier when stored, null text when the store failed.
    static QString saveUdid(const QString& udid);

    static bool hasTrackInstallation();
    static bool hasTrackInstallationWithDisableCallback();
    static bool markHasTrackInstallation();
    static bool markHasTrackInstallationWithDisableCallback();

    // Adds the item, or replaces the text of the existing one; false when either fails.
    static bool saveOrUpdatePassword(const QString& password, const QString& account, const QString& service);
    static bool saveOrUpdatePasswordAccountServiceAccessGroup(const QString& password, const QString& account,
                                                              const QString& service, const QString& accessGroup);
    // The item's attributes with "data" holding its text; empty when there is no item.
    static QVariantMap fetchPasswordWithAccount(const QString& account, const QString& service);
    static QVariantMap fetchPasswordWithAccountServiceAccessGroup(const QString& account, const QString& service,
                                                                  const QString& accessGroup);
    static bool deletePasswordWithAccount(const QString& account, const QString& service);
    static bool deletePasswordWithAccountServiceAccessGroup(const QString& account, const QString& service,
                                                            const QString& accessGroup);

    // Names of the three items, filled with the app's bundle identifier.
    static QString udidService();
    static QString udidAccount();
    static QString installAccount();
    static QString installDisableCallbackAccount();

    QString str;
};
