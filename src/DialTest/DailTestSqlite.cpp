/*
 * Keeps dial-test results in one SQLite table in the documents folder, through a process-wide
 * store handed out by sharedDailTestSqlite. Reads and writes do nothing until createTable has
 * succeeded for the file in this process. createTable creates the file owner-only, opens it and
 * records the path as ready; after that, connection() reopens the file on demand without creating
 * it. Writers serialise on m_lock, the connection pointer is guarded by m_connLock, and SQLite
 * failures are swallowed, so callers see only no-ops or empty results. Video and web results are
 * rendered into multi-line report texts before they are inserted.
 */
#include "DialTest/DailTestSqlite.h"

#include "platform/Paths.h"

#include <QFile>
#include <QSet>
#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS DailTest (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, dailTestRecord TEXT)";
const char kConsoleLogger[] = "DailTest.console";
const char kFileLogger[] = "DailTest.file";

// Guards both the shared instance and the set of ready files.
std::mutex& sharedLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<DailTestSqlite>& sharedSlot()
{
    static std::shared_ptr<DailTestSqlite> instance;
    return instance;
}

// Files whose table was created during this process; guarded by sharedLock().
QSet<QString>& readyFiles()
{
    static QSet<QString> files;
    return files;
}

bool isReady(const QString& path)
{
    std::lock_guard lock(sharedLock());
    return readyFiles().contains(path);
}

void markReady(const QString& path)
{
    std::lock_guard lock(sharedLock());
    readyFiles().insert(path);
}

// Creates the file owner-only before SQLite sees it (SQLite would make it world-readable).
void createPrivateFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_CREAT without O_TRUNC leaves an existing file's content alone, and the 0600 mode applies
    // only when the file is new; a failed open is ignored here.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Each logger is registered once per process: a new file logger per store would keep one more
// file open for every store ever made.
void registerLoggers()
{
    try {
        if (!spdlog::get(kConsoleLogger))
            spdlog::stdout_color_mt(kConsoleLogger);
        if (!spdlog::get(kFileLogger)) {
            const QString dir = platform::paths::ensureDir(platform::paths::library() + "/Logs");
            const QString file = dir + "/DailTest.log";
            createPrivateFile(file);
            spdlog::basic_logger_mt(kFileLogger, QFile::encodeName(file).toStdString());
        }
    } catch (const spdlog::spdlog_ex&) {
        // Logging is optional: the library writes nothing to these loggers itself.
    }
}

// The integer value of a number or numeric text, as a 32-bit "%d" prints it.
qint32 intValue(const QVariant& v)
{
    constexpr double lo = std::numeric_limits<qint32>::min();
    constexpr double hi = std::numeric_limits<qint32>::max();
    switch (v.metaType().id()) {
    // Doubles are truncated toward zero and clamped, with NaN giving 0: 3.9 gives 3, and 1e12
    // gives 2147483647.
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (std::isnan(d))
            return 0;
        return qint32(std::clamp(std::trunc(d), lo, hi));
    }
    // The digit loop stops once the value passes hi + 1, so a long digit run cannot grow without
    // bound before the clamp.
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        // Leading blanks, an optional sign and the digits that follow; the rest is ignored.
        const QString s = v.toString().trimmed();
        qsizetype i = 0;
        bool negative = false;
        if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
            negative = s[i++] == u'-';
        double value = 0;
        while (i < s.size() && s[i].isDigit() && value <= hi + 1)
            value = value * 10 + s[i++].digitValue();
        return qint32(std::clamp(negative ? -value : value, lo, hi));
    }
    default:
        // Integers, booleans and other types keep the low 32 bits of their 64-bit value, so
        // 4294967297 gives 1.
        return qint32(quint32(v.toLongLong()));
    }
}

QString textOf(const QVariantMap& dict, const char* key)
{
    return dict.value(QLatin1String(key)).toString();
}

// Replaces each "%@" in format, in order, with the dict text of the next key, and missing keys
// give empty text. Inserted values are never rescanned, because the search runs over format, so a
// value holding "%@" stays as it is. Keys beyond the placeholders are ignored, and placeholders
// beyond the keys stay literal.
QString fill(QString format, const QVariantMap& dict, std::initializer_list<const char*> keys)
{
    // The texts may hold "%1" themselves, so each placeholder is replaced once, in order.
    QString out;
    qsizetype from = 0;
    for (const char* key : keys) {
        const qsizetype at = format.indexOf(QLatin1String("%@"), from);
        if (at < 0)
            break;
        out += QStringView(format).mid(from, at - from);
        out += textOf(dict, key);
        from = at + 2;
    }
    out += QStringView(format).mid(from);
    return out;
}

}  // namespace

// The instance is created once, under sharedLock, and the loggers are registered at the same
// moment; the table is not created here.
std::shared_ptr<DailTestSqlite> DailTestSqlite::sharedDailTestSqlite()
{
    std::lock_guard lock(sharedLock());
    auto& slot = sharedSlot();
    if (!slot) {
        slot.reset(new DailTestSqlite());
        registerLoggers();
    }
    return slot;
}

// dropped is declared before the guard, so it is destroyed after the lock is released, and the
// store's destructor runs outside sharedLock. Holders of earlier shared pointers keep their
// instance alive.
void DailTestSqlite::destroyInstance()
{
    std::shared_ptr<DailTestSqlite> dropped;  // released outside the lock
    std::lock_guard lock(sharedLock());
    dropped = std::move(sharedSlot());
}

DailTestSqlite::DailTestSqlite() : m_path(platform::paths::documents() + "/DailTest.sqlite") {}

DailTestSqlite::~DailTestSqlite() = default;

// m_lock is held for the whole step so that no write interleaves, while m_connLock is taken only
// briefly to read and then publish m_db, so connection() is not blocked during the open. Any
// SQLite failure clears m_db, answers false and does not mark the path.
bool DailTestSqlite::createTable()
{
    std::lock_guard lock(m_lock);
    std::shared_ptr<SQLite::Database> db;
    {
        std::lock_guard conn(m_connLock);
        db = m_db;
    }
    try {
        if (!db) {
            createPrivateFile(m_path);
            db = std::make_shared<SQLite::Database>(QFile::encodeName(m_path).toStdString(),
                                                    SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                        SQLite::OPEN_FULLMUTEX);
            // Another store may write the same file at the same moment.
            db->setBusyTimeout(5000);
        }
        db->exec(kCreateTable);
    } catch (const SQLite::Exception&) {
        std::lock_guard conn(m_connLock);
        m_db.reset();
        return false;
    }
    {
        std::lock_guard conn(m_connLock);
        m_db = db;
    }
    markReady(m_path);
    return true;
}

// Returns the open connection, or opens the file without OPEN_CREATE once a createTable for this
// path has succeeded in this process, so a file that has gone is not recreated here. Otherwise it
// returns null. m_connLock is held while isReady takes sharedLock.
std::shared_ptr<SQLite::Database> DailTestSqlite::connection()
{
    std::lock_guard conn(m_connLock);
    if (!m_db && isReady(m_path)) {
        try {
            auto db = std::make_shared<SQLite::Database>(QFile::encodeName(m_path).toStdString(),
                                                         SQLite::OPEN_READWRITE | SQLite::OPEN_FULLMUTEX);
            db->setBusyTimeout(5000);
            m_db = std::move(db);
        } catch (const SQLite::Exception&) {
            // The file went away or is unreadable: stay without a connection, try again next time.
        }
    }
    return m_db;
}

// Empty texts are not stored. Both values are bound as parameters, and a failed insert is dropped.
void DailTestSqlite::insertRecord(const QString& name, const QString& text)
{
    if (text.isEmpty())
        return;
    std::lock_guard lock(m_lock);
    const auto db = connection();
    if (!db)
        return;
    try {
        SQLite::Statement insert(*db, "INSERT INTO DailTest (name, dailTestRecord) VALUES (?, ?)");
        insert.bind(1, name.toStdString());
        insert.bind(2, text.toStdString());
        insert.exec();
    } catch (const SQLite::Exception&) {
        // A failed write is dropped; the store stays usable.
    }
}

void DailTestSqlite::addDailTestRecord(const QVariantMap& dict, const QString& eventID)
{
    if (dict.isEmpty())
        return;
    // Only these three event IDs are recorded; any other is ignored. FinishTask stores one row per
    // entry, named by its key: {"count": "12 runs"} gives a row named "count" with the text
    // "key:count value:12".
    if (eventID == QLatin1String("VideoDailTest")) {
        insertRecord(QStringLiteral("video"), videoReport(dict));
    } else if (eventID == QLatin1String("WebDailTest")) {
        insertRecord(QStringLiteral("web"), webReport(dict));
    } else if (eventID == QLatin1String("FinishTask")) {
        for (auto it = dict.cbegin(); it != dict.cend(); ++it)
            insertRecord(it.key(),
                         QLatin1String("key:") + it.key() + QLatin1String(" value:") + QString::number(intValue(it.value())));
    }
}

// Rows come back in insertion order, by ascending ID. A failure during the read gives an empty
// list, not the rows read so far.
QStringList DailTestSqlite::getDailTestRecord(const QString& name)
{
    QStringList texts;
    const auto db = connection();
    if (!db)
        return texts;
    try {
        SQLite::Statement query(*db, "SELECT dailTestRecord FROM DailTest WHERE name = ? ORDER BY ID");
        query.bind(1, name.toStdString());
        while (query.executeStep())
            texts.append(QString::fromStdString(query.getColumn(0).getString()));
    } catch (const SQLite::Exception&) {
        return {};
    }
    return texts;
}

// Removes every row with that name; errors are ignored.
void DailTestSqlite::deleteDailTestRecord(const QString& name)
{
    std::lock_guard lock(m_lock);
    const auto db = connection();
    if (!db)
        return;
    try {
        SQLite::Statement remove(*db, "DELETE FROM DailTest WHERE name = ?");
        remove.bind(1, name.toStdString());
        remove.exec();
    } catch (const SQLite::Exception&) {
    }
}

// Runs the text as given on the shared connection; failures are dropped.
void DailTestSqlite::execSql(const QString& sql)
{
    if (sql.isEmpty())
        return;
    std::lock_guard lock(m_lock);
    const auto db = connection();
    if (!db)
        return;
    try {
        db->exec(sql.toStdString());
    } catch (const SQLite::Exception&) {
    }
}

// The fifteen placeholders take the fifteen keys in order, and the first line holds the testUrl
// value alone.
QString DailTestSqlite::videoReport(const QVariantMap& dict)
{
    return fill(QStringLiteral("%@\n开始时间:%@\n结束时间:%@\nDns解析时延:%@ms\n建立链接时延:%@ms\n发送请求时延:%@ms\n"
                               "接收响应时延:%@ms\n首包时延:%@ms\n加载时延:%@ms\n视频大小:%@\n视频高峰值:%@\n"
                               "视频低峰值:%@\n平均加载速度:%@\n卡顿次数:%@\n卡顿时长:%@\n"),
                dict,
                {"testUrl", "startTime", "endTime", "dnsDelay", "connectDelay", "sendRequestDelay",
                 "receiveResponseDelay", "firstPackageDelay", "loadingDelay", "videoSize", "speedHightPeak",
                 "speedlowPeak", "speedMean", "catonNumber", "catonTime"});
}

// The ten placeholders take the ten keys in order, with the same first seven lines as the video
// report.
QString DailTestSqlite::webReport(const QVariantMap& dict)
{
    return fill(QStringLiteral("%@\n开始时间:%@\n结束时间:%@\nDns解析时延:%@ms\n建立链接时延:%@ms\n发送请求时延:%@ms\n"
                               "接收响应时延:%@ms\n首包时延:%@ms\n页面打开时延:%@ms\n首屏时延:%@ms\n"),
                dict,
                {"testUrl", "startTime", "endTime", "dnsDelay", "connectDelay", "sendRequestDelay",
                 "receiveResponseDelay", "firstPackageDelay", "pageOpenDelay", "firstScreenDelay"});
}
