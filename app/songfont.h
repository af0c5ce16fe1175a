#pragma once

#include <QString>

namespace kolmir {

// The program's own Song face: the glyphs of the installed collection that the
// window's texts use, in a file of a few hundred KiB instead of 20 MB. It is
// installed with the program and draws the same pixels as the collection.
inline constexpr char kOwnSongFamily[] = "KOLMIR Song";

// Where the program's own face lies, seen from the folder the program runs in.
QString ownSongFontPath(const QString& programDir);

// Makes the face in the file at path known to the toolkit, once per process and
// path. Returns its family, or an empty string when the file is missing or
// holds no font (the window then uses an installed face).
QString addOwnSongFont(const QString& path);

} // namespace kolmir
