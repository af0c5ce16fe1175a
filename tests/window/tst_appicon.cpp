// The window's icon comes from the files installed with the program: the
// build tree keeps them where an installed program finds them.
#include <QtTest>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QIcon>
#include <QImage>

#include "app/appicon.h"

using namespace kolmir;

class tst_AppIcon : public QObject
{
    Q_OBJECT

private slots:
    void everyInstalledSizeIsTaken();
    void windowsIconHoldsEveryPicture();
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

// The Windows icon (the program file's and the installer's) holds the same
// pictures, each as the PNG kept with the source, as Windows reads them: a
// header, one entry per picture, the pictures.
void tst_AppIcon::windowsIconHoldsEveryPicture()
{
    const QString source = QFINDTESTDATA("../../data/icons");
    QVERIFY(!source.isEmpty());
    QFile file(source + QStringLiteral("/kolmir.ico"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();
    const auto word = [&ico](qsizetype at) { return qFromLittleEndian<quint16>(ico.constData() + at); };
    const auto dword = [&ico](qsizetype at) { return qFromLittleEndian<quint32>(ico.constData() + at); };

    const QList<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256};
    QVERIFY(ico.size() >= 6);
    QCOMPARE(word(0), quint16(0));
    QCOMPARE(word(2), quint16(1));
    QCOMPARE(int(word(4)), sizes.size());
    qsizetype end = 6 + 16 * sizes.size();
    for (int i = 0; i < sizes.size(); ++i) {
        const qsizetype entry = 6 + 16 * i;
        QVERIFY(ico.size() >= entry + 16);
        const int size = sizes[i];
        QCOMPARE(int(uchar(ico[entry])), size % 256);
        QCOMPARE(int(uchar(ico[entry + 1])), size % 256);
        QCOMPARE(word(entry + 6), quint16(32));
        const quint32 bytes = dword(entry + 8);
        const quint32 offset = dword(entry + 12);
        QVERIFY(qsizetype(offset) + qsizetype(bytes) <= ico.size());
        QFile png(QStringLiteral("%1/%2/kolmir.png").arg(source).arg(size));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY2(ico.mid(offset, bytes) == png.readAll(), qPrintable(QString::number(size)));
        end = qMax(end, qsizetype(offset + bytes));
    }
    QCOMPARE(end, ico.size());
}

QTEST_MAIN(tst_AppIcon)
#include "tst_appicon.moc"
