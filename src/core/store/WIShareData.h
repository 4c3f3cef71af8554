#pragma once
// The state of the chosen line that must survive a restart: current line and group, the game
// line, ping results, the line's authority, routing-rule texts and the tuning values of automatic
// line choice. Every value is a text in the app cache's store file, through the very same store
// instance. Nothing is read or written until setGroupId() has opened the store.
#include "core/crypto/WICEncryptHelper.h"
#include "core/model/WISDLineGroup.h"
#include "core/model/WISDServerLineInfo.h"
#include "core/model/WISDUserInfo.h"
#include "core/store/WICPreference.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class WIShareData {
public:
    using LinePtr = std::shared_ptr<WISDServerLineInfo>;
    using LineList = QList<LinePtr>;

    static WIShareData& sharedWIShareData();

    // An instance over another store (tests and tools); openStore runs at the first setGroupId().
    explicit WIShareData(std::function<WICPreference&()> openStore);
    WIShareData(const WIShareData&) = delete;
    WIShareData& operator=(const WIShareData&) = delete;

    // The first call opens the store and loads the rule key list; later calls change groupId only.
    void setGroupId(const QString& groupId);
    QString groupId() const;

    // A null key is no key. A null value removes the key.
    bool setShareValue(const QString& value, const QString& key);
    std::optional<QString> shareValueForKey(const QString& key);
    void removeShareValueForKey(const QString& key);

    // None stores the empty text (the key stays) and reads back as none.
    bool setCurrentLine(const std::shared_ptr<const WISDServerLineInfo>& line);
    LinePtr currentLine();
    bool setCurrentGameLine(const std::shared_ptr<const WISDServerLineInfo>& line);
    LinePtr currentGameLine();
    bool setCurrentGroup(const std::shared_ptr<const WISDLineGroup>& group);
    std::shared_ptr<WISDLineGroup> currentGroup();

    // An empty list stores an empty JSON array and reads back as an empty list, not none.
    bool setPingLineResultArr(const LineList& lines);
    std::optional<LineList> pingLineResultArr();
    bool setChinaLineArray(const LineList& lines);
    std::optional<LineList> chinaLineArray();
    bool setShowLinesArr(const LineList& lines);
    std::optional<LineList> showLinesArr();

    bool setAuthInfo(const std::optional<QVariantMap>& authInfo);
    std::optional<QVariantMap> authInfo();
    bool setUser(const std::shared_ptr<const WISDUserInfo>& user);
    std::shared_ptr<WISDUserInfo> user();

    bool setNumCount(qint32 count);
    qint32 numCount();
    bool setSmartMode(qint32 mode);
    qint32 smartMode();
    bool setAppConnect(bool flag);
    bool appConnect();
    bool setAppChangeLine(bool flag);
    bool appChangeLine();
    bool setAppDisconnect(bool flag);
    bool appDisconnect();
    bool setIsLogin(bool flag);
    bool isLogin();
    bool setCurrentLanguage(const QString& language);
    std::optional<QString> currentLanguage();
    bool setElement_position(const QString& position);
    std::optional<QString> element_position();
    bool setOpenUdid(const QString& openUdid);
    std::optional<QString> openUdid();

    // Tuning of automatic line choice, written by the client configuration.
    bool setVipAutoLines(qint32 count);
    qint32 vipAutoLines();
    bool setFreeAutoLines(qint32 count);
    qint32 freeAutoLines();
    bool setLineSpeedCheckPeriod(qint32 seconds);
    qint32 lineSpeedCheckPeriod();
    bool setAutoConnectionLinesGroup(qint32 value);
    qint32 autoConnectionLinesGroup();
    bool setAutoConnectionLinesFast(qint32 value);
    qint32 autoConnectionLinesFast();
    bool setAutoChoseTestUnSelected(qint32 value);
    qint32 autoChoseTestUnSelected();

    // Lines that give no dictionary are skipped; none or an empty list gives "[]".
    static QString serverLineArrayToJsonStrWithArray(const LineList& lines);
    // None when the text is no JSON array; elements that are no line object are skipped.
    static std::optional<LineList> jsonStrToServerLineArrayWithJsonStr(const QString& text);

    // Routing-rule texts, keyed by the rule file's name. A text stored encrypted is answered
    // decrypted; a plain one as stored.
    std::optional<QString> ruleFileStrWithRuleUrlStr(const QString& ruleUrl);
    bool addRuleFileStrWithRuleUrlStr(const QString& ruleUrl, const QString& ruleFileStr);
    void removeRuleFileStrWithRuleUrlStr(const QString& ruleUrl);
    void updateAllRuleFileUrl();

    QStringList allRuleFileUrl() const;
    void setAllRuleFileUrl(const QStringList& keys);
    // None until setGroupId() has opened the store.
    WICPreference* preference() const { return m_preference.load(); }
    void setPreference(WICPreference* preference) { m_preference.store(preference); }
    const WICEncryptHelper& encryptHelper() const { return m_encryptHelper; }
    void setEncryptHelper(const WICEncryptHelper& helper) { m_encryptHelper = helper; }

private:
    WIShareData();

    bool setLine(const QString& key, const std::shared_ptr<const WISDServerLineInfo>& line);
    LinePtr line(const QString& key);
    bool setLines(const QString& key, const LineList& lines);
    std::optional<LineList> lines(const QString& key);
    bool setFlag(const QString& key, bool flag);
    bool flag(const QString& key);
    bool setInt(const QString& key, qint32 value);
    qint32 intValue(const QString& key);
    void saveRuleKeysLocked();

    std::function<WICPreference&()> m_openStore;
    std::atomic<WICPreference*> m_preference{nullptr};
    WICEncryptHelper m_encryptHelper;
    // Guards groupId, the opening and the rule key list with its stored copy.
    mutable std::mutex m_mutex;
    QString m_groupId;
    QStringList m_allRuleFileUrl;
};
