#include "settings/uSetCom.h"

#include "tests/support/FakeDeviceTree.h"
#include "tests/support/Keys.h"
#include "ui/FormLayout.h"
#include "ui/RecordingDialogs.h"

#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// Readable texts in failure output.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace cd::test {
namespace {

constexpr const char* kFtdiById = "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

class SetComDevicesTest : public ::testing::Test {
protected:
    QString iniPath() const { return folder.filePath(QStringLiteral("counter-display.INI")); }

    void writeIni(const QByteArray& text) {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QByteArray readIni() const {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    void plugFtdi() {
        tree.usbTty("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-1", "0403", "6001", "FTDI",
                    "FT232R USB UART", "A50285BI", "ftdi_sio", true);
        tree.link(tree.dev() + kFtdiById, "../../ttyUSB0");
    }
    void plugAcm() {
        tree.usbTty("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-2", "2341", "0043", "Arduino", "",
                    "", "cdc_acm", false);
    }
    void unplugFtdi() {
        std::filesystem::remove(tree.dev() + kFtdiById);
        std::filesystem::remove(tree.dev() + "/ttyUSB0");
        std::filesystem::remove(tree.sys() + "/class/tty/ttyUSB0");
    }

    // The dialog as the program makes it at start, looking at the made-up tree.
    TSetCom* make() {
        dialog = std::make_unique<TSetCom>(
            iniPath(), dialogs, nullptr,
            DeviceRoots{QString::fromStdString(tree.sys()), QString::fromStdString(tree.dev())});
        return dialog.get();
    }
    // "Set COM..." brings it up with the keyboard on OK.
    void open() {
        Activate(dialog.get());
        ASSERT_EQ(QApplication::focusWidget(), dialog->OK);
    }

    QStringList listed() const {
        QStringList names;
        for (int i = 0; i < dialog->DeviceList->count(); ++i)
            names << dialog->DeviceList->item(i)->text().section('\n', 0, 0);
        return names;
    }
    void clickDevice(const QString& name) {
        for (int i = 0; i < dialog->DeviceList->count(); ++i) {
            QListWidgetItem* item = dialog->DeviceList->item(i);
            if (item->text().section('\n', 0, 0) == name) {
                QTest::mouseClick(dialog->DeviceList->viewport(), Qt::LeftButton, {},
                                  dialog->DeviceList->visualItemRect(item).center());
                return;
            }
        }
        FAIL() << "not listed: " << name.toStdString();
    }
    // With the keyboard from OK: back to the list, down to the next COMn.
    void chooseNextCom() {
        Press({keys::Backtab, keys::Down});
        ASSERT_EQ(QApplication::focusWidget(), dialog->ComboBox1);
    }

    QStringList networkListed() const {
        QStringList texts;
        for (int i = 0; i < dialog->NetworkList->count(); ++i)
            texts << dialog->NetworkList->item(i)->text();
        return texts;
    }
    // With the keyboard: to the COMn the right side maps, by its access key.
    void chooseComToMap(int com) {
        Press(AltKey('f'));
        ASSERT_EQ(QApplication::focusWidget(), dialog->MapCom);
        while (dialog->MapCom->currentIndex() + 1 < com)
            Press(keys::Down);
        while (dialog->MapCom->currentIndex() + 1 > com)
            Press(keys::Up);
    }

    QString dev(const char* below) const { return QString::fromStdString(tree.dev()) + below; }

    FakeDeviceTree tree;
    QTemporaryDir folder;
    ui::RecordingDialogs dialogs;
    std::unique_ptr<TSetCom> dialog;
};

TEST_F(SetComDevicesTest, MapsTheChosenComToAListedDeviceOnOk) {
    writeIni("[Sign]\ncomport=1\n");
    plugAcm();
    plugFtdi();
    make();
    open();
    EXPECT_EQ(listed(), (QStringList{dev("/ttyACM0"), dev(kFtdiById)}));
    EXPECT_EQ(
        dialog->DeviceList->item(1)->text().section('\n', 1).trimmed(),
        QStringLiteral("ttyUSB0: FTDI FT232R USB UART, serial A50285BI, 0403:6001, ftdi_sio"));
    EXPECT_FALSE(dialog->MapDevice->isEnabled());

    chooseNextCom();
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM2 device (default):"));
    EXPECT_EQ(dialog->DeviceName->text(), QStringLiteral("/dev/ttyS1"));
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("not present"));

    clickDevice(dev(kFtdiById));
    ASSERT_TRUE(dialog->MapDevice->isEnabled());
    EXPECT_EQ(dialog->MapDevice->text(), QStringLiteral("Map COM2 to the Selected &Device"));
    QTest::mouseClick(dialog->MapDevice, Qt::LeftButton);
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM2 device (saved on OK):"));
    EXPECT_EQ(dialog->DeviceName->toolTip(), dev(kFtdiById));
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("present"));
    EXPECT_EQ(readIni(), "[Sign]\ncomport=1\n"); // nothing stored before OK

    QTest::mouseClick(dialog->OK, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->ComPortNumber, 2);
    EXPECT_EQ(readIni(), "[Sign]\ncomport=2\n[Ports]\nCOM2=" + dev(kFtdiById).toUtf8() + "\n");

    // Opened again, the saved mapping is what COM2 shows.
    open();
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM2 device:"));
    EXPECT_EQ(dialog->DeviceName->toolTip(), dev(kFtdiById));
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("present"));
}

// A port of the computer's own is described as the UART it is, whatever its driver is called;
// a USB adapter by what its descriptors say.
TEST_F(SetComDevicesTest, ListSaysWhatEachDeviceIs) {
    tree.tty("ttyS0", "pnp0/00:00", "pnp", "serial");
    tree.write(tree.sys() + "/class/tty/ttyS0/type", "4\n");
    tree.tty("ttyAMA0", "platform/fe201000.serial", "amba", "uart-pl011");
    plugAcm();
    make();
    open();
    QStringList described;
    for (int i = 0; i < dialog->DeviceList->count(); ++i)
        described << dialog->DeviceList->item(i)->text();
    EXPECT_EQ(described, (QStringList{dev("/ttyACM0") + "\n    Arduino, 2341:0043, cdc_acm",
                                      dev("/ttyAMA0") + "\n    serial port (UART)",
                                      dev("/ttyS0") + "\n    serial port (UART)"}));
}

// From the keyboard: into the list by its access key, arrow to a device, Enter maps it and the
// dialog stays.
// Two adapters of one kind share their by-id name: each is offered by its USB socket, and its
// line says why. CD_SCREENSHOT_DIR keeps a picture of the list.
TEST_F(SetComDevicesTest, TwoAdaptersOfOneKindAreOfferedByTheirSockets) {
    for (const char* n : {"0", "1"}) {
        const std::string socket = n[0] == '0' ? "3" : "4";
        tree.usbTty(std::string("ttyUSB") + n, "pci0000:00/0000:00:14.0/usb1/1-" + socket, "1a86",
                    "7523", "", "USB Serial", "", "ch341", true);
        tree.link(tree.dev() + "/serial/by-path/pci-0000:00:14.0-usb-0:" + socket + ":1.0-port0",
                  std::string("../../ttyUSB") + n);
    }
    tree.link(tree.dev() + "/serial/by-id/usb-1a86_USB_Serial-if00-port0", "../../ttyUSB1");
    make();
    open();
    EXPECT_EQ(listed(), (QStringList{dev("/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0"),
                                     dev("/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0")}));
    for (int i = 0; i < dialog->DeviceList->count(); ++i)
        EXPECT_TRUE(dialog->DeviceList->item(i)->text().contains(
            QStringLiteral(": by its USB socket, as another adapter has the same by-id name, "
                           "USB Serial")))
            << dialog->DeviceList->item(i)->text().toStdString();
    const QString out = qEnvironmentVariable("CD_SCREENSHOT_DIR");
    if (!out.isEmpty()) {
        ui::UseFormLook();
        EXPECT_TRUE(dialog->grab().save(out + QStringLiteral("/setcom-two-adapters.png")));
    }
}

TEST_F(SetComDevicesTest, EnterOnADeviceMapsItToTheChosenCom) {
    plugAcm();
    plugFtdi();
    make();
    open();
    Press({AltKey('s'), keys::Down});
    ASSERT_EQ(QApplication::focusWidget(), dialog->DeviceList);
    EXPECT_TRUE(dialog->MapDevice->isEnabled());
    Press(keys::Enter);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM1 device (saved on OK):"));
    EXPECT_EQ(dialog->DeviceName->toolTip(), dev(kFtdiById));
    Press(AltKey('o')); // OK, pressed as a click shows it
    EXPECT_TRUE(QTest::qWaitFor([this] { return !dialog->isVisible(); }, 5000));
    EXPECT_EQ(readIni(), "[Sign]\ncomport=1\n[Ports]\nCOM1=" + dev(kFtdiById).toUtf8() + "\n");
}

// A port behind a network serial server is typed, not listed: Enter in the field maps it, and
// OK saves it like a device.
TEST_F(SetComDevicesTest, TypedNetworkPortIsMappedAndSavedOnOk) {
    writeIni("[Sign]\ncomport=1\n");
    make();
    open();
    chooseNextCom();
    // Straight to the field by its access key.
    Press(AltKey('p'));
    ASSERT_EQ(QApplication::focusWidget(), dialog->NetworkName);
    EXPECT_FALSE(dialog->MapNetwork->isEnabled());
    QTest::keyClicks(dialog->NetworkName, QStringLiteral("tcp://hall-bus"));
    EXPECT_TRUE(dialog->MapNetwork->isEnabled());
    EXPECT_EQ(dialog->MapNetwork->text(), QStringLiteral("Map COM2 to &This Port"));
    Press(keys::Enter);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Not a network port: tcp://hall-bus"));
    EXPECT_EQ(dialogs.lastDetail, QStringLiteral("the port is missing: write it as "
                                                 "tcp://HOST:PORT or rfc2217://HOST:PORT"));
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM2 device (default):"));

    QTest::keyClicks(dialog->NetworkName, QStringLiteral(":4001"));
    Press(keys::Enter);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM2 device (saved on OK):"));
    EXPECT_EQ(dialog->DeviceName->toolTip(), QStringLiteral("tcp://hall-bus:4001"));
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("network port, raw TCP"));
    EXPECT_EQ(readIni(), "[Sign]\ncomport=1\n");

    QTest::mouseClick(dialog->OK, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(readIni(), "[Sign]\ncomport=2\n[Ports]\nCOM2=tcp://hall-bus:4001\n");
    open();
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM2 device:"));
    EXPECT_EQ(dialog->DeviceName->toolTip(), QStringLiteral("tcp://hall-bus:4001"));
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("network port, raw TCP"));
    EXPECT_EQ(dialog->NetworkName->text(), QString());
}

TEST_F(SetComDevicesTest, NetworkMappingFromTheSettingsFileIsShownNotProbed) {
    writeIni("[Sign]\ncomport=3\n[Ports]\nCOM3=rfc2217://[fd00::7]:2001\n");
    make();
    open();
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM3 device:"));
    EXPECT_EQ(dialog->DeviceName->text(), QStringLiteral("rfc2217://[fd00::7]:2001"));
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("network port, RFC 2217"));

    // Apart from the devices present, so COM4 can go to the same bus; the port in use stays.
    EXPECT_EQ(listed(), QStringList{QStringLiteral("No serial device found")});
    EXPECT_EQ(networkListed(),
              QStringList{QStringLiteral("rfc2217://[fd00::7]:2001   network port, RFC 2217")});
    chooseComToMap(4);
    Press(AltKey('n'));
    ASSERT_EQ(QApplication::focusWidget(), dialog->NetworkList);
    Press(keys::Enter);
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM4 device (saved on OK):"));
    QTest::mouseClick(dialog->OK, Qt::LeftButton);
    EXPECT_EQ(readIni(), "[Sign]\ncomport=3\n[Ports]\nCOM3=rfc2217://[fd00::7]:2001\n"
                         "COM4=rfc2217://[fd00::7]:2001\n");
}

// Mapping one COMn and then another leaves the port in use as it was; the new network port is
// listed among the saved ones at once, before OK.
TEST_F(SetComDevicesTest, ChoosingWhichComToMapNeverChangesThePortInUse) {
    writeIni("[Sign]\ncomport=1\n");
    plugFtdi();
    make();
    open();
    chooseComToMap(3);
    EXPECT_EQ(dialog->ComboBox1->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM3 device (default):"));
    clickDevice(dev(kFtdiById));
    QTest::mouseClick(dialog->MapDevice, Qt::LeftButton);
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM3 device (saved on OK):"));

    chooseComToMap(4);
    Press(AltKey('p'));
    QTest::keyClicks(dialog->NetworkName, QStringLiteral("tcp://hall-bus:4001"));
    Press(keys::Enter);
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM4 device (saved on OK):"));
    EXPECT_EQ(networkListed(), QStringList{QStringLiteral(
                                   "tcp://hall-bus:4001   network port, raw TCP (saved on OK)")});
    EXPECT_EQ(dialog->ComboBox1->currentText(), QStringLiteral("COM1"));

    QTest::mouseClick(dialog->OK, Qt::LeftButton);
    EXPECT_EQ(dialog->ComPortNumber, 1);
    EXPECT_EQ(readIni(), "[Sign]\ncomport=1\n[Ports]\nCOM3=" + dev(kFtdiById).toUtf8() +
                             "\nCOM4=tcp://hall-bus:4001\n");
}

// A device the list does not show is typed as its path and mapped like a listed one.
TEST_F(SetComDevicesTest, TypedDevicePathIsMappedAndSavedOnOk) {
    make();
    open();
    Press(AltKey('p'));
    QTest::keyClicks(dialog->NetworkName, QStringLiteral("/dev/serial/by-id/my-hall-adapter"));
    Press(keys::Enter);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM1 device (saved on OK):"));
    EXPECT_EQ(dialog->DeviceName->toolTip(), QStringLiteral("/dev/serial/by-id/my-hall-adapter"));
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("not present"));
    QTest::mouseClick(dialog->OK, Qt::LeftButton);
    EXPECT_EQ(readIni(), "[Sign]\ncomport=1\n[Ports]\nCOM1=/dev/serial/by-id/my-hall-adapter\n");
}

// A mapping taken out gives COMn its default device again; only OK stores that.
TEST_F(SetComDevicesTest, RemovingAMappingGoesBackToTheDefaultDevice) {
    writeIni("[Sign]\ncomport=2\n[Ports]\nCOM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB3\n");
    make();
    open();
    EXPECT_EQ(dialog->DeviceName->text(), QStringLiteral("/dev/ttyUSB3"));
    ASSERT_TRUE(dialog->RemoveMapping->isEnabled());
    EXPECT_EQ(dialog->RemoveMapping->text(), QStringLiteral("&Remove COM2 Mapping"));
    Press(AltKey('r')); // pressed as a click shows it
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dialog->RemoveMapping->isEnabled(); }, 5000));
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM2 device (default, saved on OK):"));
    EXPECT_EQ(dialog->DeviceName->text(), QStringLiteral("/dev/ttyS1"));
    EXPECT_FALSE(dialog->RemoveMapping->isEnabled());
    EXPECT_EQ(readIni(), "[Sign]\ncomport=2\n[Ports]\nCOM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB3\n");
    QTest::mouseClick(dialog->OK, Qt::LeftButton);
    EXPECT_EQ(readIni(), "[Sign]\ncomport=2\n[Ports]\nCOM1=/dev/ttyUSB0\n");
}

struct RefusalRow {
    const char* name;
    const char* typed;
    const char* text;
    const char* detail;
};

void PrintTo(const RefusalRow& row, std::ostream* os) {
    *os << row.name;
}

class SetComRefusalTest : public SetComDevicesTest,
                          public ::testing::WithParamInterface<RefusalRow> {};

// The field refuses what it cannot use and says why; nothing changes.
TEST_P(SetComRefusalTest, SaysWhyAndChangesNothing) {
    const RefusalRow& row = GetParam();
    writeIni("[Sign]\ncomport=1\n");
    make();
    open();
    Press(AltKey('p'));
    QTest::keyClicks(dialog->NetworkName, QString::fromUtf8(row.typed));
    Press(keys::Enter);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QString::fromUtf8(row.text));
    EXPECT_EQ(dialogs.lastDetail, QString::fromUtf8(row.detail));
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM1 device (default):"));
    EXPECT_EQ(dialog->NetworkName->text(), QString::fromUtf8(row.typed));
    QTest::mouseClick(dialog->OK, Qt::LeftButton);
    EXPECT_EQ(readIni(), "[Sign]\ncomport=1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetComRefusalTest,
    ::testing::Values(
        RefusalRow{"PortZero", "tcp://hall-bus:0", "Not a network port: tcp://hall-bus:0",
                   "port must be 1 to 65535"},
        RefusalRow{"PortTooBig", "rfc2217://hall-bus:70000",
                   "Not a network port: rfc2217://hall-bus:70000", "port must be 1 to 65535"},
        RefusalRow{"UnderscoreInHost", "tcp://hall_bus:4001",
                   "Not a network port: tcp://hall_bus:4001",
                   "host names are letters, digits, dots and hyphens, at most 253 characters"},
        RefusalRow{"Ipv6WithoutBrackets", "tcp://fd00::7:4001",
                   "Not a network port: tcp://fd00::7:4001",
                   "an IPv6 address goes in brackets, e.g. tcp://[fd00::7]:4001"},
        RefusalRow{"NeitherPortNorPath", "hall-bus:4001",
                   "Not a network port or device path: hall-bus:4001",
                   "Write a network port as tcp://HOST:PORT or rfc2217://HOST:PORT, a device as "
                   "its full path (/dev/...)."}),
    [](const auto& info) { return std::string(info.param.name); });

// Each control is reached by its access key and is named for a screen reader: a drop-down list
// by its label (its own name is its current entry), the lists and the field by their own name
// (Qt gives item views no label relation).
TEST_F(SetComDevicesTest, ControlsHaveAccessKeysAndNames) {
    make();
    open();
    const struct {
        char key;
        QWidget* control;
        const char* label; // the label relation's name, where Qt gives one
        const char* name;  // the control's own name, where it has one
    } rows[] = {
        {'c', dialog->ComboBox1, "COM Port:", nullptr},
        {'f', dialog->MapCom, "Device for:", nullptr},
        {'s', dialog->DeviceList, nullptr, "Serial devices present"},
        {'n', dialog->NetworkList, nullptr, "Saved network ports"},
        {'p', dialog->NetworkName, "Network port or device path:", "Network port or device path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        Press(AltKey(row.key));
        EXPECT_EQ(QApplication::focusWidget(), row.control);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row.control);
        ASSERT_NE(accessible, nullptr);
        if (row.label) {
            const auto labels = accessible->relations(QAccessible::Label);
            ASSERT_EQ(labels.size(), 1);
            EXPECT_EQ(labels[0].first->text(QAccessible::Name), QString::fromUtf8(row.label));
        }
        if (row.name) {
            EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(row.name));
        }
    }
    EXPECT_TRUE(dialog->isVisible());
}

struct LeaveRow {
    const char* name;
    std::function<void(TSetCom&)> leave;
};

void PrintTo(const LeaveRow& row, std::ostream* os) {
    *os << row.name;
}

class SetComLeaveTest : public SetComDevicesTest, public ::testing::WithParamInterface<LeaveRow> {};

// Leaving without OK stores nothing and forgets the mapping made meanwhile.
TEST_P(SetComLeaveTest, KeepsEverythingAsItWas) {
    const QByteArray before = "[Sign]\ncomport=1\n[Ports]\nCOM2=/dev/ttyUSB3\n";
    writeIni(before);
    plugFtdi();
    make();
    open();
    chooseNextCom();
    EXPECT_EQ(dialog->DeviceName->text(), QStringLiteral("/dev/ttyUSB3"));
    clickDevice(dev(kFtdiById));
    QTest::mouseClick(dialog->MapDevice, Qt::LeftButton);
    ASSERT_EQ(dialog->DeviceName->toolTip(), dev(kFtdiById));

    GetParam().leave(*dialog);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(readIni(), before);
    EXPECT_EQ(dialog->ComPortNumber, 1);

    // Opened again it shows the port in effect, so a later OK cannot switch it unseen.
    open();
    EXPECT_EQ(dialog->ComboBox1->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(dialog->MapCom->currentText(), QStringLiteral("COM1"));
    chooseComToMap(2);
    EXPECT_EQ(dialog->DeviceCaption->text(), QStringLiteral("COM2 device:"));
    EXPECT_EQ(dialog->DeviceName->text(), QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("not present"));
    QTest::mouseClick(dialog->OK, Qt::LeftButton);
    EXPECT_EQ(dialog->ComPortNumber, 1);
    EXPECT_EQ(readIni(), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, SetComLeaveTest,
                         ::testing::Values(LeaveRow{"Escape",
                                                    [](TSetCom&) { Press(keys::Escape); }},
                                           LeaveRow{"CloseBox", [](TSetCom& d) { d.close(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Devices plugged in or pulled out while the dialog is open show up without any action.
TEST_F(SetComDevicesTest, FollowsDevicesComingAndGoingWhileOpen) {
    writeIni(("[Ports]\nCOM1=" + dev(kFtdiById) + "\n").toUtf8());
    make();
    open();
    EXPECT_EQ(listed(), QStringList{QStringLiteral("No serial device found")});
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("not present"));

    plugFtdi();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == QStringList{dev(kFtdiById)}; }, 5000))
        << listed().join(' ').toStdString();
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("present"));

    unplugFtdi();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return listed() == QStringList{QStringLiteral("No serial device found")}; }, 5000))
        << listed().join(' ').toStdString();
    EXPECT_EQ(dialog->DevicePresence->text(), QStringLiteral("not present"));

    // Closed, it watches nothing; opened again, it looks afresh at once.
    dialog->close();
    plugAcm();
    open();
    EXPECT_EQ(listed(), QStringList{dev("/ttyACM0")});
}

// A picture for a person to look at; taken only when CD_SCREENSHOT_DIR names a folder.
TEST_F(SetComDevicesTest, Screenshot) {
    const QString out = qEnvironmentVariable("CD_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "CD_SCREENSHOT_DIR not set";
    ui::UseFormLook();
    writeIni("[Sign]\ncomport=2\n");
    plugAcm();
    plugFtdi();
    tree.tty("ttyS0", "pnp0/00:00", "pnp", "serial");
    tree.write(tree.sys() + "/class/tty/ttyS0/type", "4\n");
    make();
    open();
    clickDevice(dev(kFtdiById));
    QTest::mouseClick(dialog->MapDevice, Qt::LeftButton);
    EXPECT_TRUE(dialog->grab().save(out + QStringLiteral("/setcom-devices.png")));
}

} // namespace
} // namespace cd::test
