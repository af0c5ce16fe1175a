// The Windows program file carries its icon, as Explorer and the taskbar
// show it, and its version, as the file's properties show it.
#include <QtTest>

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <windows.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The resource data of a module, or none.
QByteArray resource(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    // Any step that fails gives an empty array, so callers see a missing resource as size 0.
    HRSRC found = ::FindResourceW(module, name, type);
    if (found == nullptr)
        return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr)
        return {};
    // The bytes are copied out of the module's mapping, so the result stays valid after the module
    // is freed.
    return QByteArray(static_cast<const char*>(data), qsizetype(::SizeofResource(module, found)));
}

struct ModuleFree {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};

#pragma pack(push, 2)
struct GroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
// Packing to 2 bytes keeps this at 14 bytes, as in the resource; default alignment would pad it to
// 16 and shift each entry after the first.
struct GroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

QString program()
{
    return QFileInfo(qEnvironmentVariable("KOLMIR_APP")).absoluteFilePath();
}

} // namespace

// The icon tests read through the module that initTestCase opens once; the version test opens the
// program file by its path instead.
class tst_WinResource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void iconHoldsEveryPictureOfTheIcon();
    void iconIsTheWindowsIcon();
    void versionIsTheProjectsVersion_data();
    void versionIsTheProjectsVersion();

private:
    // Held until the test object goes, when ModuleFree releases it.
    std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree> m_module;
};

void tst_WinResource::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    // Mapped as data and resources only: none of the program's code runs in the test.
    m_module.reset(::LoadLibraryExW(reinterpret_cast<LPCWSTR>(program().utf16()), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    QVERIFY2(m_module, qPrintable(program()));
}

void tst_WinResource::iconHoldsEveryPictureOfTheIcon()
{
    // The group Qt takes a window class's icon from, and Explorer the file's.
    const QByteArray group = resource(m_module.get(), L"IDI_ICON1", MAKEINTRESOURCEW(14));
    QVERIFY(group.size() >= qsizetype(sizeof(GroupHeader)));
    GroupHeader header;
    // Copied rather than cast, since the byte array promises no alignment for these structures.
    std::memcpy(&header, group.constData(), sizeof header);
    // Type 1 marks a group of icons; cursors have 2.
    QCOMPARE(header.type, WORD(1));
    // The order counts: entry i of the group is compared with sizes[i].
    const QList<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256};
    QCOMPARE(int(header.count), sizes.size());
    // An exact match keeps the loop below inside the data: eight pictures give 6 + 8 * 14 = 118
    // bytes.
    QCOMPARE(group.size(), qsizetype(sizeof(GroupHeader) + header.count * sizeof(GroupEntry)));

    const QString source = QFINDTESTDATA("../../data/icons");
    QVERIFY(!source.isEmpty());
    for (int i = 0; i < header.count; ++i) {
        GroupEntry entry;
        std::memcpy(&entry, group.constData() + sizeof(GroupHeader) + i * sizeof(GroupEntry), sizeof entry);
        const int size = sizes[i];
        // A byte cannot hold 256, so the format writes it as 0: 256 % 256 is 0, while 128 stays
        // 128.
        QCOMPARE(int(entry.width), size % 256);
        QCOMPARE(int(entry.height), size % 256);
        QCOMPARE(int(entry.bits), 32);
        // Each picture is the PNG kept with the source, byte for byte.
        QFile png(u"%1/%2/kolmir.png"_s.arg(source).arg(size));
        QVERIFY(png.open(QIODevice::ReadOnly));
        // The group holds only the description; the picture is a separate resource of type 3
        // (RT_ICON), found by the entry's id.
        const QByteArray picture = resource(m_module.get(), MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3));
        QCOMPARE(qsizetype(entry.bytes), picture.size());
        QVERIFY2(picture == png.readAll(), qPrintable(QString::number(size)));
    }
}

void tst_WinResource::iconIsTheWindowsIcon()
{
    // The system makes an icon of the 32-pixel picture that shows the PNG's pixels.
    const auto icon = static_cast<HICON>(::LoadImageW(m_module.get(), L"IDI_ICON1", IMAGE_ICON, 32, 32, 0));
    QVERIFY(icon != nullptr);
    // fromHICON copies the pixels, so the icon can be destroyed straight after.
    const QImage shown = QImage::fromHICON(icon).convertToFormat(QImage::Format_ARGB32);
    ::DestroyIcon(icon);
    const QImage expected = QImage(QFINDTESTDATA("../../data/icons/32/kolmir.png")).convertToFormat(QImage::Format_ARGB32);
    // A failed conversion gives a null image of size 0x0 and ends the test here, before its pixels
    // are read.
    QCOMPARE(shown.size(), QSize(32, 32));
    QVERIFY(!expected.isNull());
    // Opaque pixels exactly; partly transparent ones as the system blends them, within a step.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb a = shown.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            QVERIFY2(qAbs(qAlpha(a) - qAlpha(b)) <= 1, qPrintable(u"alpha at %1,%2"_s.arg(x).arg(y)));
            // QRgb includes alpha, so an opaque pixel shown with alpha 254 passes the check above
            // but fails here.
            if (qAlpha(b) == 255)
                QCOMPARE(a, b);
        }
    }
}

void tst_WinResource::versionIsTheProjectsVersion_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::newRow("product name") << "ProductName" << "KOLMIR";
    QTest::newRow("description, shown by the task manager") << "FileDescription" << "KOLMIR";
    QTest::newRow("product version") << "ProductVersion" << KOLMIR_VERSION;
    QTest::newRow("file version") << "FileVersion" << KOLMIR_VERSION;
    QTest::newRow("file name") << "OriginalFilename" << "kolmir.exe";
}

// Runs once per row; the numeric version is checked again each time, beside that row's text.
void tst_WinResource::versionIsTheProjectsVersion()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    const auto path = reinterpret_cast<LPCWSTR>(program().utf16());
    DWORD ignored = 0;
    // Size 0 means that the version information could not be read, or that there is none.
    const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
    QVERIFY(size > 0);
    // VerQueryValueW returns pointers into this buffer, so it must outlive both lookups and stay
    // unchanged.
    QByteArray info(qsizetype(size), '\0');
    QVERIFY(::GetFileVersionInfoW(path, 0, size, info.data()));

    void* fixed = nullptr;
    UINT fixedSize = 0;
    // The root block holds the version as numbers, stored apart from the texts, so the two could
    // disagree.
    QVERIFY(::VerQueryValueW(info.constData(), L"\\", &fixed, &fixedSize) && fixedSize >= sizeof(VS_FIXEDFILEINFO));
    const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    // Each DWORD packs two parts: MS 0x00010002 and LS 0x00030000 give "1.2.3". The low word of
    // LS, the fourth part, is not compared.
    const QString numbered = u"%1.%2.%3"_s.arg(HIWORD(numbers->dwProductVersionMS))
                                 .arg(LOWORD(numbers->dwProductVersionMS))
                                 .arg(HIWORD(numbers->dwProductVersionLS));
    QCOMPARE(numbered, QStringLiteral(KOLMIR_VERSION));

    // The texts are looked up under one language and code page, 0409 and 04B0 in hex; a table
    // under another pair would not be found.
    const QString key = u"\\StringFileInfo\\040904B0\\"_s + field;
    void* text = nullptr;
    UINT length = 0;
    QVERIFY2(::VerQueryValueW(info.constData(), reinterpret_cast<LPCWSTR>(key.utf16()), &text, &length),
             qPrintable(key));
    // Read up to the terminating null, so length is not needed.
    QCOMPARE(QString::fromWCharArray(static_cast<const wchar_t*>(text)), value);
}

// No GUI application is needed: QImage works without one.
QTEST_GUILESS_MAIN(tst_WinResource)
#include "tst_winresource.moc"
