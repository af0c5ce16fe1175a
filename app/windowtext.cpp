/*
 * Turns states, actions and numbers into the Chinese texts of the window, and holds two layout
 * helpers, for unit conversion and font choice. The functions keep no state of their own, and an
 * empty string means there is nothing to say. The longest of them, factorNote(), compares what was
 * typed with the factor really used and picks the first reason that fits.
 */
#include "app/windowtext.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

#include "reading/values.h"

namespace kolmir {

int twipsToPixels(int twips, double dpi)
{
    // At 96 DPI, 15 twips make one pixel: 100 twips give 6.67, which rounds to 7.
    return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

QString pickSongFamily(const QStringList& installed)
{
    static const char* const kPreferred[] = {
        "宋体", "SimSun", "NSimSun", "新宋体",
        "AR PL UMing CN", "AR PL SungtiL GB",
        "Noto Serif CJK SC", "Source Han Serif SC", "Source Han Serif CN",
    };
    // The order of this list decides, not that of the installed fonts; the name comes back in the
    // list's spelling even if the installed one differs in case.
    for (const char* family : kPreferred) {
        QString name = QString::fromUtf8(family);
        if (installed.contains(name, Qt::CaseInsensitive))
            return name;
    }
    return {};
}

// counts.joined is left out of the text. With 12, 0 and 3 on a silent line the result is "无数据  接收
// 12  未校验 0  丢弃 3".
QString frameCountsText(const FrameCounts& counts, LineActivity activity)
{
    QString text = QStringLiteral("接收 %1  未校验 %2  丢弃 %3")
                       .arg(counts.accepted)
                       .arg(counts.unchecked)
                       .arg(counts.discarded);
    switch (activity) {
    case LineActivity::Frames:
        break;
    case LineActivity::Silent:
        text = QStringLiteral("无数据  ") + text;
        break;
    case LineActivity::Damaged:
        text = QStringLiteral("数据损坏  ") + text;
        break;
    }
    return text;
}

QString lineActivityHint(LineActivity activity)
{
    switch (activity) {
    case LineActivity::Frames:
        break;
    case LineActivity::Silent:
        return QStringLiteral("没有收到数据：设备可能已停止发送，请点“连续读数”或“单步读数”");
    case LineActivity::Damaged:
        return QStringLiteral("收到的数据都已损坏：请检查波特率（停止后改选再开始）和线缆");
    }
    return {};
}

QString notSentMessage(const QString& action)
{
    return QStringLiteral("未发送“%1”：还没有开始读数（请先点“开始”）").arg(action);
}

QString sentMessage(const QString& action)
{
    return QStringLiteral("已发送“%1”").arg(action);
}

QString alreadyStartedMessage()
{
    return QStringLiteral("已经在读数");
}

QString restartedMessage(const QString& port)
{
    return QStringLiteral("已重启设备，%1 已重新打开").arg(port);
}

QString lineActionName(LineAction action)
{
    switch (action) {
    case LineAction::ZeroX:
        return QStringLiteral("X 清零");
    case LineAction::ZeroY:
        return QStringLiteral("Y 清零");
    case LineAction::ZeroZ:
        return QStringLiteral("Z 清零");
    case LineAction::ZeroAll:
        return QStringLiteral("三轴清零");
    case LineAction::FindX:
        return QStringLiteral("X 找参考点");
    case LineAction::FindY:
        return QStringLiteral("Y 找参考点");
    case LineAction::FindZ:
        return QStringLiteral("Z 找参考点");
    case LineAction::Continuous:
        return QStringLiteral("连续读数");
    case LineAction::Single:
        return QStringLiteral("单步读数");
    case LineAction::Restart:
        return QStringLiteral("重启");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

QString capturedMessage(int line)
{
    return QStringLiteral("已摘录到第 %1 行").arg(line);
}

QString captureRepeatedMessage()
{
    return QStringLiteral("未摘录：读数与上一次摘录的相同");
}

QString captureWithoutReadingMessage()
{
    return QStringLiteral("未摘录：还没有读数");
}

QString noLineSelectedMessage()
{
    return QStringLiteral("请先在保存区选中一行");
}

QString firstLineMessage()
{
    return QStringLiteral("选中的已是第一行");
}

QString lastLineMessage()
{
    return QStringLiteral("选中的已是最后一行");
}

QString factorNote(const QString& text, bool integerKind)
{
    // The untrimmed text goes to the parser, and its answer is what each note reports as used.
    const double used = resolutionFactor(text.toUtf8().toStdString(), integerKind);
    QString usedText = QStringLiteral("按 %1 计算").arg(QString::number(used, 'g', QLocale::FloatingPointShortest));
    const QString typed = text.trimmed();
    // Tested ahead of the pattern, which would call an empty box "not a number".
    if (typed.isEmpty())
        return QStringLiteral("没有填写：") + usedText;
    // A number as a person writes one: a sign, digits and one point; spaces
    // only around it.
    static const QRegularExpression kNumber(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    if (!kNumber.match(typed).hasMatch())
        return QStringLiteral("不是数字：") + usedText;
    bool finite = false;
    const double value = typed.toDouble(&finite);
    // Digits alone can still overflow a double, as 400 of them do; the note then gives just the
    // factor used.
    if (!finite)
        return usedText;
    if (value == used)
        return {};
    if (value == 0.0)
        return QStringLiteral("0 不能用作分辨率：") + usedText;
    // Both limits are allowed themselves. 40000 is answered here, while 2.5 goes on to the
    // whole-number note below, if the factor used differs from it.
    if (integerKind && (value > 32767.0 || value < -32768.0))
        return QStringLiteral("超出 -32768 到 32767：") + usedText;
    if (integerKind)
        return QStringLiteral("Z 分辨率只取整数：") + usedText;
    return usedText;
}

} // namespace kolmir
