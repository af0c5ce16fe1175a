/*
 * Runs a modal save dialog and keeps its answer for the caller to read afterwards. The setters
 * only store values, so they take effect at the next ShowSave(), which turns the stored filter
 * into QFileDialog's form, picks a starting folder and blocks until the dialog closes. An accepted
 * choice fills the path, the title and the remembered folder. The two static functions only
 * convert text and touch none of that state.
 */
#include "capture/savedialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

namespace kolmir {

SaveDialog::SaveDialog(QWidget* parent)
    : QObject(parent)
{
}

void SaveDialog::setFilter(const QString& filter)
{
    m_filter = filter;
}

QString SaveDialog::Filter() const
{
    return m_filter;
}

QString SaveDialog::FileName() const
{
    return m_fileName;
}

QString SaveDialog::FileTitle() const
{
    return m_fileTitle;
}

void SaveDialog::setInitDir(const QString& folder)
{
    m_initDir = folder;
}

QString SaveDialog::InitDir() const
{
    return m_initDir;
}

void SaveDialog::setNativeDialog(bool native)
{
    m_native = native;
}

QStringList SaveDialog::nameFilters(const QString& filter)
{
    // QFileDialog reads the patterns from the last parentheses of each entry,
    // separated by spaces. A shown text that already ends with its patterns in
    // parentheses, like "(*.txt)", is used as it is so the dialog shows exactly it.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // "(*.txt)|*.txt|" splits into three parts, the last one empty; the i + 1 bound stops before
    // that leftover, and before a final shown text that has no pattern.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString shown = parts.at(i).trimmed();
        QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        // SkipEmptyParts ran before the trimming, so a blank piece, as in "*.txt; ", becomes empty
        // only here.
        patterns.removeAll(QString());
        if (patterns.isEmpty())
            continue;
        const QString tail = QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
        if (shown.endsWith(tail))
            filters.append(shown);
        else if (shown.isEmpty())
            filters.append(tail);
        else
            filters.append(shown + QLatin1Char(' ') + tail);
    }
    return filters;
}

QString SaveDialog::defaultSuffix(const QString& nameFilter)
{
    // The patterns are those in the last parentheses, as QFileDialog reads them,
    // or the whole text when it has none.
    QString patterns = nameFilter.trimmed();
    const qsizetype open = patterns.lastIndexOf(QLatin1Char('('));
    // For "Text (*.txt *.log)", 18 characters with the parenthesis at 5, this takes 11 characters
    // from 6: "*.txt *.log".
    if (patterns.endsWith(QLatin1Char(')')) && open >= 0)
        patterns = patterns.mid(open + 1, patterns.size() - open - 2);
    const QStringList list = patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (list.isEmpty() || !list.first().startsWith(QLatin1String("*.")))
        return {};
    QString suffix = list.first().mid(2);
    for (const QChar c : suffix) {
        // A suffix must be literal text without a dot, so "*.tar.gz" gives none, just as "*.*"
        // does.
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('.'))
            return {};
    }
    return suffix;
}

void SaveDialog::ShowSave()
{
    QFileDialog dialog(qobject_cast<QWidget*>(parent()), QStringLiteral("另存为"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, !m_native);
    const QStringList filters = nameFilters(m_filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // filterSelected reports only later choices, so the first filter's suffix is set here. A
        // filter without a suffix clears the one before it.
        dialog.setDefaultSuffix(defaultSuffix(filters.first()));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString& chosen) { dialog.setDefaultSuffix(defaultSuffix(chosen)); });
    }
    if (!m_initDir.isEmpty())
        dialog.setDirectory(m_initDir);
    else if (!m_folder.isEmpty())
        dialog.setDirectory(m_folder);

    // Cleared before the dialog runs, so that cancelling cannot leave the previous choice in
    // place. m_folder is kept, and still serves as the next starting folder when m_initDir is
    // empty.
    m_fileName.clear();
    m_fileTitle.clear();
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen.first());
    m_fileName = chosen.first();
    m_fileTitle = info.fileName();
    m_folder = info.absolutePath();
}

} // namespace kolmir
