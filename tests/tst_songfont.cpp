// The window's own Song face against the collection it is taken from: the
// window draws from it alone, it draws every character it holds as the
// collection does, and a character it lacks is still drawn.
#include <QtTest>

#include <QFile>
#include <QRawFont>
#include <QTextLayout>

#include "form1.h"
#include "songfont.h"

using namespace kolmir;

namespace {

const QString kCollection = QStringLiteral(KOLMIR_SONG_SOURCE);

bool collectionMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(kCollection.toUtf8());
}

} // namespace

class tst_SongFont : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs first: the functions after it open the collection themselves.
    void windowDrawsFromItsOwnFaceAlone();
    void ownFaceDrawsEveryCharacterAsTheCollection_data();
    void ownFaceDrawsEveryCharacterAsTheCollection();
    void windowLooksTheSameInTheCollection();
    void characterOutsideTheOwnFaceIsStillDrawn();

private:
    QString m_ownPath;
    QList<char32_t> m_ownCharacters;
};

void tst_SongFont::initTestCase()
{
    m_ownPath = ownSongFontPath(QCoreApplication::applicationDirPath());
    QVERIFY2(QFile::exists(m_ownPath), qPrintable(m_ownPath));
    const QRawFont own(m_ownPath, 12);
    QVERIFY(own.isValid());
    for (char32_t c = 0x20; c < 0x10000; ++c) {
        if (own.supportsCharacter(c))
            m_ownCharacters.append(c);
    }
    // Printable ASCII and the window's Chinese texts.
    QVERIFY(m_ownCharacters.size() > 95 + 100);
}

void tst_SongFont::windowDrawsFromItsOwnFaceAlone()
{
    Form1 form(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.grab();
    QCOMPARE(form.font().family(), QString::fromUtf8(kOwnSongFamily));
    // A caption character missing from the face would bring the whole
    // collection in as a fallback.
    QVERIFY(!collectionMapped());
}

void tst_SongFont::ownFaceDrawsEveryCharacterAsTheCollection_data()
{
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QFont::HintingPreference>("hinting");
    // 11-16 px are drawn from the bitmap strikes; 12, 14, 16 and 19 px are the
    // window's 9, 10.5, 12 and 14.25 pt at 96 dpi.
    const std::pair<const char*, QFont::HintingPreference> hintings[] = {
        {"default hinting", QFont::PreferDefaultHinting},
        {"no hinting", QFont::PreferNoHinting},
        {"full hinting", QFont::PreferFullHinting},
    };
    for (int pixels : {11, 12, 13, 14, 15, 16, 19, 48}) {
        for (const auto& [name, hinting] : hintings)
            QTest::addRow("%d px, %s", pixels, name) << pixels << hinting;
    }
}

void tst_SongFont::ownFaceDrawsEveryCharacterAsTheCollection()
{
    QFETCH(int, pixels);
    QFETCH(QFont::HintingPreference, hinting);
    const QRawFont own(m_ownPath, pixels, hinting);
    const QRawFont whole(kCollection, pixels, hinting);
    QVERIFY(own.isValid() && whole.isValid());
    QCOMPARE(whole.familyName(), QStringLiteral("AR PL UMing CN"));

    QStringList differing;
    for (char32_t c : m_ownCharacters) {
        const QString text = QString::fromUcs4(&c, 1);
        const QList<quint32> ownGlyph = own.glyphIndexesForString(text);
        const QList<quint32> wholeGlyph = whole.glyphIndexesForString(text);
        QCOMPARE(ownGlyph.size(), 1);
        QCOMPARE(wholeGlyph.size(), 1);
        if (own.alphaMapForGlyph(ownGlyph[0]) != whole.alphaMapForGlyph(wholeGlyph[0])
            || own.advancesForGlyphIndexes(ownGlyph) != whole.advancesForGlyphIndexes(wholeGlyph)
            || own.boundingRect(ownGlyph[0]) != whole.boundingRect(wholeGlyph[0]))
            differing.append(text);
    }
    QVERIFY2(differing.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 differ: %3")
                            .arg(differing.size())
                            .arg(m_ownCharacters.size())
                            .arg(differing.mid(0, 20).join(QString()))));
}

void tst_SongFont::windowLooksTheSameInTheCollection()
{
    Form1 form(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QImage own = form.grab().toImage();

    QFont font = form.font();
    font.setFamily(QStringLiteral("AR PL UMing CN"));
    form.setFont(font);
    const QImage whole = form.grab().toImage();
    QVERIFY(collectionMapped());
    QCOMPARE(own, whole);
}

void tst_SongFont::characterOutsideTheOwnFaceIsStillDrawn()
{
    // A file name the window shows after a save, in characters no text of the
    // window has.
    const QString text = QStringLiteral("已保存 蛇形.txt");
    Form1 form(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
    QVERIFY(!QRawFont(m_ownPath, 12).supportsCharacter(QChar(u'蛇')));

    QTextLayout layout(text, form.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        families.append(run.rawFont().familyName());
        for (quint32 glyph : run.glyphIndexes())
            QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
    }
    QVERIFY2(families.contains(QString::fromUtf8(kOwnSongFamily)), qPrintable(families.join(u',')));
    QVERIFY2(families.size() > 1, qPrintable(families.join(u',')));
}

QTEST_MAIN(tst_SongFont)
#include "tst_songfont.moc"
