#pragma once
// The library's one console logger. It writes only while its switch is on; a change of the switch
// holds for the very next line.
#include <QString>
#include <QVariant>

enum ZALoggerLevel : qint64 {
    ZALoggerLevelInfo = 1,
    ZALoggerLevelWarn = 2,
    ZALoggerLevelError = 3,
};

class ZALogger {
public:
    static ZALogger& sharedInstance();

    // The asynchronous flag and the file name are accepted for the callers' sake and not used.
    static void log(bool asynchronous, qint64 level, const char* file, const char* function, unsigned long line,
                    const QString& message);
    void log(bool asynchronous, const QString& message, qint64 level, const char* file, const char* function,
             unsigned long line);

    static void enableLog(bool enabled);
    static bool isLoggerEnabled();
    static QString descriptionForLevel(qint64 level);

    // The switch, read cheaply; lets callers skip building a message.
    static bool wouldLog();

private:
    ZALogger();
    struct Impl;
    Impl* d;
};

// Every message of the library is written at the info level; the message is built only when the
// switch is on.
#define ZALog(message)                                                                                  \
    do {                                                                                                \
        if (ZALogger::wouldLog())                                                                       \
            ZALogger::log(true, ZALoggerLevelInfo, __FILE__, __func__, __LINE__, (message));            \
    } while (0)

// "<ClassName: 0x...>", the form an object takes in the library's messages.
QString zaDescribe(const char* className, const void* object);

// A copy of a record (map or list, at any depth) for a log line: the values of identifiers and
// tokens (distinct, login, original and anonymous ids, device id, token) read "******".
QVariant zaMaskIdentifiers(const QVariant& value);
