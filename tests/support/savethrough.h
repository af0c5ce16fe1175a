#pragma once

// Saving the capture list as a person does: 保存, then the name typed into the
// real (non-native) file dialog's field and Return. Every wait is bounded: a
// dialog that does not come, or that is still open a while after Return (a
// question nobody answers, a name it refused), fails the save and is closed
// here, so a test never hangs on a dialog.

#include <QtTest>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

#include "app/form1.h"

namespace kolmir {

// How long a dialog is waited for, and how long it may stay open after Return.
inline constexpr int kDialogWaitMs = 10000;

// True once the name was typed and the dialog closed on its own; `whileOpen`
// runs with the dialog up, before the name goes in.
inline bool saveThroughDialog(Form1& form, const QString& name, const std::function<void()>& whileOpen = {})
{
    bool typed = false;
    bool leftOpen = false;
    // Owns the timers below: when this function returns, none of them can run later.
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())),
                                 kDialogWaitMs);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (edit == nullptr) {
            dialog->reject();
            QFAIL("the save dialog has no file name field");
        }
        if (whileOpen)
            whileOpen();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
        typed = true;
        QTimer::singleShot(kDialogWaitMs, &context, [&] {
            while (QWidget* modal = QApplication::activeModalWidget()) {
                leftOpen = true;
                if (!modal->close())
                    break;
            }
        });
    });
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("SAVE")), Qt::LeftButton);
    if (leftOpen)
        qWarning("the save dialog was still open %d ms after Return; closed by the test", kDialogWaitMs);
    return typed && !leftOpen;
}

} // namespace kolmir
