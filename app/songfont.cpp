/*
 * Works out where the font file lies from the program's folder, and registers a font file with Qt,
 * remembering the outcome by path.
 */
#include "songfont.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QStringList>

namespace kolmir {

QString ownSongFontPath(const QString& programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/" KOLMIR_DATA_FROM_BIN "/fonts/kolmir-song.ttf"));
}

QString addOwnSongFont(const QString& path)
{
    static QHash<QString, QString> added;
    if (const auto it = added.constFind(path); it != added.cend())
        return it.value();
    QString family;
    if (QFileInfo::exists(path)) {
        const int id = QFontDatabase::addApplicationFont(path);
        if (id >= 0)
            family = QFontDatabase::applicationFontFamilies(id).value(0);
    }
    // A failure is kept too, as an empty family, so a file that appears later is not tried again.
    added.insert(path, family);
    return family;
}

} // namespace kolmir
