/*
 * Sends the native, INI and a do-nothing QSettings format to a path that cannot be a folder, then
 * makes the do-nothing one the default.
 */
#include "app/storenothing.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QSettings>

namespace kolmir {

namespace {

bool readNothing(QIODevice&, QSettings::SettingsMap&)
{
    // Success with the map left empty reads as a store without keys, not as a format error.
    return true;
}

bool writeNothing(QIODevice&, const QSettings::SettingsMap&)
{
    return false;
}

} // namespace

QString nowhereFolder()
{
#ifdef Q_OS_UNIX
    return QStringLiteral("/dev/null/kolmir");
#else
    return QCoreApplication::applicationFilePath() + QStringLiteral("/settings");
#endif
}

void storeNothing()
{
    const QString nowhere = nowhereFolder();
    const QSettings::Format none = QSettings::registerFormat(QStringLiteral("none"), readNothing, writeNothing);
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat, none}) {
        // Registration gives InvalidFormat when Qt has no custom format left; native and INI are
        // still redirected, and the default stays as it was.
        if (format == QSettings::InvalidFormat)
            continue;
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
    }
    if (none != QSettings::InvalidFormat)
        QSettings::setDefaultFormat(none);
}

} // namespace kolmir
