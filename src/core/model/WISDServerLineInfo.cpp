/*
 * Converts server line records between service dictionaries and WISDServerLineInfo objects, and
 * holds the line's identity and auto-select logic. Reading drops entries aimed at another platform
 * and copies the per-language names in lineName into cnName, enName and twName; it then always
 * rebuilds the id from host, port, cnName and groupId. Writing starts from the registered field
 * mapping and replaces lineId and desc with their getters, so an auto-select line writes its
 * derived id and its display name. An auto-select line is either bare, identified by abroad and
 * mode alone, or carries a copied concrete line: setAutoSelectInfoWithAnotherInfo fills it and
 * removeAutoSelectInfo returns it to the bare form.
 */
#include "core/model/WISDServerLineInfo.h"

namespace {

// Shows a null string as "(null)", while an empty string passes through unchanged, so "" and null
// give different ids and log text.
QString nullText(const QString& s)
{
    return s.isNull() ? QStringLiteral("(null)") : s;
}

bool isText(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

// A line meant for another platform carries an "os" other than MAC.
bool isForOtherPlatform(const QVariant& dict)
{
    // Anything that is not a map is not judged here and goes on to mapFromDict.
    if (dict.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant os = dict.toMap().value(QStringLiteral("os"));
    // A missing "os" key or a JSON null keeps the line.
    if (!os.isValid() || os.typeId() == QMetaType::Nullptr)
        return false;
    // Any non-text value, such as a number, counts as another platform; "mac" and "Mac" match
    // because the compare ignores case.
    return !isText(os) || os.toString().compare(QLatin1String("MAC"), Qt::CaseInsensitive) != 0;
}

ModelPtr readLine(const QVariant& dict)
{
    if (isForOtherPlatform(dict))
        return nullptr;
    // Returns null when the generic mapping fails or yields another class.
    auto line = std::dynamic_pointer_cast<WISDServerLineInfo>(WISDServerLineInfo::staticClass().mapFromDict(dict));
    if (!line)
        return nullptr;
    // Entries that are not maps are skipped; when two entries name the same language, the later
    // one wins.
    for (const QVariant& entry : std::as_const(line->lineName)) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap names = entry.toMap();
        const QString language = names.value(QStringLiteral("language")).toString();
        const QVariant nameValue = names.value(QStringLiteral("name"));
        // A non-text name becomes a null QString and still overwrites an earlier name for that
        // language.
        const QString name = isText(nameValue) ? nameValue.toString() : QString();
        // Only these five spellings are recognised and other languages are ignored. Example id:
        // host "h", port 443, no zh_cn entry and groupId 7 give "h:443:(null):7".
        if (language == QLatin1String("zh_cn") || language == QLatin1String("zh-cn"))
            line->cnName = name;
        else if (language == QLatin1String("en"))
            line->enName = name;
        else if (language == QLatin1String("zh_tw") || language == QLatin1String("zh-tw"))
            line->twName = name;
    }
    // The id is always rebuilt from what identifies the line, whatever the service sent.
    line->setLineId(nullText(line->host) + u':' + QString::number(line->port) + u':' + nullText(line->cnName) + u':'
                    + QString::number(line->groupId));
    return line;
}

// The writing rule reads lineId and desc through their getters.
QVariantMap writeLine(const WICBaseModel& model)
{
    // The field mapping writes the stored m_lineId and m_desc; the lines below replace them with
    // the getter values.
    QVariantMap dict = WISDServerLineInfo::staticClass().mapToDict(model);
    const auto* line = dynamic_cast<const WISDServerLineInfo*>(&model);
    if (!line)
        return dict;
    // A line with no stored id, such as autoSelect 1 with mode 2, writes "1,2".
    dict.insert(QStringLiteral("lineId"), line->lineId());
    const QString desc = line->desc();
    // For an auto-select line desc() is cnName; a null result drops the key instead of writing a
    // null.
    if (desc.isNull())
        dict.remove(QStringLiteral("desc"));
    else
        dict.insert(QStringLiteral("desc"), desc);
    return dict;
}

}  // namespace

// Each property is read and written under its own name except allowAuto, which uses "auto". The
// desc and lineId keys bind to the private members, so the custom reader and writer decide what
// those keys hold.
WIC_MODEL_DEFINE(WISDServerLineInfo,
                 ModelClassBuilder<WISDServerLineInfo>("WISDServerLineInfo", WISDBaseModel::staticClass())
                     .field("cnName", &WISDServerLineInfo::cnName)
                     .field("enName", &WISDServerLineInfo::enName)
                     .field("twName", &WISDServerLineInfo::twName)
                     .field("desc", &WISDServerLineInfo::m_desc)
                     .field("lineName", &WISDServerLineInfo::lineName)
                     .field("mode", &WISDServerLineInfo::mode)
                     .field("delay", &WISDServerLineInfo::delay)
                     .field("newDelay", &WISDServerLineInfo::newDelay)
                     .field("pingDelay", &WISDServerLineInfo::pingDelay)
                     .field("pingTime", &WISDServerLineInfo::pingTime)
                     .field("signal", &WISDServerLineInfo::signal)
                     .field("speedTime", &WISDServerLineInfo::speedTime)
                     .field("speed", &WISDServerLineInfo::speed)
                     .field("oldspeed", &WISDServerLineInfo::oldspeed)
                     .field("abroad", &WISDServerLineInfo::abroad)
                     .field("port", &WISDServerLineInfo::port)
                     .field("host", &WISDServerLineInfo::host)
                     .field("provider", &WISDServerLineInfo::provider)
                     .field("ruleUrl", &WISDServerLineInfo::ruleUrl)
                     .field("defaultRuleUrl", &WISDServerLineInfo::defaultRuleUrl)
                     .field("groupId", &WISDServerLineInfo::groupId)
                     .field("autoSelect", &WISDServerLineInfo::autoSelect)
                     .field("allowAuto", &WISDServerLineInfo::allowAuto)
                     .field("stick", &WISDServerLineInfo::stick)
                     .field("lineId", &WISDServerLineInfo::m_lineId)
                     .field("updateTime", &WISDServerLineInfo::updateTime)
                     .field("privilege", &WISDServerLineInfo::privilege)
                     .field("parentId", &WISDServerLineInfo::parentId)
                     .field("topIndex", &WISDServerLineInfo::topIndex)
                     .field("noVpndns", &WISDServerLineInfo::noVpndns)
                     .field("noVpnBd", &WISDServerLineInfo::noVpnBd)
                     .field("openVpndns", &WISDServerLineInfo::openVpndns)
                     .field("openVpnVpnBd", &WISDServerLineInfo::openVpnVpnBd)
                     .field("openVpndownload", &WISDServerLineInfo::openVpndownload)
                     .field("errmsg", &WISDServerLineInfo::errmsg)
                     .field("status", &WISDServerLineInfo::status)
                     .field("speedType", &WISDServerLineInfo::speedType)
                     .field("rank", &WISDServerLineInfo::rank)
                     .field("weight", &WISDServerLineInfo::weight)
                     .key("allowAuto", "auto")
                     .customRead(readLine)
                     .customWrite(writeLine))

QString WISDServerLineInfo::lineId() const
{
    // A stored empty id is still returned; only a null one falls back.
    if (!m_lineId.isNull())
        return m_lineId;
    // Any nonzero autoSelect counts as 1: autoSelect 3 with mode 0 gives "1,0".
    return QString::number(autoSelect ? 1 : 0) + u',' + QString::number(mode);
}

QString WISDServerLineInfo::desc() const
{
    // The stored m_desc is ignored while autoSelect is nonzero.
    return autoSelect ? getCurrentLanguageName() : m_desc;
}

bool WISDServerLineInfo::isSameToLineInfo(const std::shared_ptr<const WISDServerLineInfo>& other) const
{
    if (!other)
        return false;
    // Identity is checked first, so a line with a null host or provider still matches itself.
    if (other.get() == this)
        return true;
    if (bool(autoSelect) != bool(other->autoSelect))
        return false;
    // Two auto-select lines match on abroad and mode alone, whatever concrete line they carry.
    if (autoSelect)
        return abroad == other->abroad && mode == other->mode;
    const QString name = getCurrentLanguageName();
    const QString otherName = other->getCurrentLanguageName();
    // Null and empty names differ: a null name never matches "", while two null names do match.
    const bool sameName = (name.isNull() && otherName.isNull()) || (!name.isNull() && !otherName.isNull() && name == otherName);
    // Unlike names, a null host or provider on either side makes the lines different.
    return !host.isNull() && !other->host.isNull() && host == other->host && port == other->port && sameName
           && abroad == other->abroad && mode == other->mode && groupId == other->groupId && !provider.isNull()
           && !other->provider.isNull() && provider == other->provider;
}

void WISDServerLineInfo::setAutoSelectInfoWithAnotherInfo(const std::shared_ptr<const WISDServerLineInfo>& other)
{
    // Does nothing unless this line is auto-select and other is a concrete line other than this
    // one.
    if (!autoSelect || !other || other->autoSelect || other.get() == this)
        return;
    // Start from a full copy of the concrete line, then keep this line's autoSelect value.
    WISDServerLineInfo filled(*other);
    filled.autoSelect = autoSelect;
    // Storing other's id matters because, with autoSelect now set, a null m_lineId would read back
    // as "autoSelect,mode". Other's id is its stored one, or "0,mode" when it has none.
    filled.m_lineId = other->lineId();
    filled.m_desc = other->desc();
    *this = filled;
}

void WISDServerLineInfo::removeAutoSelectInfo()
{
    if (!autoSelect)
        return;
    // Every other field goes back to its default, so lineId() reads "1,mode" again, for example
    // "1,3" for mode 3; autoSelect becomes exactly 1.
    WISDServerLineInfo fresh;
    fresh.autoSelect = 1;
    fresh.abroad = abroad;
    fresh.mode = mode;
    *this = fresh;
}

QString WISDServerLineInfo::description() const
{
    // Log text for a line, where null strings appear as "(null)".
    return QStringLiteral("name:") + nullText(getCurrentLanguageName()) + QStringLiteral(", host:") + nullText(host)
           + QStringLiteral(", mode:") + QString::number(mode) + QStringLiteral(",rank:") + QString::number(rank)
           + QStringLiteral(",pingDelay:") + QString::number(pingDelay) + QStringLiteral(",newDelay:")
           + QString::number(newDelay) + QStringLiteral(",oldspeed:") + nullText(oldspeed) + QStringLiteral(",speed:")
           + nullText(speed);
}

QString WISDServerLineInfo::propertyNameWithKey(const QString& property)
{
    // Both lookups go through the class registration, where the "auto" key was set.
    return staticClass().propertyNameWithKey(property);
}

QString WISDServerLineInfo::keyWithPropertyName(const QString& property)
{
    return staticClass().keyWithPropertyName(property);
}
