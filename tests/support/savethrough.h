#pragma once

// Saving the capture list as a person does: 保存, then the name typed into the
// real (non-native) file dialog's field and Return.

#include <QtTest>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

#include "app/form1.h"

namespace kolmir {

// True once the name was typed; `whileOpen` runs with the dialog up, before
// the name goes in.
inline bool saveThroughDialog(Form1& form, const QString& name, const std::function<void()>& whileOpen = {})
{
    bool typed = false;
    QTimer::singleShot(0, &form, [&] {
        QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        if (whileOpen)
            whileOpen();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
        typed = true;
    });
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("SAVE")), Qt::LeftButton);
    return typed;
}

} // namespace kolmir
