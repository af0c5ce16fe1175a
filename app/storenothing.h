#pragma once

#include <QString>

namespace kolmir {

// The program stores nothing and reads no settings. Qt's own settings (the
// file dialog's folder history, in QtProject.conf) go through QSettings: every
// format's paths, for the user and for the system, lead to `nowhereFolder()`,
// where no folder can be made by any user, so nothing is read there and no
// file is written; and the default format, for settings made without one,
// reads nothing and writes nothing. Whatever HOME, XDG_CONFIG_HOME or TMPDIR
// say. Called before anything uses QSettings, with an application object.
// Windows keeps Qt's native settings in the registry, which no path reaches.
void storeNothing();

// Below a file that is no folder: on Unix /dev/null, elsewhere the program's
// own file.
QString nowhereFolder();

} // namespace kolmir
