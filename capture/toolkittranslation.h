#pragma once

#include <QLocale>

class QCoreApplication;

namespace kolmir {

// The window's language: its texts are Simplified Chinese.
QLocale windowLanguage();

// Makes Qt's own texts a person meets (the save dialog's labels, buttons and
// questions, the text boxes' menus) speak `language`, from the translations Qt
// installs beside itself. False when there are none for it: those texts then
// stay in English.
bool installToolkitTranslation(QCoreApplication& app, const QLocale& language);

} // namespace kolmir
