// Nothing is stored but the export: a real save through the real dialog of
// the real window, in a home that starts empty and with a TMPDIR that cannot
// be used, writes the export and nothing else, once Qt's settings are kept
// as the program keeps them. Without that, the same save writes the dialog's
// history into the home: the first test shows the test can see it.
#include <QtTest>

#include <QDirIterator>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>

#include <cstdio>
#include <memory>

#include "app/form1.h"
#include "app/storenothing.h"
#include "tests/support/frames.h"
#include "tests/support/pty.h"
#include "tests/support/savethrough.h"

using namespace kolmir;

namespace {

// Every file under a folder, with its contents.
QMap<QString, QByteArray> filesUnder(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

} // namespace

class tst_StoreNothing : public QObject
{
    Q_OBJECT

public:
    tst_StoreNothing(QString home, QString work) : m_home(std::move(home)), m_work(std::move(work)) {}

private slots:
    void init();
    void cleanup();
    void withoutItTheDialogWritesItsHistoryIntoTheHome();
    void saveThroughTheDialogStoresNothingButTheExport();
    void qtSettingsAreNeitherReadNorWritten_data();
    void qtSettingsAreNeitherReadNorWritten();

private:
    // A reading in the window, captured into its list.
    void captureOneReading(int n);
    // Saves the list through the dialog into a new folder; returns that folder.
    QString saveIntoNewFolder(const QString& name);

    QString m_home;
    QString m_work;
    std::unique_ptr<Pty> m_device;
    std::unique_ptr<Form1> m_form;
    QMap<QString, QByteArray> m_homeBefore;
};

void tst_StoreNothing::init()
{
    m_device = std::make_unique<Pty>();
    QVERIFY(m_device->open());
    m_form = std::make_unique<Form1>(m_device->slavePath(), QStringLiteral("/nonexistent/com2"));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void tst_StoreNothing::cleanup()
{
    m_form.reset();
    m_device.reset();
}

void tst_StoreNothing::captureOneReading(int n)
{
    QTest::mouseClick(m_form->findChild<QPushButton*>(QStringLiteral("START")), Qt::LeftButton);
    QVERIFY2(m_form->running(), qPrintable(m_form->statusMessage()));
    const QByteArray value = QByteArray::number(n) + ".000";
    QVERIFY(m_device->write(test::frame(value.constData(), "2.000", "3.000")));
    QTRY_VERIFY_WITH_TIMEOUT(m_form->xdata().size() == 11, 10000);
    QTest::mouseClick(m_form->findChild<QPushButton*>(QStringLiteral("Cmdget")), Qt::LeftButton);
    QCOMPARE(m_form->findChild<QListWidget*>(QStringLiteral("List1"))->count(), 1);
}

QString tst_StoreNothing::saveIntoNewFolder(const QString& name)
{
    const QString folder = m_work + u'/' + name;
    if (!QDir().mkpath(folder))
        return {};
    m_form->saveDialog().setInitDir(folder);
    if (!saveThroughDialog(*m_form, QStringLiteral("readings.txt")))
        return {};
    return folder;
}

void tst_StoreNothing::withoutItTheDialogWritesItsHistoryIntoTheHome()
{
    QVERIFY(filesUnder(m_home).isEmpty());
    captureOneReading(1);
    const QString folder = saveIntoNewFolder(QStringLiteral("before"));
    QVERIFY(!folder.isEmpty());
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/readings.txt")));
    // The dialog, gone once the save returned, left its history in the home.
    const QMap<QString, QByteArray> home = filesUnder(m_home);
    const QString conf = m_home + QStringLiteral("/.config/QtProject.conf");
    QVERIFY2(home.contains(conf), qPrintable(QStringList(home.keys()).join(u' ')));
    QVERIFY(home.value(conf).contains("FileDialog"));
    m_homeBefore = home;
}

void tst_StoreNothing::saveThroughTheDialogStoresNothingButTheExport()
{
    // As the program does before anything of Qt's looks at its settings.
    storeNothing();
    captureOneReading(2);
    const QString folder = saveIntoNewFolder(QStringLiteral("after"));
    QVERIFY(!folder.isEmpty());

    // The export and nothing else where it went; the home as it was, the
    // history of the first save unchanged by the second.
    QCOMPARE(QStringList(filesUnder(folder).keys()), QStringList{folder + QStringLiteral("/readings.txt")});
    QVERIFY(filesUnder(folder).first().startsWith("X  +    10.000"));
    QCOMPARE(filesUnder(m_home), m_homeBefore);
}

void tst_StoreNothing::qtSettingsAreNeitherReadNorWritten_data()
{
    QTest::addColumn<bool>("defaultFormat");
    QTest::newRow("the toolkit's settings (QtProject)") << false;
    QTest::newRow("settings made with the default format") << true;
}

void tst_StoreNothing::qtSettingsAreNeitherReadNorWritten()
{
    QFETCH(bool, defaultFormat);
    storeNothing();
    std::unique_ptr<QSettings> settings = defaultFormat
        ? std::make_unique<QSettings>(QSettings::UserScope)
        : std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("QtProject"));
    // The history the first save left in the home is not read back.
    QCOMPARE(settings->allKeys(), QStringList());
    QVERIFY2(settings->fileName().startsWith(nowhereFolder() + u'/'), qPrintable(settings->fileName()));
    settings->setValue(QStringLiteral("FileDialog/history"), QStringLiteral("file:///somewhere"));
    settings->sync();
    QCOMPARE(settings->status(), QSettings::AccessError);
    QVERIFY(!QFileInfo::exists(settings->fileName()));
    QVERIFY(!QFileInfo::exists(nowhereFolder()));
    QCOMPARE(filesUnder(m_home), m_homeBefore);
}

int main(int argc, char* argv[])
{
    // A home that starts empty, a TMPDIR that names nothing, and the toolkit's
    // runtime folder kept apart, all before anything of Qt's reads them; the
    // test's own folder lies in the build tree, which CMake names.
    const QString root = qEnvironmentVariable("KOLMIR_TEST_ROOT");
    if (root.isEmpty() || !QDir().mkpath(root)) {
        std::fprintf(stderr, "KOLMIR_TEST_ROOT names the test's folder\n");
        return 1;
    }
    QTemporaryDir dir(root + QStringLiteral("/run-XXXXXX"));
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString work = dir.filePath(QStringLiteral("work"));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    if (!dir.isValid() || !QDir().mkpath(home) || !QDir().mkpath(work) || !QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        std::fprintf(stderr, "cannot make the test's folders under %s\n", qPrintable(root));
        return 1;
    }
    qputenv("HOME", QFile::encodeName(home));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qunsetenv(name);
    qputenv("TMPDIR", "/nonexistent");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    QApplication app(argc, argv);
    tst_StoreNothing test(home, work);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storenothing.moc"
