// The status line of the real window: an answer to every action, what a
// silent or damaged link needs, the counts after joining a running stream, and
// long messages shown without a cut that has no "…".
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/form1.h"
#include "app/statusline.h"
#include "tests/support/frames.h"
#include "tests/support/pty.h"
#include "tests/support/simprocess.h"

using namespace kolmir;
using kolmir::test::frame;

namespace {

// The action arrives as UTF-8 bytes, since the rows spell it in plain string literals, and is
// decoded here. notSent("重启") gives the sentence with “重启” between the quotation marks.
QString notSent(const char* action)
{
    return QStringLiteral("未发送“%1”：还没有开始读数（请先点“开始”）").arg(QString::fromUtf8(action));
}

// Both hints are compared with the window's message as whole strings, so a change of wording or
// punctuation in the program has to be made here too.
const QString kSilent = QStringLiteral("没有收到数据：设备可能已停止发送，请点“连续读数”或“单步读数”");
const QString kDamaged = QStringLiteral("收到的数据都已损坏：请检查波特率（停止后改选再开始）和线缆");
// Long enough for the hint to come under a loaded machine's timers.
constexpr int kHintWaitMs = 15000;

// A device path of 250 characters.
QString longPath()
{
    // The filler takes what head and tail leave: 250 - 13 - 6 = 231 times "d". The run of one
    // letter lets a test see where the path was cut, while head and tail stay recognisable.
    const QString head = QStringLiteral("/nonexistent/");
    const QString tail = QStringLiteral("/port7");
    return head + QString(250 - head.size() - tail.size(), u'd') + tail;
}

// arg() replaces every %1 in the string, so the path comes three times: once after the port's name
// and once in each of the two commands. A 250-character path therefore adds 750 characters to the
// message.
QString permissionMessage(const QString& path)
{
    return QStringLiteral("无法打开 COM1 (%1)：没有权限（只有设备的所有者 root 能使用它，权限 600，加入用户组也没有用；"
                          "管理员可以把它交给 dialout 组：sudo chgrp dialout %1; sudo chmod 660 %1）")
        .arg(path);
}

QLabel* messageLabel(Form1& form)
{
    return form.findChild<QLabel*>(QStringLiteral("statusMessage"));
}

// Every line of the label is drawn whole: a stock label given one line needs
// no more width than the label has.
void verifyEveryLineFits(QLabel* label)
{
    // The QVERIFY2 checks below leave only this helper when they fail. A caller has to ask
    // QTest::currentTestFailed() afterwards and return by itself, or it goes on with a label
    // already found wrong.
    const int room = label->contentsRect().width();
    const QStringList lines = label->text().split(u'\n');
    QVERIFY2(lines.size() <= StatusLine::kLines, qPrintable(label->text()));
    for (const QString& line : lines) {
        QLabel stock(line);
        // The width depends on the font, so the stock label must measure with the font the real
        // one draws with.
        stock.setFont(label->font());
        QVERIFY2(stock.sizeHint().width() <= room,
                 qPrintable(QStringLiteral("%1 > %2: %3").arg(stock.sizeHint().width()).arg(room).arg(line)));
    }
}

// Works on a copy of the text, so the label keeps its breaks. The breaks are removed with nothing
// put in their place; comparing the result with the message holds only as long as a break is added
// between characters and replaces none.
QString shownWithoutBreaks(QLabel* label)
{
    return label->text().remove(u'\n');
}

} // namespace

// QtTest runs init() before and cleanup() after every test function, and for a data-driven one
// around each row, so no message, count or list entry passes from one row to the next. Tests that
// need another device build a second Form1 beside m_form.
class tst_StatusLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void actionsWhileStoppedSayNothingWasSent_data();
    void actionsWhileStoppedSayNothingWasSent();
    void startWhileRunningSaysSo();
    void commandsWhileRunningSayTheyWereSent_data();
    void commandsWhileRunningSayTheyWereSent();
    void restartSaysTheDeviceWasRestarted();
    void captureSaysWhatBecameOfTheReading();
    void listButtonsSayWhyNothingMoved();
    void factorBoxSaysWhatIsUsedInstead_data();
    void factorBoxSaysWhatIsUsedInstead();
    void silentLinkSaysWhatToTry();
    void damagedFramesAreNotTakenForSilence();
    void startMidFrameDiscardsNothing();
    void startsOnTheSimulatorDiscardNothing();
    void longDevicePathGivesWayToTheReason();
    void messageTooLongEndsWithEllipsisAndShowsWholeOnDemand_data();
    void messageTooLongEndsWithEllipsisAndShowsWholeOnDemand();

private:
    // The names are the object names set in the form, and a name that matches no push button gives
    // null. The callers click the result at once, so a button renamed in the form must be renamed
    // here as well.
    QPushButton* button(const char* name) const
    {
        return m_form->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    void startOnPty();

    Pty m_pty;
    Form1* m_form = nullptr;
};

void tst_StatusLine::init()
{
    // The terminal has to be open before the form is made, because the form is given the path of
    // its slave side. The second port's path names nothing, so only COM1 can be opened.
    QVERIFY(m_pty.open());
    m_form = new Form1(m_pty.slavePath(), QStringLiteral("/nonexistent/com2"));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
}

void tst_StatusLine::cleanup()
{
    // The window goes before the master side closes, so it never sees its device hang up during
    // the teardown.
    delete m_form;
    m_form = nullptr;
    m_pty.closeMaster();
}

// Leaves the window running with a known message, which the tests then expect to be replaced or to
// come back. A failure in here returns only from this helper, not from the test that called it.
void tst_StatusLine::startOnPty()
{
    button("START")->click();
    QVERIFY2(m_form->running(), qPrintable(m_form->statusMessage()));
    QCOMPARE(m_form->statusMessage(), QStringLiteral("已打开 COM1 (%1)，28800,e,8,1").arg(m_pty.slavePath()));
}

// The row's name is also the object name of the button to click, so it can't be reworded into a
// description.
void tst_StatusLine::actionsWhileStoppedSayNothingWasSent_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("CLRX") << notSent("X 清零");
    QTest::newRow("CLRY") << notSent("Y 清零");
    QTest::newRow("CLRZ") << notSent("Z 清零");
    QTest::newRow("CLRALL") << notSent("三轴清零");
    QTest::newRow("FINDX") << notSent("X 找参考点");
    QTest::newRow("FINDY") << notSent("Y 找参考点");
    QTest::newRow("FINDZ") << notSent("Z 找参考点");
    QTest::newRow("Command1") << notSent("连续读数");
    QTest::newRow("READDATA") << notSent("单步读数");
    QTest::newRow("COMRST") << notSent("重启");
}

void tst_StatusLine::actionsWhileStoppedSayNothingWasSent()
{
    QFETCH(QString, message);
    button(QTest::currentDataTag())->click();
    QCOMPARE(m_form->statusMessage(), message);
    QVERIFY(!m_form->running());
    // Nothing went to the device: the port was never opened.
    QCOMPARE(m_pty.readAvailable(100), QByteArray());
}

// Nothing is read from the terminal between the two clicks, so the empty read at the end covers
// both: neither the first START nor the second sends a byte.
void tst_StatusLine::startWhileRunningSaysSo()
{
    startOnPty();
    button("START")->click();
    QCOMPARE(m_form->statusMessage(), QStringLiteral("已经在读数"));
    QCOMPARE(m_pty.readAvailable(100), QByteArray());
}

// As in the rows for the stopped window, the name of the row picks the button. Each command is one
// character sent twice, "##" for CLRALL for instance, so two bytes are expected.
void tst_StatusLine::commandsWhileRunningSayTheyWereSent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("CLRX") << QByteArray("\x1f\x1f") << QStringLiteral("已发送“X 清零”");
    QTest::newRow("CLRALL") << QByteArray("##") << QStringLiteral("已发送“三轴清零”");
    QTest::newRow("FINDY") << QByteArray("%%") << QStringLiteral("已发送“Y 找参考点”");
    QTest::newRow("Command1") << QByteArray("))") << QStringLiteral("已发送“连续读数”");
    QTest::newRow("READDATA") << QByteArray(",,") << QStringLiteral("已发送“单步读数”");
}

void tst_StatusLine::commandsWhileRunningSayTheyWereSent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    startOnPty();
    button(QTest::currentDataTag())->click();
    QCOMPARE(m_pty.readCount(bytes.size(), 2000), bytes);
    QCOMPARE(m_form->statusMessage(), message);
}

void tst_StatusLine::restartSaysTheDeviceWasRestarted()
{
    startOnPty();
    button("COMRST")->click();
    QCOMPARE(m_pty.readCount(2, 2000), QByteArray("\x1e\x1e"));
    // A restart must leave the window reading. The message names the port again because it reports
    // the reopening, not just the bytes that were sent.
    QVERIFY(m_form->running());
    QCOMPARE(m_form->statusMessage(), QStringLiteral("已重启设备，COM1 (%1) 已重新打开").arg(m_pty.slavePath()));
}

void tst_StatusLine::captureSaysWhatBecameOfTheReading()
{
    auto* list = m_form->findChild<QListWidget*>(QStringLiteral("List1"));
    // Clicked before any frame has come, so there is no reading to take and the list must stay as
    // it is.
    button("Cmdget")->click();
    QCOMPARE(m_form->statusMessage(), QStringLiteral("未摘录：还没有读数"));
    startOnPty();
    QVERIFY(m_pty.write(frame("1.000", "2.000", "3.000")));
    // The frame reaches the window through the event loop, so the capture has to wait until it is
    // counted. A click right after the write could still find no reading.
    QTRY_COMPARE(m_form->frameCounts().accepted, 1);
    button("Cmdget")->click();
    QCOMPARE(list->count(), 1);
    QCOMPARE(m_form->statusMessage(), QStringLiteral("已摘录到第 1 行"));
    // The same reading again is skipped, and says so.
    button("Cmdget")->click();
    QCOMPARE(list->count(), 1);
    QCOMPARE(m_form->statusMessage(), QStringLiteral("未摘录：读数与上一次摘录的相同"));
    // Only X differs, 1.500 after 1.000. One changed axis is enough for the reading to count as
    // new.
    QVERIFY(m_pty.write(frame("1.500", "2.000", "3.000")));
    QTRY_COMPARE(m_form->frameCounts().accepted, 2);
    button("Cmdget")->click();
    QCOMPARE(list->count(), 2);
    QCOMPARE(m_form->statusMessage(), QStringLiteral("已摘录到第 2 行"));
}

void tst_StatusLine::listButtonsSayWhyNothingMoved()
{
    auto* list = m_form->findChild<QListWidget*>(QStringLiteral("List1"));
    list->addItems({QStringLiteral("one"), QStringLiteral("two")});
    for (const char* name : {"MOVEUP", "MOVEDOWN", "DEL"}) {
        // All three buttons answer with the same sentence. The click on CLRX puts its own "not
        // sent" message in between; without it, the answer to the button before would still stand
        // and a silent button would pass.
        m_form->findChild<QPushButton*>(QStringLiteral("CLRX"))->click();
        button(name)->click();
        QCOMPARE(m_form->statusMessage(), QStringLiteral("请先在保存区选中一行"));
    }
    // The list has two rows, so row 0 has nowhere to go up and row 1 nowhere to go down. The order
    // is checked at the end, since a refused move must leave it alone.
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    button("MOVEUP")->click();
    QCOMPARE(m_form->statusMessage(), QStringLiteral("选中的已是第一行"));
    list->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    button("MOVEDOWN")->click();
    QCOMPARE(m_form->statusMessage(), QStringLiteral("选中的已是最后一行"));
    QCOMPARE(list->item(0)->text(), QStringLiteral("one"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("two"));
}

void tst_StatusLine::factorBoxSaysWhatIsUsedInstead_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("note");   // empty: the box holds the factor used

    // The notes name the value used in place of the text. " 1 0" loses its spaces and counts as
    // 10, "2mm" counts as the 2 it begins with, and "abc" or an empty box as 1. Y takes 0.5 as it
    // is, but Z takes whole numbers only: 2.5 becomes 2, 0.4 becomes 0 and so 1, and 40000 is held
    // at 32767.
    QTest::newRow("X 5") << "xunit" << "5" << "";
    QTest::newRow("Y 0.5") << "yunit" << "0.5" << "";
    QTest::newRow("Z -3") << "zunit" << "-3" << "";
    QTest::newRow("X spaces around a number") << "xunit" << " 2 " << "";
    QTest::newRow("X letters") << "xunit" << "abc" << "不是数字：按 1 计算";
    QTest::newRow("Y with a unit") << "yunit" << "2mm" << "不是数字：按 2 计算";
    QTest::newRow("X space inside") << "xunit" << " 1 0" << "不是数字：按 10 计算";
    QTest::newRow("Y empty") << "yunit" << "" << "没有填写：按 1 计算";
    QTest::newRow("X zero") << "xunit" << "0.0" << "0 不能用作分辨率：按 1 计算";
    QTest::newRow("Z half") << "zunit" << "2.5" << "Z 分辨率只取整数：按 2 计算";
    QTest::newRow("Z rounding to zero") << "zunit" << "0.4" << "Z 分辨率只取整数：按 1 计算";
    QTest::newRow("Z beyond 16 bits") << "zunit" << "40000" << "超出 -32768 到 32767：按 32767 计算";
}

void tst_StatusLine::factorBoxSaysWhatIsUsedInstead()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, note);

    auto* edit = m_form->findChild<QLineEdit*>(box);
    // Taken before the text is set, so that a mark which appears and pushes the box about is
    // noticed.
    const QRect place = edit->geometry();
    // setText() emits textChanged but not textEdited or editingFinished. The note must follow
    // every change of the text, not only typing, for the checks right below to hold.
    edit->setText(text);
    QCOMPARE(edit->toolTip(), note);
    QCOMPARE(edit->accessibleDescription(), note);
    // The mark inside the box: shown with a note, and naming it too.
    const QList<QAction*> marks = edit->actions();
    // The one mark is there with or without a note and is only shown or hidden. That is why the
    // same pointer can be asked again after the text is corrected.
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks.first()->isVisible(), !note.isEmpty());
    QCOMPARE(marks.first()->toolTip(), note);
    // The box stays where the layout puts it.
    QCOMPARE(edit->geometry(), place);
    // A box set right again loses its note.
    edit->setText(QStringLiteral("5"));
    QVERIFY(edit->toolTip().isEmpty());
    QVERIFY(!marks.first()->isVisible());
}

void tst_StatusLine::silentLinkSaysWhatToTry()
{
    startOnPty();
    // Kept for the end of the test: the hint only covers this message, and it must return once
    // frames arrive again.
    const QString opened = m_form->statusMessage();
    QVERIFY(m_pty.write(frame("1.000", "2.000", "3.000")));
    QTRY_COMPARE(m_form->frameCounts().accepted, 1);
    // The device says nothing more: stopped, as 停止 leaves it.
    QTRY_COMPARE_WITH_TIMEOUT(m_form->statusMessage(), kSilent, kHintWaitMs);
    QVERIFY2(m_form->statusCounts().startsWith(QStringLiteral("无数据  ")), qPrintable(m_form->statusCounts()));
    // Frames again: the hint goes, and what was said before it stands again.
    QVERIFY(m_pty.write(frame("1.000", "2.000", "4.000")));
    QTRY_COMPARE_WITH_TIMEOUT(m_form->statusMessage(), opened, kHintWaitMs);
    // Compared whole, not by its ending, so that a "无数据" left in front of the counts fails.
    QTRY_COMPARE_WITH_TIMEOUT(m_form->statusCounts(), QStringLiteral("接收 2  未校验 0  丢弃 0"), kHintWaitMs);
}

void tst_StatusLine::damagedFramesAreNotTakenForSilence()
{
    startOnPty();
    // A frame with a parity error in it, as the driver hands it on.
    QByteArray damaged = frame("1.000", "2.000", "3.000");
    damaged[5] = '\0';
    QDeadlineTimer deadline(kHintWaitMs);
    // A damaged frame goes out about every 50 ms, so the line is never silent, and at no step may
    // the window say it is. The loop ends with the right hint or at the deadline; the comparison
    // after it tells which.
    while (m_form->statusMessage() != kDamaged && !deadline.hasExpired()) {
        QVERIFY(m_pty.write(damaged));
        QTest::qWait(50);
        QVERIFY2(!m_form->statusCounts().startsWith(QStringLiteral("无数据")), qPrintable(m_form->statusCounts()));
        QVERIFY(m_form->statusMessage() != kSilent);
    }
    QCOMPARE(m_form->statusMessage(), kDamaged);
    // The text is checked only up to the number of discards, which depends on how many frames were
    // sent before the hint came. The check after this one asks only that it is above zero.
    QVERIFY2(m_form->statusCounts().startsWith(QStringLiteral("数据损坏  接收 0  未校验 0  丢弃 ")),
             qPrintable(m_form->statusCounts()));
    QVERIFY(m_form->frameCounts().discarded > 0);
}

void tst_StatusLine::startMidFrameDiscardsNothing()
{
    startOnPty();
    // The window opened the line while the device was halfway through a frame.
    const QByteArray whole = frame("9.000", "9.000", "9.000");
    // mid(23) drops the first 23 bytes, so the stream opens with the tail of a frame, followed by
    // three whole ones. The tail must count as joined 1, not as a discard, and the three as
    // accepted.
    QVERIFY(m_pty.write(whole.mid(23) + frame("1.000", "2.000", "3.000") + frame("1.000", "2.000", "4.000")
                        + frame("1.000", "2.000", "5.000")));
    QTRY_COMPARE(m_form->frameCounts().accepted, 3);
    QCOMPARE(m_form->frameCounts().discarded, 0);
    QCOMPARE(m_form->frameCounts().joined, 1);
    QTRY_VERIFY2(m_form->statusCounts().endsWith(QStringLiteral("接收 3  未校验 0  丢弃 0")),
                 qPrintable(m_form->statusCounts()));
}

void tst_StatusLine::startsOnTheSimulatorDiscardNothing()
{
    // Each stream the device starts begins partway through a frame.
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--join-mid-frame")}));
    // Declared after the simulator, so it is destroyed first and the window never outlives the
    // device it reads from.
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* start = form.findChild<QPushButton*>(QStringLiteral("START"));
    auto* stop = form.findChild<QPushButton*>(QStringLiteral("STOP"));
    auto* continuous = form.findChild<QPushButton*>(QStringLiteral("Command1"));
    for (int round = 0; round < 3; ++round) {
        start->click();
        QVERIFY2(form.running(), qPrintable(form.statusMessage()));
        // The first start meets the stream the device sends from power-on;
        // after a stop the device is silent until it is told to send again.
        if (round > 0)
            continuous->click();
        // Ten frames, not one, so that a reader which falls out of step after joining has time to
        // show a discard.
        QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 10, 10000);
        // Joining the stream is not damage.
        QCOMPARE(form.frameCounts().discarded, 0);
        // From the second round on, the stream starts on command and always partway through a
        // frame, so exactly one join is due. In the first round the window may happen to open the
        // line between two frames, and then there is none. Two later rounds that each give 1 also
        // show that the counts begin anew with every START.
        if (round > 0)
            QCOMPARE(form.frameCounts().joined, 1);
        else
            QVERIFY(form.frameCounts().joined <= 1);
        QVERIFY2(form.statusCounts().endsWith(QStringLiteral("  丢弃 0")), qPrintable(form.statusCounts()));
        stop->click();
        QVERIFY(!form.running());
    }
}

void tst_StatusLine::longDevicePathGivesWayToTheReason()
{
    const QString path = longPath();
    // The expected texts below rest on the helper's arithmetic, so its length is checked first.
    QCOMPARE(path.size(), 250);
    Form1 form(path, QStringLiteral("/nonexistent/com2"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.findChild<QPushButton*>(QStringLiteral("START"))->click();
    QVERIFY(!form.running());
    const QString message = form.statusMessage();
    // The message itself keeps the whole path; only what the label draws is shortened.
    QVERIFY2(message.startsWith(QStringLiteral("无法打开 COM1 (%1)：").arg(path)), qPrintable(message));

    QLabel* label = messageLabel(form);
    verifyEveryLineFits(label);
    if (QTest::currentTestFailed())
        return;
    const QString shown = shownWithoutBreaks(label);
    // The reason whole; of the path its start and its end, with "…" between.
    const QString reason = message.mid(message.indexOf(QStringLiteral("：")));
    // The reason runs from the first full-width colon, which follows the bracket after the path,
    // since the path has none. It has to survive whole, so all the shortening must come out of the
    // path.
    QVERIFY2(shown.endsWith(reason), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("无法打开 COM1 (/nonexistent/d")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("…")), qPrintable(shown));
    // The last folder's final letter and the file name must remain, for the name at the end is
    // what tells one device from another.
    QVERIFY2(shown.contains(QStringLiteral("d/port7)：")), qPrintable(shown));
    // Whole in the tooltip and for an assistive tool.
    QVERIFY(label->toolTip().contains(path));
    QCOMPARE(label->accessibleName(), message);
}

void tst_StatusLine::messageTooLongEndsWithEllipsisAndShowsWholeOnDemand_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("path");
    // With the short path, the message is too long by its own wording. With the long one, the path
    // adds to it in three places, so cuts may come in the middle as well as at the end.
    QTest::newRow("permission") << permissionMessage(QStringLiteral("/dev/ttyS0")) << QStringLiteral("/dev/ttyS0");
    QTest::newRow("permission, 250-character path") << permissionMessage(longPath()) << longPath();
}

void tst_StatusLine::messageTooLongEndsWithEllipsisAndShowsWholeOnDemand()
{
    QFETCH(QString, message);
    QFETCH(QString, path);

    auto* status = m_form->findChild<StatusLine*>(QStringLiteral("statusLine"));
    // Set directly on the status line, so the test needs no device with such an owner and
    // permissions. The path is handed over beside the message that contains it.
    status->setMessage(message, {path});
    QLabel* label = messageLabel(*m_form);
    verifyEveryLineFits(label);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!status->messageWhole());
    // Cut only where "…" says so: the shown text is the message with a "…"
    // in each place something of it was left out.
    const QString shown = shownWithoutBreaks(label);
    QVERIFY2(shown.endsWith(QStringLiteral("…")), qPrintable(shown));
    // Each kept part must be found in the message after the end of the one before. If "abcdefgh"
    // is shown as "abc…fg…", "abc" is found at 0 and at becomes 3, then "fg" is found at 5 and at
    // becomes 7. A part that isn't there gives -1, which is below at and fails. The empty part
    // after the last "…" is skipped.
    const QStringList kept = shown.split(QStringLiteral("…"), Qt::SkipEmptyParts);
    qsizetype at = 0;
    for (const QString& part : kept) {
        const qsizetype found = message.indexOf(part, at);
        QVERIFY2(found >= at, qPrintable(part));
        at = found + part.size();
    }
    // The search above would accept a first part from anywhere in the message, so the beginning is
    // checked by itself.
    QVERIFY(shown.startsWith(QStringLiteral("无法打开 COM1 (")));

    // The rest on demand: the tooltip, and a click that shows it whole.
    QVERIFY(label->toolTip().contains(message.toHtmlEscaped()));
    // The accessible name carries the plain message, while the tooltip holds it escaped for HTML.
    QCOMPARE(label->accessibleName(), message);
    QTest::mouseClick(label, Qt::LeftButton);
    // The cast gives null both when no popup exists and when it is not a label, so the check after
    // it covers both.
    auto* whole = qobject_cast<QLabel*>(status->wholeMessagePopup());
    QVERIFY(whole);
    QTRY_VERIFY(whole->isVisible());
    QCOMPARE(whole->text(), message);
    // The message contains commands to type, so the user must be able to select and copy them.
    QVERIFY(whole->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTest::keyClick(whole, Qt::Key_Escape);
    QTRY_VERIFY(!whole->isVisible());
}

// Makes the application object and runs the slots. The include after it is needed because a class
// with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(tst_StatusLine)
#include "tst_statusline.moc"
