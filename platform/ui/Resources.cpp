/*
 * Looks up numbered bitmaps and icons among Qt's embedded resources; a number with nothing
 * embedded yields a null image or icon.
 */
#include "platform/ui/Resources.h"

#include <QFile>
#include <QString>

QImage LoadResourceBitmap(int id) {
    QImage image(QStringLiteral(":/bitmaps/%1.bmp").arg(id));
    if (image.isNull())
        return image;
    // One pixel format for every drawing path (8-bit palette bitmaps included).
    return image.convertToFormat(QImage::Format_RGB32);
}

QIcon LoadResourceIcon(int id) {
    QIcon icon;
    // Every variant that exists joins one icon, so Qt picks among sizes; if none exists the icon
    // stays null.
    for (const char* size : {"", "_16", "_32", "_48", "_64"}) {
        QString path = QStringLiteral(":/icons/%1%2.png").arg(id).arg(QLatin1String(size));
        if (QFile::exists(path))
            icon.addFile(path);
    }
    return icon;
}
