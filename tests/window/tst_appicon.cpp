// The window's icon comes from the files installed with the program: the
// build tree keeps them where an installed program finds them.
#include <QtTest>

#include <QFileInfo>
#include <QIcon>
#include <QImage>

#include "app/appicon.h"

using namespace kolmir;

class tst_AppIcon : public QObject
{
    Q_OBJECT

private slots:
    void everyInstalledSizeIsTaken();
};

void tst_AppIcon::everyInstalledSizeIsTaken()
{
    const QString programDir = QFileInfo(qEnvironmentVariable("KOLMIR_APP")).absolutePath();
    const QIcon icon = installedIcon(programDir);
    QVERIFY(!icon.isNull());

    QList<QSize> sizes;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        sizes.append(QSize(size, size));
    QCOMPARE(icon.availableSizes(), sizes);

    // Each size is the installed picture itself, not one scaled from another
    // (compared as a pixmap holds it, with its colours premultiplied).
    const QString source = QFINDTESTDATA("../../data/icons");
    QVERIFY(!source.isEmpty());
    for (const QSize& size : sizes) {
        const QImage expected = QImage(QStringLiteral("%1/%2/kolmir.png").arg(source).arg(size.width()))
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY(!expected.isNull());
        QCOMPARE(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    }
}

QTEST_MAIN(tst_AppIcon)
#include "tst_appicon.moc"
