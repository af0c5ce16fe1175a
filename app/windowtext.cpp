#include "app/windowtext.h"

#include <cmath>


namespace kolmir {

int twipsToPixels(int twips, double dpi)
{
    return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

QString pickSongFamily(const QStringList& installed)
{
    static const char* const kPreferred[] = {
        "宋体", "SimSun", "NSimSun", "新宋体",
        "AR PL UMing CN", "AR PL SungtiL GB",
        "Noto Serif CJK SC", "Source Han Serif SC", "Source Han Serif CN",
    };
    for (const char* family : kPreferred) {
        const QString name = QString::fromUtf8(family);
        if (installed.contains(name, Qt::CaseInsensitive))
            return name;
    }
    return {};
}

QString frameCountsText(const FrameCounts& counts, bool silent)
{
    QString text = QStringLiteral("接收 %1  未校验 %2  丢弃 %3")
                       .arg(counts.accepted)
                       .arg(counts.unchecked)
                       .arg(counts.discarded);
    if (silent)
        text = QStringLiteral("无数据  ") + text;
    return text;
}

} // namespace kolmir
