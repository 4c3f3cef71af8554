#pragma once
// A self-signed certificate and key made on the spot, for TLS servers in tests. Header-only: the
// test target that includes it links OpenSSL::Crypto.
#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <utility>

namespace testsupport {

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

// Valid from validFromDays to validToDays around now (negative values lie in the past, so a
// certificate that has expired is (-30, -1)).
inline TestCertificate makeSelfSignedCertificate(const QString& commonName, long validFromDays = -1,
                                                 long validToDays = 30)
{
    TestCertificate out;
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x509 = X509_new();
    if (!pkey || !x509) {
        EVP_PKEY_free(pkey);
        X509_free(x509);
        return out;
    }
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), validFromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x509), validToDays * 86400);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()),
                               -1, -1, 0);
    X509_set_issuer_name(x509, name);
    if (X509_sign(x509, pkey, EVP_sha256()) > 0) {
        BIO* certBio = BIO_new(BIO_s_mem());
        BIO* keyBio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(certBio, x509);
        PEM_write_bio_PrivateKey(keyBio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long len = BIO_get_mem_data(certBio, &data);
        out.certificate = QSslCertificate(QByteArray(data, int(len)), QSsl::Pem);
        len = BIO_get_mem_data(keyBio, &data);
        out.key = QSslKey(QByteArray(data, int(len)), QSsl::Ec, QSsl::Pem);
        BIO_free(certBio);
        BIO_free(keyBio);
    }
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return out;
}

}  // namespace testsupport
