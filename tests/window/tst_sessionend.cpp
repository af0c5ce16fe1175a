// The end of the user's session on Windows (log off, shut down, an installer's
// restart) taken as a close of the window, as the messages Windows sends to a
// program's windows come: first the question whether the session may end,
// then whether it does.
#include <QtTest>

#include <QDialog>
#include <QWidget>

#include <windows.h>

#include "app/systemend.h"

using namespace kolmir;

namespace {

class Window : public QWidget
{
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closes;
        QWidget::closeEvent(event);
    }
};

LRESULT send(QWidget& window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(reinterpret_cast<HWND>(window.winId()), message, wParam, lParam);
}

} // namespace

class tst_SessionEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sessionEndClosesTheWindowOnce_data();
    void sessionEndClosesTheWindowOnce();
    void sessionEndCancelsAnOpenDialogFirst();
};

void tst_SessionEnd::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        QSKIP("needs the windows platform, whose windows get the system's messages");
}

void tst_SessionEnd::sessionEndClosesTheWindowOnce_data()
{
    QTest::addColumn<LPARAM>("why");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<int>("endMessages");
    QTest::addColumn<int>("closes");
    QTest::newRow("log off") << LPARAM(ENDSESSION_LOGOFF) << true << 1 << 1;
    QTest::newRow("shut down") << LPARAM(0) << true << 1 << 1;
    QTest::newRow("an installer closes the program") << LPARAM(ENDSESSION_CLOSEAPP) << true << 1 << 1;
    QTest::newRow("the end comes to every window") << LPARAM(ENDSESSION_LOGOFF) << true << 3 << 1;
    QTest::newRow("another program called the end off") << LPARAM(ENDSESSION_LOGOFF) << false << 1 << 0;
}

void tst_SessionEnd::sessionEndClosesTheWindowOnce()
{
    QFETCH(LPARAM, why);
    QFETCH(bool, ends);
    QFETCH(int, endMessages);
    QFETCH(int, closes);

    Window window;
    window.resize(200, 100);
    SystemEnd end(window);
    QVERIFY(end.watching());
    QSignalSpy requests(&end, &SystemEnd::endRequested);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The question alone changes nothing, and is answered yes: the close is never refused.
    QCOMPARE(send(window, WM_QUERYENDSESSION, 0, why), LRESULT(TRUE));
    QVERIFY(window.isVisible());
    QCOMPARE(window.closes, 0);

    // The close runs before the answer: the system may end the process right after it.
    for (int i = 0; i < endMessages; ++i)
        send(window, WM_ENDSESSION, ends ? TRUE : FALSE, why);
    QCOMPARE(window.closes, closes);
    QCOMPARE(window.isVisible(), closes == 0);
    QCOMPARE(requests.count(), closes);
    if (closes > 0)
        QCOMPARE(requests.first().first().toInt(), SystemEnd::kSessionEnd);
}

void tst_SessionEnd::sessionEndCancelsAnOpenDialogFirst()
{
    Window window;
    window.resize(200, 100);
    SystemEnd end(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QDialog dialog(&window);
    bool dialogWasOpen = false;
    int closesWhileOpen = -1;
    QTimer::singleShot(0, &window, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
        dialogWasOpen = true;
        send(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        send(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        closesWhileOpen = window.closes;
    });
    const int result = dialog.exec();
    QVERIFY(dialogWasOpen);
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(closesWhileOpen, 1);
    QVERIFY(!window.isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(tst_SessionEnd)
#include "tst_sessionend.moc"
