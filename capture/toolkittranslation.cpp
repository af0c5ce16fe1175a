#include "capture/toolkittranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kolmir {

QLocale windowLanguage()
{
    return {QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China};
}

QStringList toolkitTranslationFolders([[maybe_unused]] const QString& programDir)
{
    QStringList folders;
#ifdef Q_OS_WIN
    // Qt's own idea of its folders is where it was built for, not where it was put.
    folders << programDir + QStringLiteral("/translations");
#endif
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

bool installToolkitTranslation(QCoreApplication& app, const QLocale& language, const QStringList& folders)
{
    // Only the widgets' catalogue: "qt" would also ask for the catalogues of
    // Qt modules the program does not use, which need not be installed.
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(&app);
        if (translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && app.installTranslator(translator))
            return true;
        delete translator;
    }
    return false;
}

bool installToolkitTranslation(QCoreApplication& app, const QLocale& language)
{
    return installToolkitTranslation(app, language, toolkitTranslationFolders(QCoreApplication::applicationDirPath()));
}

} // namespace kolmir
