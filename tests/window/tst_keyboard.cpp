// The window from the keyboard: Enter on a focused button, the keys of the
// machine's actions, Delete in the capture list, and focus that can be seen
// however it came.
#include <QtTest>

#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/form1.h"
#include "widgets/historyview.h"

using namespace kolmir;

namespace {

// What the status line says when each action is pressed with the link stopped
// and no reading come.
QString notSent(const char* action)
{
    // The text must equal the status line character for character. notSent("X 清零") gives 未发送“X
    // 清零”：还没有开始读数（请先点“开始”）.
    return QStringLiteral("未发送“%1”：还没有开始读数（请先点“开始”）").arg(QString::fromUtf8(action));
}

const QString kNoReading = QStringLiteral("未摘录：还没有读数");
// The path repeats the first one given to Form1 in init, so the two have to be changed together.
const QString kNoDevice = QStringLiteral("无法打开 COM1 (/nonexistent/com1)：设备不存在（kolmir --list-ports 列出本机的串口）");

} // namespace

class tst_Keyboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void enterHeldDownPressesOnce();
    void keysPressTheirButtonsFromAnywhere_data();
    void keysPressTheirButtonsFromAnywhere();
    void keySavesThroughTheDialog();
    void tooltipsNameTheKeys_data();
    void tooltipsNameTheKeys();
    void deleteKeyDeletesTheSelectedLine();
    void deleteKeyWithNothingSelectedSaysSo();
    void focusIsDrawnHoweverItCame_data();
    void focusIsDrawnHoweverItCame();

private:
    // Gives null for a name that no push button has, and the callers use the result without
    // checking it.
    QPushButton* button(const char* name) const
    {
        return m_form->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QListWidget* list() const { return m_form->findChild<QListWidget*>(QStringLiteral("List1")); }

    Form1* m_form = nullptr;
};

void tst_Keyboard::init()
{
    m_form = new Form1(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    // Keys go to the active window only.
    m_form->activateWindow();
    // Activation is granted by the window system some time after it is asked for. Until then no
    // widget reports hasFocus(), and the tests that wait for focus would time out.
    QVERIFY(QTest::qWaitForWindowActive(m_form));
}

void tst_Keyboard::cleanup()
{
    delete m_form;
    m_form = nullptr;
}

// Each expected message belongs to one action pressed in a fresh window, so it proves that the
// button's own handler ran and not just that some button was clicked.
void tst_Keyboard::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("message");

    QTest::newRow("Return on 三轴清零") << "CLRALL" << int(Qt::Key_Return) << 0 << notSent("三轴清零");
    // The keypad's Enter is a key code of its own and carries the keypad modifier, so handling
    // Key_Return alone would not cover it.
    QTest::newRow("keypad Enter on 三轴清零")
        << "CLRALL" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << notSent("三轴清零");
    QTest::newRow("Space on 三轴清零, as before") << "CLRALL" << int(Qt::Key_Space) << 0 << notSent("三轴清零");
    // The button's caption is just 清零; the status line adds the axis, which tells the three
    // buttons apart.
    QTest::newRow("Return on X 清零") << "CLRX" << int(Qt::Key_Return) << 0 << notSent("X 清零");
    QTest::newRow("Return on Z 找参考点") << "FINDZ" << int(Qt::Key_Return) << 0 << notSent("Z 找参考点");
    QTest::newRow("Return on 连续读数") << "Command1" << int(Qt::Key_Return) << 0 << notSent("连续读数");
    QTest::newRow("keypad Enter on 重启")
        << "COMRST" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << notSent("重启");
    QTest::newRow("Return on 开始") << "START" << int(Qt::Key_Return) << 0 << kNoDevice;
    QTest::newRow("Return on 摘录数据") << "Cmdget" << int(Qt::Key_Return) << 0 << kNoReading;
    QTest::newRow("Return on 删除") << "DEL" << int(Qt::Key_Return) << 0 << QStringLiteral("请先在保存区选中一行");
}

void tst_Keyboard::enterPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, message);

    auto* b = m_form->findChild<QPushButton*>(button);
    // The spy has to exist before the key is sent, since it records only the signals emitted after
    // its creation.
    QSignalSpy clicked(b, &QPushButton::clicked);
    b->setFocus(Qt::TabFocusReason);
    QTest::keyClick(b, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The click may come after the key event has been handled, so the count is awaited rather than
    // read once. The message is compared after that, when the handler has been started.
    QTRY_COMPARE(clicked.count(), 1);
    QCOMPARE(m_form->statusMessage(), message);
}

void tst_Keyboard::enterHeldDownPressesOnce()
{
    QPushButton* cmdget = button("Cmdget");
    QSignalSpy clicked(cmdget, &QPushButton::clicked);
    cmdget->setFocus(Qt::TabFocusReason);
    // A press without a release leaves the key down, as when a finger rests on it.
    QTest::keyPress(cmdget, Qt::Key_Return);
    // The keyboard repeats a key held down; the button is pressed once.
    for (int i = 0; i < 5; ++i) {
        // The last argument marks the event as an automatic repeat, the one thing that sets it
        // apart from a new press. The button has to look at that flag: one press and five repeats
        // must count as one click.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
        QApplication::sendEvent(cmdget, &repeat);
    }
    QTest::keyRelease(cmdget, Qt::Key_Return);
    QTRY_COMPARE(clicked.count(), 1);
    // Another key press would be another click: none came from the repeats.
    QTest::keyClick(cmdget, Qt::Key_Return);
    QTRY_COMPARE(clicked.count(), 2);
}

void tst_Keyboard::keysPressTheirButtonsFromAnywhere_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("message");

    // Six keys from three places make eighteen rows, tagged like "F2 from xunit". F6 expects an
    // empty message because the window is new and its status line has said nothing yet.
    const struct {
        Qt::Key key;
        const char* button;
        QString message;
    } keys[] = {
        {Qt::Key_F2, "Cmdget", kNoReading},
        {Qt::Key_F5, "START", kNoDevice},
        // Stopped already: the line keeps what it said.
        {Qt::Key_F6, "STOP", QString()},
        {Qt::Key_F7, "Command1", notSent("连续读数")},
        {Qt::Key_F8, "READDATA", notSent("单步读数")},
        {Qt::Key_F9, "CLRALL", notSent("三轴清零")},
    };
    // From the places a person types or reads in: a resolution box, the
    // history and the capture list.
    for (const char* focus : {"xunit", "Text4", "List1"})
        for (const auto& k : keys)
            QTest::addRow("%s from %s", qPrintable(QKeySequence(k.key).toString()), focus)
                << int(k.key) << QString::fromLatin1(k.button) << QString::fromLatin1(focus) << k.message;
}

void tst_Keyboard::keysPressTheirButtonsFromAnywhere()
{
    QFETCH(int, key);
    QFETCH(QString, button);
    QFETCH(QString, focus);
    QFETCH(QString, message);

    auto* target = m_form->findChild<QWidget*>(focus);
    target->setFocus(Qt::OtherFocusReason);
    // Without the focus really being there, the test would not show that the key works from this
    // widget.
    QTRY_VERIFY(target->hasFocus());
    const QString boxText = m_form->findChild<QLineEdit*>(QStringLiteral("xunit"))->text();
    QSignalSpy clicked(m_form->findChild<QPushButton*>(button), &QPushButton::clicked);
    // The key is sent to the focused widget and not to the button, so a click can come only from a
    // binding that reaches beyond the button itself.
    QTest::keyClick(target, Qt::Key(key));
    QTRY_COMPARE(clicked.count(), 1);
    QCOMPARE(m_form->statusMessage(), message);
    // The key went to the button, not into the box.
    QCOMPARE(m_form->findChild<QLineEdit*>(QStringLiteral("xunit"))->text(), boxText);
}

void tst_Keyboard::keySavesThroughTheDialog()
{
    // The closer below can find and reject only a dialog that is a Qt widget; a platform dialog
    // would stay open and hold up the test.
    m_form->saveDialog().setNativeDialog(false);
    // Records that the dialog did appear. Otherwise a key that did nothing would look the same as
    // a dialog that was cancelled.
    bool dialogShown = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        // The cast gives null while no modal widget is up, so ticks before the dialog opens do
        // nothing.
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            dialog->reject();
        }
    });
    // Started before the key is sent, because keyClick may not return until the dialog is closed.
    // The timer still fires inside the dialog's own event loop.
    closer.start(10);
    list()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(list(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(dialogShown);
    // Cancelled: the list has the window's focus, as after 保存.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(m_form->focusWidget(), list());
}

void tst_Keyboard::tooltipsNameTheKeys_data()
{
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("Cmdget") << "快捷键 F2";
    QTest::newRow("START") << "快捷键 F5";
    QTest::newRow("STOP") << "快捷键 F6";
    QTest::newRow("Command1") << "快捷键 F7";
    QTest::newRow("READDATA") << "快捷键 F8";
    QTest::newRow("CLRALL") << "快捷键 F9";
    // The Save key is taken from the platform's standard sequence in its native spelling, so the
    // expected text follows the system instead of being fixed like the F keys.
    QTest::newRow("SAVE") << QStringLiteral("快捷键 %1").arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText));
}

void tst_Keyboard::tooltipsNameTheKeys()
{
    QFETCH(QString, tooltip);
    // The row's tag is the button's object name, so a row's tag must not be reworded as a mere
    // description.
    QPushButton* b = button(QTest::currentDataTag());
    QCOMPARE(b->toolTip(), tooltip);
    // The caption stays as it is, without the key.
    QVERIFY(!b->text().contains(u'F') && !b->text().contains(u'&'));
}

void tst_Keyboard::deleteKeyDeletesTheSelectedLine()
{
    QListWidget* l = list();
    l->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    // The middle line is chosen so that one line remains on either side. Deleting "two" moves
    // "three" up to row 1.
    l->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    l->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(l, Qt::Key_Delete);
    QCOMPARE(l->count(), 2);
    QCOMPARE(l->item(1)->text(), QStringLiteral("three"));
    // As 删除 does: the line that moved into its place is selected.
    QCOMPARE(l->selectedItems().size(), 1);
    QCOMPARE(l->selectedItems().first()->text(), QStringLiteral("three"));
    // Now the last line goes and nothing moves into its place, so the selection falls back to the
    // line before it, "one".
    QTest::keyClick(l, Qt::Key_Delete);
    QCOMPARE(l->count(), 1);
    QCOMPARE(l->selectedItems().first()->text(), QStringLiteral("one"));
    // A repeat of a key held down deletes nothing more.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), true);
    // "one" is selected at this point, so a repeat that was obeyed would empty the list.
    QApplication::sendEvent(l, &repeat);
    QCOMPARE(l->count(), 1);
}

void tst_Keyboard::deleteKeyWithNothingSelectedSaysSo()
{
    QListWidget* l = list();
    l->addItem(QStringLiteral("one"));
    // The line is there but not selected, so the key must go by the selection and not by whether
    // the list has lines. The message is the one the 删除 button gives.
    l->clearSelection();
    l->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(l, Qt::Key_Delete);
    QCOMPARE(l->count(), 1);
    QCOMPARE(m_form->statusMessage(), QStringLiteral("请先在保存区选中一行"));
}

// Some styles draw the focus frame only after keyboard use, so the reason for the focus is varied.
// The list is empty because it then has no line that could carry a focus mark, and the list itself
// must show it.
void tst_Keyboard::focusIsDrawnHoweverItCame_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("reason");
    QTest::newRow("button, by the mouse") << "CLRALL" << int(Qt::MouseFocusReason);
    QTest::newRow("button, by the program") << "Cmdget" << int(Qt::OtherFocusReason);
    QTest::newRow("button, by Tab") << "START" << int(Qt::TabFocusReason);
    QTest::newRow("empty list, by the program") << "List1" << int(Qt::OtherFocusReason);
    QTest::newRow("empty list, by the mouse") << "List1" << int(Qt::MouseFocusReason);
    QTest::newRow("empty list, by Tab") << "List1" << int(Qt::TabFocusReason);
}

void tst_Keyboard::focusIsDrawnHoweverItCame()
{
    QFETCH(QString, widget);
    QFETCH(int, reason);

    auto* w = m_form->findChild<QWidget*>(widget);
    auto* elsewhere = m_form->findChild<QWidget*>(QStringLiteral("xunit"));
    // The focus is parked in a box that none of the rows tests, so the first picture surely shows
    // the widget without it.
    elsewhere->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(elsewhere->hasFocus());
    const QImage without = w->grab().toImage();

    w->setFocus(Qt::FocusReason(reason));
    QTRY_VERIFY(w->hasFocus());
    const QImage with = w->grab().toImage();
    QVERIFY2(with != without, "the focus is not drawn");

    // Focus gone, the widget looks as it did.
    elsewhere->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(!w->hasFocus());
    // The pictures are compared pixel by pixel, so anything the focus leaves behind, such as a
    // frame or a marked line, fails here.
    QCOMPARE(w->grab().toImage(), without);
}

QTEST_MAIN(tst_Keyboard)
#include "tst_keyboard.moc"
