#pragma once
// The probe library's error: a domain, a code and a readable text, as its callers expect them.
#include <QMetaType>
#include <QString>

struct DTError {
    QString domain;
    qint64 code = 0;
    QString localizedDescription;

    bool operator==(const DTError&) const = default;
};
Q_DECLARE_METATYPE(DTError)

namespace dterror {

inline const QString kCFErrorDomainCFNetwork = QStringLiteral("kCFErrorDomainCFNetwork");
inline const QString NSURLErrorDomain = QStringLiteral("NSURLErrorDomain");
inline const QString NSPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

// The code every probe time-out carries.
constexpr qint64 kTimedOut = -1001;

// An error of the system call that failed with errnum.
DTError posix(int errnum);

}  // namespace dterror
