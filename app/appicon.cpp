#include "app/appicon.h"

#include <QDir>
#include <QFileInfo>

namespace kolmir {

QIcon installedIcon(const QString& programDir)
{
    // Read from the files: a window's icon goes to the window system as
    // pixels, and plain PNGs need no image plugin beyond Qt's own.
    QIcon icon;
    const QString hicolor = QDir::cleanPath(programDir + QStringLiteral("/" KOLMIR_ICONS_FROM_BIN));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral("%1/%2x%2/apps/kolmir.png").arg(hicolor).arg(size);
        if (QFileInfo(file).isFile())
            icon.addFile(file, QSize(size, size));
    }
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("kolmir"));
    return icon;
}

} // namespace kolmir
