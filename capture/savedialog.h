#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

namespace kolmir {

// The save-file dialog of the window: a modal QFileDialog behind the members
// the window relies on. An empty FileTitle() after ShowSave() means the user
// cancelled.
class SaveDialog : public QObject {
    Q_OBJECT
public:
    explicit SaveDialog(QWidget* parent = nullptr);

    // Pairs of shown text and pattern, each ended by "|": "(*.txt)|*.txt|".
    // Several patterns of one entry are separated by ";".
    void setFilter(const QString& filter);
    QString Filter() const;

    // Returns when the user has closed the dialog.
    void ShowSave();

    // The full path as chosen. A name typed without a suffix gets the one of
    // the chosen filter's first pattern ("readings" under "*.txt" is readings.txt).
    QString FileName() const;
    // The chosen name without its folder; empty when cancelled.
    QString FileTitle() const;

    // The folder the dialog opens in; when empty, the folder of the last chosen
    // file, or the working folder at first.
    void setInitDir(const QString& folder);
    QString InitDir() const;

    // Whether the platform's own dialog may be used; when false the Qt dialog
    // is always shown (its widgets can then be driven by tests).
    void setNativeDialog(bool native);

    // The filter as QFileDialog name filters: "(*.txt)|*.txt|" gives "(*.txt)".
    static QStringList nameFilters(const QString& filter);
    // The suffix a name filter gives a name typed without one: "Text (*.txt *.log)"
    // gives "txt"; none for "*" or "*.*".
    static QString defaultSuffix(const QString& nameFilter);

private:
    QString m_filter;
    QString m_fileName;
    QString m_fileTitle;
    QString m_initDir;
    QString m_folder;
    bool m_native = true;
};

} // namespace kolmir
