#pragma once
// Pictures of our own that the stand-in serves where the service has pictures: ad banners with a
// caption, at twice the size the client's pages show them, and the members' privileges table.
// Text needs a GUI application (the program is one); without it the pictures carry shapes only.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

namespace devservice::pictures {

// The picture of an ad content ("600-offer", "2100-welcome"; "...-icon" for its icon) on a
// background of base. The middle of the picture is left plain base.
QImage ad(const QString& code, const QColor& base);
// The privileges table of VIP or super-VIP members.
QImage privileges(bool svip);
// The "热销" tag in a plan's corner, twice the 20 points high the page shows it.
QImage hotTag();
QByteArray png(const QImage& image);

}  // namespace devservice::pictures
