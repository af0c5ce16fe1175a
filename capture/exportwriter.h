#pragma once

#include <QString>
#include <QStringList>

namespace kolmir {

struct ExportResult {
    bool ok = false;
    // For the status line when not ok: names the path and the reason.
    QString message;
};

// Writes each line as its bytes (one byte per character, Latin-1) followed by
// CR LF. The text goes to a temporary file next to the target that replaces it
// only once complete, so a failed export leaves the previous file as it was.
// An existing target that is not a regular file (device, pipe, folder) is
// refused and left alone; a symbolic link to a regular file is kept and the
// file it points to is replaced. An empty list gives an empty file.
ExportResult writeExport(const QString& path, const QStringList& lines);

// A write beyond the file size limit (ulimit -f) ends the process by default,
// taking every unsaved capture with it. Called once at start, this makes such a
// write fail like a full disk instead, so that the export reports it.
void ignoreFileSizeSignal();

} // namespace kolmir
