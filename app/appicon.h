#pragma once

#include <QIcon>
#include <QString>

namespace kolmir {

// The program's icon in every size installed with it (the icon theme's
// hicolor folder beside the program's own data); the desktop's icon theme's
// "kolmir" when none is there.
QIcon installedIcon(const QString& programDir);

} // namespace kolmir
