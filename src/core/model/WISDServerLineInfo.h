#pragma once
// One proxy server of the line list, as the service sends it and as the client stores it.
#include "core/model/WISDBaseModel.h"

class WISDServerLineInfo : public WISDBaseModel {
    WIC_MODEL(WISDServerLineInfo)
public:
    // Largest int32: the ping of a line not measured yet.
    static constexpr qint32 kUnmeasuredPing = 2147483647;

    QString cnName;
    QString enName;
    QString twName;
    QVariantList lineName;  // {"language", "name"} dictionaries, kept as they came
    qint32 mode = 0;
    qint32 delay = 0;
    qint32 newDelay = 0;
    qint32 pingDelay = 0;
    QString pingTime;
    qint32 signal = 0;
    QString speedTime;
    QString speed;
    QString oldspeed;
    qint32 abroad = 0;
    qint32 port = 0;
    QString host;
    QString provider;
    QString ruleUrl;
    QString defaultRuleUrl;
    qint32 groupId = 0;
    qint8 autoSelect = 0;
    qint32 allowAuto = 0;  // JSON key "auto"
    qint8 stick = 0;
    qint64 updateTime = 0;
    qint32 privilege = 0;
    qint32 parentId = 0;
    qint32 topIndex = 0;
    qint32 noVpndns = 0;
    qint32 noVpnBd = 0;
    qint32 openVpndns = 0;
    qint32 openVpnVpnBd = 0;
    qint32 openVpndownload = 0;
    QString errmsg;
    qint32 status = 0;
    qint32 speedType = 0;
    qint32 rank = 0;
    double weight = 0;

    // The stored id, else "autoSelect,mode" (the id of a bare auto-select line).
    QString lineId() const;
    void setLineId(const QString& lineId) { m_lineId = lineId; }
    // An auto-select line describes itself by its display name.
    QString desc() const;
    void setDesc(const QString& desc) { m_desc = desc; }

    QString getCurrentLanguageName() const { return cnName; }
    bool isSameToLineInfo(const std::shared_ptr<const WISDServerLineInfo>& other) const;
    void setAutoSelectInfoWithAnotherInfo(const std::shared_ptr<const WISDServerLineInfo>& other);
    void removeAutoSelectInfo();
    QString description() const;

    // Both hooks answer "auto" for allowAuto and none for every other property.
    static QString propertyNameWithKey(const QString& property);
    static QString keyWithPropertyName(const QString& property);

private:
    QString m_desc;
    QString m_lineId;
};
