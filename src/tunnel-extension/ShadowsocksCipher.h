#pragma once
// The line servers' stream encryption: the key made from the entry's password, then either a
// stream cipher (a random IV before the first byte, one cipher stream after it) or an AEAD
// cipher (a random salt, a per-connection subkey, and length-prefixed chunks each sealed with a
// counting nonce). Both directions of a connection have their own encoder and decoder.
#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <memory>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_cipher_st EVP_CIPHER;

namespace tunnel {

struct CipherInfo {
    const char* name;
    bool aead;
    int keyLength;
    int ivLength;  // the IV of a stream cipher, the salt of an AEAD cipher
    const EVP_CIPHER* (*evp)();
};

// None for a name this client does not speak; names are compared in lower case.
const CipherInfo* findCipher(QByteArrayView name);
QStringList cipherNames();

// The key of a password: MD5 chained over the password until the key is long enough.
QByteArray passwordKey(QByteArrayView password, int keyLength);

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const;
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

class ShadowsocksEncoder {
public:
    ShadowsocksEncoder(const CipherInfo& cipher, QByteArray key);
    // Appends the encrypted form of data to out (the IV or salt comes with the first call).
    // False only when the cipher library fails.
    bool encode(QByteArrayView data, QByteArray& out);

    // For tests: a fixed IV or salt instead of a random one.
    void setIvForTesting(QByteArray iv) { m_iv = std::move(iv); }

private:
    bool start(QByteArray& out);
    bool sealChunk(const char* data, int size, QByteArray& out);

    const CipherInfo& m_cipher;
    QByteArray m_key;
    QByteArray m_iv;
    QByteArray m_nonce;
    CipherContext m_ctx;
    bool m_started = false;
};

class ShadowsocksDecoder {
public:
    ShadowsocksDecoder(const CipherInfo& cipher, QByteArray key);
    // Appends the plain bytes that the data completes to out. False for data that fails its
    // seal or announces a chunk longer than the protocol allows: the stream is then unusable.
    bool decode(QByteArrayView data, QByteArray& out);
    // Bytes held for a chunk that is not whole yet (bounded by one chunk).
    qsizetype pending() const { return m_pending.size(); }

private:
    bool start();
    bool openChunks(QByteArrayView data, QByteArray& out);
    bool openUnit(const char* unit, QByteArray& out);
    bool open(const char* data, int size, char* plain);
    bool broken();  // the stream is unusable from here on; what it held is dropped

    const CipherInfo& m_cipher;
    QByteArray m_key;
    QByteArray m_nonce;
    QByteArray m_pending;
    CipherContext m_ctx;
    int m_chunkLength = -1;  // AEAD: the announced length of the chunk being read
    bool m_started = false;
    bool m_failed = false;
};

// AEAD chunks carry at most this many plain bytes.
inline constexpr int kMaxChunkPayload = 0x3FFF;
inline constexpr int kAeadTagLength = 16;

// The target address as the first encrypted bytes of a connection name it: a name (type 3),
// or an IPv4 (1) or IPv6 (4) address when the host is a literal one. Empty for a name longer
// than 255 bytes.
QByteArray targetAddress(QByteArrayView host, quint16 port);

}  // namespace tunnel
