// Seals the pay-method table: velmo-paydict SOURCE.json OUT.txt
// The source must be a JSON object with parallel "paykey" and "payvalue" arrays of texts, and
// "AppStore" must not come first (an unknown code answers the first name). The output is the
// source text enciphered with the pay-method key set that the client reads the table with.
#include "core/crypto/WICEncryptHelper.h"
#include "core/model/JsonMappers.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace {

int fail(const QString& why)
{
    QTextStream(stderr) << "velmo-paydict: " << why << '\n';
    return 1;
}

bool allTexts(const QVariantList& list)
{
    for (const QVariant& v : list)
        if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return fail(QStringLiteral("usage: velmo-paydict SOURCE.json OUT.txt"));

    QFile source(args.at(1));
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(args.at(1)));
    const QString text = QString::fromUtf8(source.readAll());
    const std::optional<QVariantMap> table = WICDictJsonMapper::jsonStringToDict(text);
    if (!table)
        return fail(QStringLiteral("the source is no JSON object"));
    const QVariantList keys = table->value(QStringLiteral("paykey")).toList();
    const QVariantList names = table->value(QStringLiteral("payvalue")).toList();
    if (keys.isEmpty() || keys.size() != names.size() || !allTexts(keys) || !allTexts(names))
        return fail(QStringLiteral("\"paykey\" and \"payvalue\" must be texts, as many of one as of the other"));
    if (keys.first().toString() == QLatin1String("AppStore"))
        return fail(QStringLiteral("\"AppStore\" must not be the first code"));

    using platform::settings::Key;
    const WICEncryptHelper helper(platform::settings::text(Key::PayMethodKey), platform::settings::text(Key::PayMethodIv),
                                  platform::settings::text(Key::PayMethodSalt));
    const std::optional<QString> sealed = helper.aes128EncryptString(text);
    if (!sealed)
        return fail(QStringLiteral("the table could not be enciphered"));

    QSaveFile out(args.at(2));
    if (!out.open(QIODevice::WriteOnly) || out.write(sealed->toLatin1()) < 0 || !out.commit())
        return fail(QStringLiteral("cannot write %1").arg(args.at(2)));
    return 0;
}
