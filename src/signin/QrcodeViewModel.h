#pragma once
// Asks the service for a one-time QR sign-in code for the sign-in window's left half.
#include "core/account/BaseViewModel.h"

#include <QString>
#include <functional>

class UserViewModel;

class QrcodeViewModel : public ViewModel<QrcodeViewModel> {
public:
    // qrcode: the image as Base64 text; expire: the code's lifetime in milliseconds. Both empty
    // when the service refused.
    using QrcodeCompletion = std::function<void(bool success, int status, const QString& msg, const QString& qrcode,
                                                const QString& expire)>;

    UserViewModel& userVM() const { return *m_userVM; }

    // Stores the reply's tag in the app cache, where the result poll reads it.
    void getQrcodeSource(const QString& source, const QString& data, QrcodeCompletion completion);

private:
    friend class ViewModel<QrcodeViewModel>;
    QrcodeViewModel();

    UserViewModel* m_userVM;
};
