// The whole road of a reading: the simulated readout on a pseudo-terminal, the
// real window opening its other end, capture, the real save dialog and the file.
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include "capture/capturelist.h"
#include "app/form1.h"
#include "app/paintlog.h"
#include "widgets/valuelabel.h"
#include "tests/support/pty.h"
#include "tests/support/simprocess.h"
#include "widgets/refindicator.h"
#include "tests/support/savethrough.h"

using namespace kolmir;

namespace {

QPushButton* button(Form1& form, const char* name)
{
    return form.findChild<QPushButton*>(QString::fromLatin1(name));
}

void click(Form1& form, const char* name)
{
    QTest::mouseClick(button(form, name), Qt::LeftButton);
}

QString label(Form1& form, const char* name)
{
    return form.findChild<ValueLabel*>(QString::fromLatin1(name))->text();
}

long long reads(const FrameCounts& c)
{
    return c.accepted + c.unchecked + c.discarded;
}

} // namespace

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void readingsFromSimulatorReachTheWindow();
    void commandsDriveTheSimulatedDevice();
    void faultyStreamGetsBackInStepWithinTwoFrames_data();
    void faultyStreamGetsBackInStepWithinTwoFrames();
    void startOnMissingDeviceSaysSoAndCanBeRetried();
    void capturedReadingsAreSavedByteForByte();
};

void tst_EndToEnd::readingsFromSimulatorReachTheWindow()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    QTemporaryDir dir;
    PaintLog paintLog;
    QVERIFY(paintLog.open(dir.filePath(QStringLiteral("paint.log"))));
    paintLog.watch(form);
    form.show();
    click(form, "START");
    QVERIFY2(form.running(), qPrintable(form.statusMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 20, 10000);

    // Every value the window shows is an 11-character signed column.
    static const QRegularExpression aligned(QStringLiteral("^[+-] *\\d+\\.\\d{3}$"));
    for (const char* name : {"valx", "valy", "valz"}) {
        const QString v = label(form, name);
        QCOMPARE(v.size(), 11);
        QVERIFY2(aligned.match(v).hasMatch(), qPrintable(v));
    }
    const QString raw = form.findChild<ValueLabel*>(QStringLiteral("Text5"))->text();
    QCOMPARE(raw.size(), 41);
    QVERIFY(raw.startsWith(u'X'));

    // The history's newest line is the reading the labels show (or one newer).
    const QString h = form.historyText();
    QVERIFY(h.startsWith(QStringLiteral("X  ")));
    QCOMPARE(h.indexOf(QStringLiteral("\r\n")), 46);
    QVERIFY(form.statusCounts().contains(QStringLiteral("接收")));
    QVERIFY(!form.statusCounts().contains(QStringLiteral("无数据")));

    click(form, "STOP");
    QVERIFY(!form.running());
    // Once stopped the device sends nothing more and the readings stand still.
    const long long after = reads(form.frameCounts());
    QTest::qWait(300);
    QCOMPARE(reads(form.frameCounts()), after);

    // The paint log tells the window's first paint, then each paint of new
    // values with the frame counts and the frame shown, and the stop.
    QFile file(dir.filePath(QStringLiteral("paint.log")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.first().startsWith("window "));
    long long lastCount = 0;
    QByteArray lastFrame;
    for (const QByteArray& line : lines) {
        if (!line.startsWith("paint "))
            continue;
        const QList<QByteArray> f = line.split(' ');
        QVERIFY2(f.size() > 6, line.constData());
        QVERIFY2(f[4] == "0" && f[5] == "0", line.constData());
        QVERIFY2(f[3].toLongLong() > lastCount, line.constData());
        lastCount = f[3].toLongLong();
        lastFrame = line.mid(line.indexOf("X"));
    }
    QCOMPARE(lastCount, form.frameCounts().accepted);
    QCOMPARE(QString::fromLatin1(lastFrame) + u'\n', form.findChild<ValueLabel*>(QStringLiteral("Text5"))->text());
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("stopped "); }));
}

void tst_EndToEnd::commandsDriveTheSimulatedDevice()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    form.show();
    click(form, "START");
    QVERIFY(form.running());
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 5, 10000);

    // The zeroed axis reads 0.000 in the frame after the command, then moves on:
    // the history, eight frames deep, still holds that frame when it is looked at.
    click(form, "CLRX");
    QTRY_VERIFY_WITH_TIMEOUT(form.historyText().contains(QStringLiteral("X  +     0.000  Y")), 5000);

    click(form, "FINDY");
    QTRY_COMPARE_WITH_TIMEOUT(form.findChild<RefIndicator*>(QStringLiteral("REFY"))->fillColor(),
                              QColor(255, 0, 0), 5000);
    QCOMPARE(form.findChild<RefIndicator*>(QStringLiteral("REFX"))->fillColor(), QColor(255, 255, 255));

    // Single reading stops the stream after one frame; continuous resumes it.
    // Once the window tells a silent device apart from a reading of zero, the
    // frame in flight has come, and nothing follows it.
    click(form, "READDATA");
    QTRY_VERIFY_WITH_TIMEOUT(form.statusCounts().contains(QStringLiteral("无数据")), 10000);
    const long long still = reads(form.frameCounts());
    QTest::qWait(300);
    QCOMPARE(reads(form.frameCounts()), still);
    click(form, "Command1");
    QTRY_VERIFY_WITH_TIMEOUT(reads(form.frameCounts()) > still + 5, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!form.statusCounts().contains(QStringLiteral("无数据")), 5000);

    // Restart clears the reference marks and the stream goes on.
    click(form, "COMRST");
    QVERIFY(form.running());
    QTRY_COMPARE_WITH_TIMEOUT(form.findChild<RefIndicator*>(QStringLiteral("REFY"))->fillColor(),
                              QColor(255, 255, 255), 5000);
}

void tst_EndToEnd::faultyStreamGetsBackInStepWithinTwoFrames_data()
{
    QTest::addColumn<QStringList>("faults");
    // The port's open drops whatever waited, so a stream joined in the middle
    // is made by stopping the device and starting its stream again.
    QTest::addColumn<bool>("restartStream");
    QTest::newRow("joined mid-frame") << QStringList{"--join-mid-frame"} << true;
    QTest::newRow("a byte lost every 7 frames") << QStringList{"--drop", "7"} << false;
    QTest::newRow("line noise") << QStringList{"--noise", "0.003", "--seed", "7"} << false;
}

void tst_EndToEnd::faultyStreamGetsBackInStepWithinTwoFrames()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, restartStream);
    Simulator sim;
    QVERIFY(sim.start(faults + QStringList{"--frames", "240"}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));

    // After every read, note whether it was accepted. This slot runs after the
    // window's own handler; a call that only skipped bytes to regain step reads
    // nothing and notes nothing.
    QList<bool> accepted;
    FrameCounts seen;
    connect(&form.comm(), &SerialComm::OnComm, &form, [&] {
        const FrameCounts c = form.frameCounts();
        if (reads(c) != reads(seen))
            accepted.append(c.accepted > seen.accepted);
        seen = c;
    });

    form.show();
    click(form, "START");
    QVERIFY(form.running());
    if (restartStream) {
        QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 10, 10000);
        click(form, "READDATA");
        QTest::qWait(200);
        click(form, "Command1");
    }
    // The simulator vanishes after its frames: the window says the link is lost.
    QTRY_VERIFY_WITH_TIMEOUT(!form.running(), 20000);
    QVERIFY2(form.statusMessage().contains(QStringLiteral("连接已断开")), qPrintable(form.statusMessage()));
    // Stopping the lost link keeps the loss in view.
    const QString lost = form.statusMessage();
    click(form, "STOP");
    QCOMPARE(form.statusMessage(), lost);

    // Out of step, every later read would fail. In step again, a fault costs the
    // read it spoils (and the frame skipped to regain step, which is never read):
    // no two reads in a row fail, save where noise strikes twice in a row.
    int run = 0, longestRun = 0;
    for (bool ok : accepted) {
        run = ok ? 0 : run + 1;
        longestRun = qMax(longestRun, run);
    }
    QVERIFY2(longestRun <= 2, qPrintable(QString::number(longestRun)));
    // Frames sent before the port opened are never read, so the share of
    // accepted reads is checked rather than a count: in step, a fault every
    // seven frames spoils one read in six.
    const FrameCounts c = form.frameCounts();
    const QString figures = QStringLiteral("%1 of %2").arg(c.accepted).arg(reads(c));
    QVERIFY2(reads(c) >= 100, qPrintable(figures));
    QVERIFY2(c.accepted * 3 >= reads(c) * 2, qPrintable(figures));
    QVERIFY(c.unchecked + c.discarded >= 1);
}

void tst_EndToEnd::startOnMissingDeviceSaysSoAndCanBeRetried()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyNONE"));
    Form1 form(missing, QStringLiteral("/nonexistent/com2"));
    form.show();
    click(form, "START");
    QVERIFY(!form.running());
    QVERIFY2(form.statusMessage().contains(QStringLiteral("无法打开 COM1")), qPrintable(form.statusMessage()));
    QVERIFY(form.statusMessage().contains(missing));

    Simulator sim;
    QVERIFY(sim.start({}));
    form.comm().setDevicePath(1, sim.device());
    click(form, "START");
    QVERIFY2(form.running(), qPrintable(form.statusMessage()));
    QVERIFY(!form.statusMessage().contains(QStringLiteral("无法打开")));
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 3, 10000);
}

void tst_EndToEnd::capturedReadingsAreSavedByteForByte()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Simulator sim;
    QVERIFY(sim.start({}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    form.saveDialog().setNativeDialog(false);
    form.saveDialog().setInitDir(dir.path());
    form.show();
    click(form, "START");
    QVERIFY(form.running());

    auto* list = form.findChild<QListWidget*>(QStringLiteral("List1"));
    QStringList captured;
    for (int i = 0; i < 3; ++i) {
        // A new reading, aligned, that differs from the last one captured.
        QTRY_VERIFY_WITH_TIMEOUT(form.xdata().size() == 11
                                     && captureLine(form.xdata(), form.ydata(), form.zdata()) != form.lastpick(),
                                 10000);
        click(form, "Cmdget");
        QCOMPARE(list->count(), i + 1);
        captured << list->item(i)->text();
        QCOMPARE(captured.last().size(), 48);
        QCOMPARE(captured.last(), form.lastpick());
    }

    // The last line moved to the top.
    list->setCurrentRow(2);
    click(form, "MOVEUP");
    click(form, "MOVEUP");
    QCOMPARE(list->currentRow(), 0);

    // The list has the focus back after a save, whatever had it before. The
    // window is never active offscreen, so the focus widget it would give the
    // focus to is what is checked.
    auto* factorBox = form.findChild<QLineEdit*>(QStringLiteral("xunit"));
    QVERIFY(factorBox);
    factorBox->setFocus();
    QCOMPARE(form.focusWidget(), factorBox);
    QVERIFY(saveThroughDialog(form, QStringLiteral("readings.txt")));

    QFile file(dir.filePath(QStringLiteral("readings.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = (captured[2] + "\r\n" + captured[0] + "\r\n" + captured[1] + "\r\n").toLatin1();
    QCOMPARE(file.readAll(), expected);
    QVERIFY2(form.statusMessage().contains(QStringLiteral("已保存")), qPrintable(form.statusMessage()));
    QCOMPARE(list->count(), 3);
    QCOMPARE(form.focusWidget(), list);

    // A save that fails says so and keeps the list: the name is a link into a
    // folder that does not exist, so no file can be made there.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing/gone.txt")), dir.filePath(QStringLiteral("gone.txt"))));
    factorBox->setFocus();
    QVERIFY(saveThroughDialog(form, QStringLiteral("gone.txt")));
    QVERIFY2(form.statusMessage().startsWith(QStringLiteral("保存失败")), qPrintable(form.statusMessage()));
    QVERIFY(!form.statusMessage().contains(QStringLiteral("已保存")));
    QCOMPARE(list->count(), 3);
    QCOMPARE(form.focusWidget(), list);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
