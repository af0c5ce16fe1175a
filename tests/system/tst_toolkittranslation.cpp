// Qt's own texts a person meets (the save dialog's, the text boxes' menus)
// are in the window's language, from the catalogue where the program finds
// it: beside the program on Windows, where Qt is carried with it; where Qt
// says it keeps its catalogues elsewhere.
#include <QtTest>

#include <QFileInfo>

#include "capture/toolkittranslation.h"

using namespace kolmir;

class tst_ToolkitTranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toolkitTextsAreChinese_data();
    void toolkitTextsAreChinese();
    void catalogueIsLookedForWhereTheProgramIs();

private:
    QString m_programDir;
};

void tst_ToolkitTranslation::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    m_programDir = QFileInfo(qEnvironmentVariable("KOLMIR_APP")).absolutePath();
    QVERIFY2(installToolkitTranslation(*QCoreApplication::instance(), windowLanguage(),
                                       toolkitTranslationFolders(m_programDir)),
             qPrintable(toolkitTranslationFolders(m_programDir).join(u' ')));
}

void tst_ToolkitTranslation::toolkitTextsAreChinese_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the save dialog's title") << "QFileDialog" << "Save As" << "另存为";
    QTest::newRow("the save dialog's name box") << "QFileDialog" << "File &name:" << "文件名称(&N)：";
    QTest::newRow("a dialog's button") << "QPlatformTheme" << "Cancel" << "取消";
    QTest::newRow("a text box's menu") << "QLineEdit" << "&Copy" << "复制(&C)";
}

void tst_ToolkitTranslation::toolkitTextsAreChinese()
{
    QFETCH(QString, context);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(QCoreApplication::translate(qPrintable(context), qPrintable(text)), shown);
}

void tst_ToolkitTranslation::catalogueIsLookedForWhereTheProgramIs()
{
    const QStringList folders = toolkitTranslationFolders(m_programDir);
    QVERIFY(!folders.isEmpty());
#ifdef Q_OS_WIN
    // Qt's own idea of its folders is the machine it was built on.
    QCOMPARE(folders.first(), m_programDir + QStringLiteral("/translations"));
    QVERIFY(QFileInfo::exists(folders.first() + QStringLiteral("/qtbase_zh_CN.qm")));
#else
    QCOMPARE(folders, QStringList{QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
#endif
}

QTEST_GUILESS_MAIN(tst_ToolkitTranslation)
#include "tst_toolkittranslation.moc"
