// The serial ports in the order COM1 and COM2 follow, the port buttons' tooltips, and what a
// person is told stands between them and a device.
#include <QtTest>

#include "link/portlist.h"

using namespace kolmir;

// Lets a QVariant carry a NodeAccess, which the "access" column and its QFETCH depend on. The
// macro specialises a Qt template, so it must stay at global scope, outside the anonymous
// namespace.
Q_DECLARE_METATYPE(NodeAccess)

namespace {

// Sets the name alone, so the adapter flag keeps PortEntry's default; the ordering rows rely on
// that default meaning a built-in port.
PortEntry builtIn(const QString& device)
{
    PortEntry p;
    p.device = device;
    return p;
}

PortEntry adapter(const QString& device)
{
    PortEntry p = builtIn(device);
    p.adapter = true;
    return p;
}

// Reduces the ports to their names, so a row can state its expected order as plain strings. The
// adapter flags of the result are therefore not compared.
QStringList devices(const QList<PortEntry>& ports)
{
    QStringList out;
    for (const PortEntry& p : ports)
        out << p.device;
    return out;
}

// Owner and group are fixed because the expected texts spell out root and dialout. Nothing is
// derived from the mode: allowed, inGroup and listed are set independently, so a row can describe
// a user who is refused although mode and membership would let them in.
NodeAccess node(unsigned mode, bool allowed, bool inGroup = false, bool listed = false)
{
    NodeAccess a;
    a.exists = true;
    a.allowed = allowed;
    a.owner = QStringLiteral("root");
    a.group = QStringLiteral("dialout");
    a.mode = mode;
    a.inGroup = inGroup;
    a.listedInGroup = listed;
    return a;
}

} // namespace

// Qt Test runs each slot ending in _data before its namesake, which then runs once per row. The
// rows hold plain values and no real device is opened, so the Windows and Unix cases both run on
// either system.
class tst_PortList : public QObject
{
    Q_OBJECT

private slots:
    void builtInPortsComeFirstThenAdaptersEachByName_data();
    void builtInPortsComeFirstThenAdaptersEachByName();
    void portStandsForTheGivenDeviceOrThePortFoundAtItsPlace_data();
    void portStandsForTheGivenDeviceOrThePortFoundAtItsPlace();
    void noPortSaysSoAndWhatToDo();
    void accessSaysWhatWouldHelp_data();
    void accessSaysWhatWouldHelp();
};

void tst_PortList::builtInPortsComeFirstThenAdaptersEachByName_data()
{
    QTest::addColumn<PortOrder>("order");
    QTest::addColumn<QList<PortEntry>>("listed");
    QTest::addColumn<QStringList>("ordered");
    // The order is passed in as a value instead of being taken from the platform, which is what
    // lets one run cover both.
    constexpr PortOrder kUnix = PortOrder::BuiltInFirst;
    constexpr PortOrder kWindows = PortOrder::ByName;
    QTest::newRow("none") << kUnix << QList<PortEntry>{} << QStringList{};
    QTest::newRow("an adapter after the PC's own port, whatever the system's order")
        << kUnix << QList<PortEntry>{adapter("/dev/ttyUSB0"), builtIn("/dev/ttyS0")}
        << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"};
    // Compared as text, ttyS10 would come before ttyS2; comparing the digits as numbers gives 1,
    // 2, 10.
    QTest::newRow("numbers by their value")
        << kUnix << QList<PortEntry>{builtIn("/dev/ttyS10"), builtIn("/dev/ttyS2"), builtIn("/dev/ttyS1")}
        << QStringList{"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10"};
    QTest::newRow("adapters by name, numbers by value")
        << kUnix << QList<PortEntry>{adapter("/dev/ttyUSB10"), adapter("/dev/ttyUSB9"), adapter("/dev/ttyACM0")}
        << QStringList{"/dev/ttyACM0", "/dev/ttyUSB9", "/dev/ttyUSB10"};
    // 010 counts as ten and so follows 9, though as text its leading zero would sort first.
    QTest::newRow("leading zeros")
        << kUnix << QList<PortEntry>{adapter("/dev/ttyX010"), adapter("/dev/ttyX9")}
        << QStringList{"/dev/ttyX9", "/dev/ttyX010"};
    // Windows numbers its ports itself: COM1 and COM2 are the first two COM numbers there are.
    QTest::newRow("COM numbers, COM10 after COM9")
        << kWindows << QList<PortEntry>{adapter("COM10"), adapter("COM9"), builtIn("COM2")}
        << QStringList{"COM2", "COM9", "COM10"};
    // By name the adapter flag has no say: COM3 leads COM5, where built-in first would have put
    // COM5 ahead.
    QTest::newRow("COM numbers, an adapter before a built-in port of a higher number")
        << kWindows << QList<PortEntry>{builtIn("COM5"), adapter("COM3")} << QStringList{"COM3", "COM5"};
    QTest::newRow("the only port an adapter on COM4") << kWindows << QList<PortEntry>{adapter("COM4")}
                                                       << QStringList{"COM4"};
}

void tst_PortList::builtInPortsComeFirstThenAdaptersEachByName()
{
    QFETCH(PortOrder, order);
    QFETCH(QList<PortEntry>, listed);
    QFETCH(QStringList, ordered);
    QCOMPARE(devices(orderedPorts(listed, order)), ordered);
}

void tst_PortList::portStandsForTheGivenDeviceOrThePortFoundAtItsPlace_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("tip");
    const QStringList two{"/dev/ttyS0", "/dev/ttyUSB0"};
    const QStringList one{"/dev/ttyUSB0"};
    // A given device is used even though two ports were found, and its tooltip is the bare name
    // without a place among the ports.
    QTest::newRow("given wins") << 1 << "/dev/pts/3" << two << "/dev/pts/3" << "/dev/pts/3";
    QTest::newRow("COM1 is the first found") << 1 << "" << two << "/dev/ttyS0" << "/dev/ttyS0（本机的第 1 个串口）";
    QTest::newRow("COM2 is the second found") << 2 << "" << two << "/dev/ttyUSB0" << "/dev/ttyUSB0（本机的第 2 个串口）";
    // With no port at the asked place the device is empty, and the tooltip gives the count found
    // and the place that is missing.
    QTest::newRow("COM2 with one port") << 2 << "" << one << "" << "本机现在只有 1 个串口，没有第 2 个";
    QTest::newRow("no port at all") << 1 << "" << QStringList{} << "" << "本机现在没有串口：请接上串口适配器";
    // Windows: the tooltip names the port COM1 reaches.
    QTest::newRow("COM1 reaches an adapter on COM4") << 1 << "" << QStringList{"COM4"} << "COM4" << "COM4（本机的第 1 个串口）";
    // COM7 is not among the ports found; a given name needs no match there.
    QTest::newRow("a port given as COM7 wins") << 1 << "COM7" << QStringList{"COM4"} << "COM7" << "COM7";
}

void tst_PortList::portStandsForTheGivenDeviceOrThePortFoundAtItsPlace()
{
    QFETCH(int, port);
    QFETCH(QString, given);
    QFETCH(QStringList, found);
    QFETCH(QString, device);
    QFETCH(QString, tip);
    QCOMPARE(portDevice(port, given, found), device);
    QCOMPARE(portToolTip(port, given, found), tip);
}

void tst_PortList::noPortSaysSoAndWhatToDo()
{
    // The advice to plug in an adapter belongs to the empty list only; with one port found, the
    // text names the count and the missing place instead.
    QCOMPARE(noPortReason(1, {}),
             QStringLiteral("本机没有串口（请接上串口适配器；kolmir --list-ports 列出本机的串口）"));
    QCOMPARE(noPortReason(2, {"/dev/ttyUSB0"}),
             QStringLiteral("本机只有 1 个串口，没有第 2 个（kolmir --list-ports 列出本机的串口）"));
}

void tst_PortList::accessSaysWhatWouldHelp_data()
{
    QTest::addColumn<NodeAccess>("access");
    // The enum travels as an int, so the column needs no metatype of its own and a failure prints
    // the number.
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("reason");

    NodeAccess missing;
    missing.exists = false;
    missing.allowed = false;
    // The reason in this row and the next is never compared, since the test skips that check for
    // None and Missing.
    QTest::newRow("may use it") << node(0660, true, true) << int(AccessProblem::None) << "" << "没有权限";
    // The system lists a port whose node is missing: no group would help.
    QTest::newRow("node missing") << missing << int(AccessProblem::Missing)
        << "no device node: the system lists the port, but /dev/ttyS3 does not exist; replug the adapter"
        << "没有权限";
    QTest::newRow("not in the group") << node(0660, false) << int(AccessProblem::JoinGroup)
        << "no access for this user: join the group dialout, then log in again"
        << "没有权限（请把用户加入 dialout 组，然后重新登录）";
    // Listed in the group but not yet holding it in this session: the mode would admit the group,
    // so a new login is enough.
    QTest::newRow("joined since logging in") << node(0660, false, false, true) << int(AccessProblem::LogInAgain)
        << "no access yet: this user joined the group dialout after logging in; log out and in again"
        << "没有权限（用户登录之后才加入了 dialout 组，请注销后重新登录）";
    // Mode 0600 has no group bits, so joining dialout would change nothing; the advice is to
    // change the node itself.
    QTest::newRow("the owner's alone") << node(0600, false) << int(AccessProblem::OwnerOnly)
        << "no access: only its owner root may use it (mode 600), no group helps; an administrator can give it "
           "to the group dialout: sudo chgrp dialout /dev/ttyS3; sudo chmod 660 /dev/ttyS3"
        << "没有权限（只有设备的所有者 root 能使用它，权限 600，加入用户组也没有用；"
           "管理员可以把它交给 dialout 组：sudo chgrp dialout /dev/ttyS3; sudo chmod 660 /dev/ttyS3）";
    // Group digit 2 grants writing without reading. That counts as no group access, so even a
    // member gets the same advice as for 0600.
    QTest::newRow("the group may only write") << node(0620, false, true) << int(AccessProblem::OwnerOnly)
        << "no access: only its owner root may use it (mode 620), no group helps; an administrator can give it "
           "to the group dialout: sudo chgrp dialout /dev/ttyS3; sudo chmod 660 /dev/ttyS3"
        << "没有权限（只有设备的所有者 root 能使用它，权限 620，加入用户组也没有用；"
           "管理员可以把它交给 dialout 组：sudo chgrp dialout /dev/ttyS3; sudo chmod 660 /dev/ttyS3）";
    // Mode and membership both admit the user, yet access is refused; with no known remedy, the
    // texts offer none.
    QTest::newRow("in the group, refused all the same") << node(0660, false, true) << int(AccessProblem::Denied)
        << "no access for this user" << "没有权限";
}

void tst_PortList::accessSaysWhatWouldHelp()
{
    QFETCH(NodeAccess, access);
    QFETCH(int, problem);
    QFETCH(QString, note);
    QFETCH(QString, reason);
    // Must match the path written into the expected notes and chgrp/chmod commands above.
    const QString device = QStringLiteral("/dev/ttyS3");
    QCOMPARE(int(accessProblem(access)), problem);
    QCOMPARE(accessNote(access, device), note);
    if (problem != int(AccessProblem::None) && problem != int(AccessProblem::Missing))
        QCOMPARE(accessReason(access, device), reason);
}

QTEST_GUILESS_MAIN(tst_PortList)
#include "tst_portlist.moc"
