#pragma once

#include "core/port/SerialDevice.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cd::daemon {

// One bus: a serial line with its boards, behind one port.
struct BusConfig {
    std::string name;      // the topic level: letters, digits, '-' and '_'
    std::string port;      // COMn, a device path, tcp://HOST:PORT or rfc2217://HOST:PORT
    std::vector<int> poll; // boards whose status is asked for every `pollSeconds`
    int pollSeconds = 60;
    bool rs485 = false;
    EchoMode echo = EchoMode::Auto; // the adapter's echo of what is written
    // What the boards are, for Home Assistant's discovery.
    std::vector<int> counters;
    std::vector<int> clocks;
    std::vector<int> timers;
    // From the site's bus of the same name: the boards' names (topics take them as well as IDs)
    // and the boards that belong on the bus (a scan that misses one says it is not answering).
    std::map<int, std::string> names;
    std::vector<int> expected;
    std::map<int, std::string> places; // where each board hangs, for Home Assistant's area
    std::vector<int> upCounters;       // counters that count up only
};

// Which MQTT the broker is spoken to in. `Auto`: 5, and 3.1.1 when the broker refuses 5.
enum class MqttProtocol { V5, V311, Auto };

struct Config {
    // The broker.
    std::string host = "localhost";
    int port = 1883;
    // `hosts`: a cluster's nodes, tried in turn; empty: host and port alone.
    std::vector<std::pair<std::string, int>> hosts;
    std::string clientId; // fixed, so the broker keeps the session across restarts
    std::string user;
    std::string passwordFile; // read at connect; never logged
    std::string caFile;       // TLS when set
    std::string certFile;     // client certificate (with keyFile), optional
    std::string keyFile;
    MqttProtocol protocol = MqttProtocol::Auto;

    // The service.
    std::string prefix = "counter-display";
    bool discovery = false;
    std::string discoveryPrefix = "homeassistant";
    bool allowSettings = false; // board ID assignment, frequencies and power levels
    int queueLimit = 1000;      // commands waiting per bus
    int busyTimeoutSeconds = 5; // how long a busy port is asked for again
    int messageIdSeconds = 600; // how long a message_id is remembered against a second run
    std::string settingsFile;   // the settings file whose [Ports] section maps COMn
    // The site file; none set: the system-wide one where it exists; set empty: no site.
    std::optional<std::string> siteFile;

    std::vector<BusConfig> buses;
};

// A configuration that could not be used; the text says where and why.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The configuration file's text: "[broker]", "[service]" and one "[bus NAME]" section per bus,
// with "key = value" lines; '#' and ';' start comments. Throws ConfigError.
Config ParseConfigText(const std::string& text, const std::string& source);

// Reads and parses a configuration file: a regular file, read with a size cap.
Config LoadConfigFile(const std::string& path);

// What must hold beyond the syntax: at least one bus, unique names, a board either a counter or a
// clock, files that exist, a password file nobody but its owner can read. Throws ConfigError.
void CheckConfig(const Config& config);

// The site's names, kinds and boards for the buses of the same name (names compare without
// regard to case). Where a bus's counters and clocks are not configured, the site's kinds give
// them. A site file named that is missing or bad, or a default one that is bad: ConfigError.
void ApplySite(Config& config);

// "HOST:PORT" or "[IPv6]:PORT"; throws ConfigError.
void ParseBrokerAddress(const std::string& text, Config& config);
// The brokers to try, in turn: `hosts`, or host and port.
std::vector<std::pair<std::string, int>> BrokerList(const Config& config);

// The client id when none is configured, unique per configuration so that several processes on
// one computer keep apart: counterd-HOST for the default file, counterd-HOST-NAME for a file
// counterd-NAME.conf (or NAME.conf), counterd-HOST-BUS-BUS... without a file.
std::string DefaultClientId(const Config& config, const std::string& configFile);
// The client id as one topic level, for the process's own status topic.
std::string InstanceName(const Config& config);
// PREFIX/INSTANCE/status: online/offline of this process (its will), retained.
std::string StatusTopic(const Config& config);
// "NAME=PORT"; throws ConfigError.
BusConfig ParseBusOption(const std::string& text);

// The password: the systemd credential when the service runs with one, else the file named.
std::string ReadPassword(const Config& config);

} // namespace cd::daemon
