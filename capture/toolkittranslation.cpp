#include "capture/toolkittranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kolmir {

QLocale windowLanguage()
{
    return {QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China};
}

bool installToolkitTranslation(QCoreApplication& app, const QLocale& language)
{
    // Only the widgets' catalogue: "qt" would also ask for the catalogues of
    // Qt modules the program does not use, which need not be installed.
    auto* translator = new QTranslator(&app);
    if (!translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !app.installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

} // namespace kolmir
