/*
 * Feeds configuration text and command line values to the parser and compares the resulting
 * fields, the values derived from them and the messages of refused input. Text goes first through
 * ParseConfigText, which also takes the name that messages quote, and then, where a test needs it,
 * through CheckConfig. The two stages differ: an empty text parses, while a configuration without
 * a bus is refused only by the check. Refusals arrive as ConfigError, and the tests look for a
 * part of its message, so the rest of the wording may change.
 */
#include "daemon/Config.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace cd::daemon {
namespace {

TEST(Config, ReadsEverySection) {
    // The spellings vary on purpose: comments start with # and with ;, the section word is bus and
    // Bus, and echo is written On, so one parse covers them all.
    const Config c = ParseConfigText(R"(# the plant's buses
[broker]
host = mqtt.plant.example
port = 8883
client_id = counterd-hall
user = counterd
password_file = /etc/counter-display/counterd.password
ca_file = /etc/ssl/plant-ca.pem
protocol = 3.1.1

[service]
prefix = plant/hall
discovery = yes
allow_settings = no
queue = 50
busy_timeout = 10

[bus line1]
port = /dev/ttyUSB0
poll = 01-03,10
poll_interval = 15
rs485 = yes
echo = On

[Bus gate]
; behind a device server
port = rfc2217://10.0.0.7:4001
)",
                                     "test.conf");
    EXPECT_EQ(c.host, "mqtt.plant.example");
    EXPECT_EQ(c.port, 8883);
    EXPECT_EQ(c.clientId, "counterd-hall");
    EXPECT_EQ(c.user, "counterd");
    EXPECT_EQ(c.passwordFile, "/etc/counter-display/counterd.password");
    EXPECT_EQ(c.caFile, "/etc/ssl/plant-ca.pem");
    EXPECT_EQ(c.protocol, MqttProtocol::V311);
    // The value is read without regard to case, and an empty text gives the default, Auto. That
    // empty text has no bus either, which parsing alone must accept.
    EXPECT_EQ(ParseConfigText("[broker]\nprotocol = 5\n", "c").protocol, MqttProtocol::V5);
    EXPECT_EQ(ParseConfigText("[broker]\nprotocol = AUTO\n", "c").protocol, MqttProtocol::Auto);
    EXPECT_EQ(ParseConfigText("", "c").protocol, MqttProtocol::Auto);
    EXPECT_EQ(c.prefix, "plant/hall");
    EXPECT_TRUE(c.discovery);
    EXPECT_FALSE(c.allowSettings);
    EXPECT_EQ(c.queueLimit, 50);
    EXPECT_EQ(c.busyTimeoutSeconds, 10);
    // An ASSERT, since the lines below index both entries and would read past the end of a shorter
    // vector.
    ASSERT_EQ(c.buses.size(), 2u);
    EXPECT_EQ(c.buses[0].name, "line1");
    EXPECT_EQ(c.buses[0].port, "/dev/ttyUSB0");
    // Board IDs are hexadecimal: 01-03 gives 1, 2 and 3, and the 10 after the comma is 0x10,
    // sixteen, not ten.
    EXPECT_EQ(c.buses[0].poll, (std::vector<int>{1, 2, 3, 0x10}));
    EXPECT_EQ(c.buses[0].pollSeconds, 15);
    EXPECT_TRUE(c.buses[0].rs485);
    EXPECT_EQ(c.buses[0].echo, EchoMode::On);
    // The gate section has no echo key, so this is the default and shows that line1's setting does
    // not carry over to the next bus.
    EXPECT_EQ(c.buses[1].echo, EchoMode::Auto);
    EXPECT_EQ(c.buses[1].name, "gate");
    EXPECT_EQ(c.buses[1].port, "rfc2217://10.0.0.7:4001");
}

// One refused configuration. The name becomes part of the test's name, so it must be unique and
// hold only letters and digits; the message is a part of the expected text, not the whole.
struct BadConfig {
    const char* name;
    const char* text;
    const char* message;
};

class BadConfigs : public ::testing::TestWithParam<BadConfig> {};

// Parsing and checking share one try block, so a row passes whichever of the two refuses it. An
// exception of another type is not caught here and fails the test.
TEST_P(BadConfigs, SayWhereAndWhy) {
    try {
        CheckConfig(ParseConfigText(GetParam().text, "c.conf"));
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadConfigs,
    ::testing::Values(
        BadConfig{"NoBus", "[broker]\nhost = h\n", "no bus configured"},
        BadConfig{"BusWithoutPort", "[bus a]\npoll = 01\n", "[bus a] has no port"},
        BadConfig{"BadPort", "[bus a]\nport = ttyUSB0\n", "c.conf:2: bad port 'ttyUSB0'"},
        BadConfig{"BadNetworkPort", "[bus a]\nport = tcp://host\n", "c.conf:2: bad port"},
        BadConfig{"BadBusName", "[bus a/b]\nport = COM1\n", "c.conf:1: bad bus name 'a/b'"},
        BadConfig{"TwiceTheSameBus", "[bus a]\nport = COM1\n[bus A]\nport = COM2\n",
                  "bus 'A' is configured twice"},
        BadConfig{"UnknownSection", "[buses]\n", "unknown section 'buses'"},
        BadConfig{"UnknownKey", "[broker]\nhots = h\n", "c.conf:2: unknown key 'hots' in [broker]"},
        BadConfig{"KeyOutsideSection", "port = 1\n", "unknown key 'port' outside a section"},
        BadConfig{"NoEquals", "[broker]\nhost\n", "c.conf:2: expected KEY = VALUE"},
        BadConfig{"PortOutOfRange", "[broker]\nport = 70000\n", "'70000' is not a whole number"},
        BadConfig{"WildcardPrefix", "[service]\nprefix = a/+/b\n", "bad prefix 'a/+/b'"},
        BadConfig{"EmptyLevelPrefix", "[service]\nprefix = a//b\n", "bad prefix"},
        BadConfig{"BadYesNo", "[service]\ndiscovery = maybe\n", "'maybe' is not yes or no"},
        BadConfig{"BadEcho", "[bus a]\nport = COM1\necho = yes\n",
                  "c.conf:3: echo 'yes' is not auto, on or off"},
        BadConfig{"BadPollList", "[bus a]\nport = COM1\npoll = 01-GG\n", "c.conf:3: bad board ID"},
        BadConfig{"CertWithoutKey", "[broker]\nca_file=/x\ncert_file = /c\n[bus a]\nport=COM1\n",
                  "cert_file and key_file go together"},
        BadConfig{"PasswordWithoutUser", "[broker]\npassword_file = /p\n[bus a]\nport = COM1\n",
                  "password_file needs a user"},
        BadConfig{"BadProtocol", "[broker]\nprotocol = 3\n", "protocol '3' is 5, 3.1.1 or auto"},
        BadConfig{"ProtocolOutsideBroker", "[service]\nprotocol = 5\n",
                  "unknown key 'protocol' in [service]"},
        BadConfig{"BoardCounterAndClock",
                  "[bus a]\nport = COM1\ncounters = 01-05\nclocks = 07,03\n",
                  "bus a: board 03 is listed both as a counter and as a clock"},
        BadConfig{"KeyGivenTwice", "[broker]\nhost = a\n\nport = 1\nhost = b\n",
                  "c.conf:5: 'host' is given twice in [broker], first at line 2"},
        BadConfig{"KeyGivenTwiceInOneBus",
                  "[bus a]\nport = COM1\n[bus b]\nport = COM2\nport = COM3\n",
                  "c.conf:5: 'port' is given twice in [bus b], first at line 4"},
        BadConfig{"DotInPrefix", "[service]\nprefix = plant.hall\n",
                  "c.conf:2: bad prefix 'plant.hall': '.' is taken for a topic level separator"},
        BadConfig{"DotInDiscoveryPrefix", "[service]\ndiscovery_prefix = home.assistant\n",
                  "bad discovery_prefix 'home.assistant': '.'"},
        BadConfig{"HostsWithoutPort", "[broker]\nhosts = a:1883, b\n",
                  "c.conf:2: bad broker 'b': HOST:PORT"},
        BadConfig{"HostsEmpty", "[broker]\nhosts = \n", "c.conf:2: hosts is empty"},
        BadConfig{"MissingCaFile",
                  "[broker]\nca_file = /nonexistent/ca.pem\n[bus a]\nport = COM1\n",
                  "/nonexistent/ca.pem: no such file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cluster's nodes, tried in the order given; one host alone stays what it was.
TEST(Config, BrokerListAndDefaultClientIds) {
    // The blanks stand on different sides of the commas and must not end up in a host. The IPv6
    // address loses its brackets, which only keep its colons apart from the port's.
    const Config cluster = ParseConfigText(
        "[broker]\nhosts = n1:1883, [::1]:1884 ,n3.plant:8883\n[bus a]\nport = COM1\n", "c.conf");
    EXPECT_EQ(BrokerList(cluster), (std::vector<std::pair<std::string, int>>{
                                       {"n1", 1883}, {"::1", 1884}, {"n3.plant", 8883}}));
    // Without a hosts list, the one host and port make a list of one entry.
    Config single;
    ParseBrokerAddress("127.0.0.1:1884", single);
    EXPECT_EQ(BrokerList(single), (std::vector<std::pair<std::string, int>>{{"127.0.0.1", 1884}}));

    // Several processes on one computer: each configuration its own id, and so its own status.
    Config c = ParseConfigText(
        "[service]\nprefix = plant\n[bus lineA]\nport = COM1\n[bus lineB]\nport = COM2\n", "c");
    // The base id may depend on the computer, so only its start is fixed and the others are
    // compared with it. A file called counterd.conf adds nothing to it.
    const std::string host = DefaultClientId(c, "/etc/counter-display/counterd.conf");
    EXPECT_EQ(host.rfind("counterd", 0), 0u);
    // A leading counterd- in the file's name is not repeated: counterd-hall2.conf adds -hall2,
    // while gate.conf adds its whole stem, -gate.
    EXPECT_EQ(DefaultClientId(c, "/etc/counter-display/counterd-hall2.conf"), host + "-hall2");
    EXPECT_EQ(DefaultClientId(c, "/srv/gate.conf"), host + "-gate");
    // With no configuration file the bus names tell the processes apart, joined in their order.
    EXPECT_EQ(DefaultClientId(c, ""), host + "-lineA-lineB");
    // A client id may hold characters that would split a topic: both '.' and '/' become '_', so
    // the status stays on one level below the prefix.
    c.clientId = "counterd-gw1.plant/x";
    EXPECT_EQ(StatusTopic(c), "plant/counterd-gw1_plant_x/status");
}

TEST(Config, QuickStartOptions) {
    Config c;
    ParseBrokerAddress("127.0.0.1:1884", c);
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 1884);
    // The same Config is filled again, so the second address has to replace both host and port of
    // the first.
    ParseBrokerAddress("[::1]:1885", c);
    EXPECT_EQ(c.host, "::1");
    EXPECT_EQ(c.port, 1885);
    // One fault each: no port at all, no host, an empty port, a port below the range, and a
    // bracket that is never closed.
    for (const char* bad : {"localhost", ":1883", "host:", "host:0", "[::1:1883"})
        EXPECT_THROW(ParseBrokerAddress(bad, c), ConfigError) << bad;
    // The name ends at the '='; the colons and slashes after it belong to the port.
    const BusConfig bus = ParseBusOption("line1=tcp://127.0.0.1:4001");
    EXPECT_EQ(bus.name, "line1");
    EXPECT_EQ(bus.port, "tcp://127.0.0.1:4001");
    // The last one has a name and a value, but b is no form of port, just as a bare ttyUSB0 is
    // refused in a file.
    for (const char* bad : {"line1", "=COM1", "line 1=COM1", "line1=", "a=b"})
        EXPECT_THROW(ParseBusOption(bad), ConfigError) << bad;
}

// The broker's password is a secret: a file that others could read is refused, and the check
// never repeats the password.
TEST(Config, PasswordFileOnlyItsOwnerMayRead) {
    test::PortableTempFolder folder("counterd-config");
    const std::string file = folder.file("password");
    test::WriteText(file, "s3cret-word\n");
    // Parsed once, before the modes change: the check has to look at the file anew on each call,
    // since the same Config is refused three times and then accepted.
    Config c = ParseConfigText(
        "[broker]\nuser = u\npassword_file = " + file + "\n[bus a]\nport = COM1\n", "c.conf");
    // 0644 opens the file to group and others, 0640 to the group alone and 0604 to others alone,
    // so either read bit is enough for a refusal.
    for (const mode_t mode : {0644, 0640, 0604}) {
        chmod(file.c_str(), mode);
        try {
            CheckConfig(c);
            FAIL() << "mode " << std::oct << mode << " accepted";
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find("others may read it"), std::string::npos)
                << e.what();
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
        }
    }
    // The same file with the same content now passes, so the mode alone made the difference. The
    // password comes back without the line end that the file has.
    chmod(file.c_str(), 0600);
    EXPECT_NO_THROW(CheckConfig(c));
    EXPECT_EQ(ReadPassword(c), "s3cret-word");
}

} // namespace
} // namespace cd::daemon
