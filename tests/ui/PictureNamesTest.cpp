// Every picture the code asks for by name is one of the app's resources: a name missing there
// shows as an empty place on a page, which no other test notices.
#include "support/TestSupport.h"
#include "ui/UiStyle.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// The names given to the calls that show a picture, and literals of the pictures' own naming
// (a suffix such as "_icon"), wherever they stand (tables of rows, constants).
QSet<QString> pictureNamesInSources()
{
    static const QRegularExpression call(
        QStringLiteral(R"(\b(setImage|setImageName|setLeftImage|setRightImage|ui::image|StretchedPicture)\s*\()"));
    static const QRegularExpression literal(QStringLiteral(R"re("([A-Za-z][A-Za-z0-9_]*)")re"));
    static const QRegularExpression named(QStringLiteral(
        R"re("([A-Za-z][A-Za-z0-9_]*_(icon|Icon|icons|Icons|img|Img|image|bg|logo|dian)[A-Za-z0-9_]*)")re"));
    QSet<QString> names;
    QDirIterator files(testsupport::sourceDir() + QStringLiteral("/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = call.globalMatch(text); m.hasNext();) {
            const qsizetype from = m.next().capturedEnd();
            const QString statement = text.mid(from, text.indexOf(QLatin1Char(';'), from) - from);
            for (auto l = literal.globalMatch(statement); l.hasNext();)
                names.insert(l.next().captured(1));
        }
        for (auto m = named.globalMatch(text); m.hasNext();)
            names.insert(m.next().captured(1));
    }
    return names;
}

}  // namespace

TEST(PictureNames, EveryNameTheCodeAsksForIsAResource)
{
    const QSet<QString> names = pictureNamesInSources();
    // The scan must see the code: these are asked for on the main pages.
    for (const char* known : {"about_logo", "check", "checked", "give_card_icon", "green_dian_icon"})
        EXPECT_TRUE(names.contains(QLatin1String(known))) << known;
    QStringList missing;
    for (const QString& name : names)
        if (ui::image(name).isNull() && ui::animation(name).isNull())
            missing << name;
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();
}
