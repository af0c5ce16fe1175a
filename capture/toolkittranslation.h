#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace kolmir {

// The window's language: its texts are Simplified Chinese.
QLocale windowLanguage();

// Where Qt's own translations are looked for, first first. On Windows a program carries
// the Qt it runs on beside itself, its translations in the folder "translations" there;
// everywhere the folder Qt names for itself comes last.
QStringList toolkitTranslationFolders(const QString& programDir);

// Makes Qt's own texts a person meets (the save dialog's labels, buttons and
// questions, the text boxes' menus) speak `language`, from the first of the
// folders that has them. False when none has them: those texts then stay in English.
bool installToolkitTranslation(QCoreApplication& app, const QLocale& language, const QStringList& folders);
// The same from the folders for the running program.
bool installToolkitTranslation(QCoreApplication& app, const QLocale& language);

} // namespace kolmir
