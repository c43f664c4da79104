// counterd's configuration against any text, and its --broker and --bus forms against any
// argument: each is refused only with a configuration error; what is taken holds only valid
// names, ports and ranges, and printed back it parses to the same configuration.
#include "core/bus/CommandWords.h"
#include "daemon/Config.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using cd::daemon::BusConfig;
using cd::daemon::Config;
using cd::daemon::ConfigError;

// Only ConfigError counts as a refusal, and it must carry a message. Any other exception passes
// through and ends the fuzz run as a failure.
template <typename Parse> auto Try(const Parse& parse) -> std::optional<decltype(parse())> {
    try {
        return parse();
    } catch (const ConfigError& e) {
        FUZZ_CHECK(*e.what() != '\0');
        return std::nullopt;
    }
}

// Prints IDs as two hex digits with commas between: 1 and 255 give "01,FF". The buffer just holds
// a comma, two digits and the end mark, so the IDs must be within 0 to 255; CheckConfigText checks
// that before it prints.
std::string IdsText(const std::vector<int>& ids) {
    std::string text;
    for (const int id : ids) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : ",", id);
        text += hex;
    }
    return text;
}

// Compares against ASCII ranges, so the result does not depend on the locale.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

bool ValidIds(const std::vector<int>& ids) {
    for (const int id : ids)
        if (id < 0 || id > 255)
            return false;
    return true;
}

// A value as the file holds it: no blank at either end, no line break.
bool Stripped(const std::string& value) {
    if (value.find('\n') != std::string::npos)
        return false;
    // Blanks inside are fine: "a b" has its only blank at 1, neither 0 nor the last index 2.
    // Without any blank both searches return npos, which passes too. The empty case goes first,
    // since size() - 1 would wrap around.
    return value.empty() ||
           (value.find_first_of(" \t\r") != 0 && value.find_last_of(" \t\r") != value.size() - 1);
}

// Asks the parser the command words use, so a port the configuration accepts must also be accepted
// there.
bool PortTaken(const std::string& port) {
    try {
        cd::words::ParsePort(port);
        return true;
    } catch (const cd::words::UsageError&) {
        return false;
    }
}

// Auto leaves the switch instead of returning, so the function has a value to return on every
// path.
const char* ProtocolText(cd::daemon::MqttProtocol protocol) {
    switch (protocol) {
    case cd::daemon::MqttProtocol::V5:
        return "5";
    case cd::daemon::MqttProtocol::V311:
        return "3.1.1";
    case cd::daemon::MqttProtocol::Auto:
        break;
    }
    return "auto";
}

// Writes a configuration that must parse back to the same values. A field compared in CheckSame
// has to be printed here too, or a value other than its default would be lost on the way and fail
// the check.
std::string Print(const Config& c) {
    std::string text = "[broker]\nhost = " + c.host + "\nport = " + std::to_string(c.port) + "\n";
    // An empty client ID is left out altogether, while other empty values, such as the user, are
    // printed with nothing after the equals sign.
    if (!c.clientId.empty())
        text += "client_id = " + c.clientId + "\n";
    text += "user = " + c.user + "\npassword_file = " + c.passwordFile + "\nca_file = " + c.caFile +
            "\ncert_file = " + c.certFile + "\nkey_file = " + c.keyFile +
            "\nprotocol = " + ProtocolText(c.protocol) + "\n";
    text += "[service]\nprefix = " + c.prefix + "\ndiscovery = " + (c.discovery ? "yes" : "no") +
            "\ndiscovery_prefix = " + c.discoveryPrefix +
            "\nallow_settings = " + (c.allowSettings ? "yes" : "no") +
            "\nqueue = " + std::to_string(c.queueLimit) +
            "\nbusy_timeout = " + std::to_string(c.busyTimeoutSeconds) +
            "\nsettings_file = " + c.settingsFile + "\n";
    for (const auto& b : c.buses)
        text += "[bus " + b.name + "]\nport = " + b.port + "\npoll = " + IdsText(b.poll) +
                "\npoll_interval = " + std::to_string(b.pollSeconds) +
                "\nrs485 = " + (b.rs485 ? "yes" : "no") + "\ncounters = " + IdsText(b.counters) +
                "\nclocks = " + IdsText(b.clocks) + "\n";
    return text;
}

void CheckSame(const BusConfig& a, const BusConfig& b) {
    FUZZ_CHECK(a.name == b.name && a.port == b.port && a.poll == b.poll);
    FUZZ_CHECK(a.pollSeconds == b.pollSeconds && a.rs485 == b.rs485);
    FUZZ_CHECK(a.counters == b.counters && a.clocks == b.clocks);
}

// The number of buses is compared before the loop, which indexes both lists with the same i. Their
// order matters as well.
void CheckSame(const Config& a, const Config& b) {
    FUZZ_CHECK(a.host == b.host && a.port == b.port && a.clientId == b.clientId);
    FUZZ_CHECK(a.user == b.user && a.passwordFile == b.passwordFile && a.caFile == b.caFile);
    FUZZ_CHECK(a.certFile == b.certFile && a.keyFile == b.keyFile);
    FUZZ_CHECK(a.protocol == b.protocol);
    FUZZ_CHECK(a.prefix == b.prefix && a.discovery == b.discovery);
    FUZZ_CHECK(a.discoveryPrefix == b.discoveryPrefix && a.allowSettings == b.allowSettings);
    FUZZ_CHECK(a.queueLimit == b.queueLimit && a.busyTimeoutSeconds == b.busyTimeoutSeconds);
    FUZZ_CHECK(a.settingsFile == b.settingsFile);
    FUZZ_CHECK(a.buses.size() == b.buses.size());
    for (std::size_t i = 0; i < a.buses.size(); ++i)
        CheckSame(a.buses[i], b.buses[i]);
}

// Text that is refused is done with. For text that is taken, the ranges are checked first, because
// Print relies on valid IDs, and then the printed form is parsed and compared.
void CheckConfigText(const std::string& text) {
    const auto config = Try([&] { return cd::daemon::ParseConfigText(text, "fuzz.conf"); });
    if (!config)
        return;
    FUZZ_CHECK(!config->host.empty() && Stripped(config->host));
    FUZZ_CHECK(config->port >= 1 && config->port <= 65535);
    FUZZ_CHECK(config->clientId.size() <= 64);
    for (const auto* value : {&config->clientId, &config->user, &config->passwordFile,
                              &config->caFile, &config->certFile, &config->keyFile, &config->prefix,
                              &config->discoveryPrefix, &config->settingsFile})
        FUZZ_CHECK(Stripped(*value));
    // These prefixes begin MQTT topics: + and # are wildcards there, and a slash at either end or
    // a double one would make an empty level. "home/counter" passes, "home//counter" does not. The
    // check for empty comes first because front() and back() need a character.
    for (const auto* prefix : {&config->prefix, &config->discoveryPrefix})
        FUZZ_CHECK(!prefix->empty() && prefix->find_first_of("+#") == std::string::npos &&
                   prefix->front() != '/' && prefix->back() != '/' &&
                   prefix->find("//") == std::string::npos);
    FUZZ_CHECK(config->queueLimit >= 1 && config->busyTimeoutSeconds >= 0);
    for (const auto& bus : config->buses) {
        FUZZ_CHECK(ValidName(bus.name) && !bus.port.empty() && PortTaken(bus.port));
        FUZZ_CHECK(ValidIds(bus.poll) && ValidIds(bus.counters) && ValidIds(bus.clocks));
        // 86400 seconds is one day.
        FUZZ_CHECK(bus.pollSeconds >= 1 && bus.pollSeconds <= 86400);
    }
    const std::string printed = Print(*config);
    const auto again = Try([&] { return cd::daemon::ParseConfigText(printed, "printed.conf"); });
    // A refusal is fine for the fuzzer's own text but not for this one, which was printed from an
    // accepted configuration.
    FUZZ_CHECK(again.has_value());
    CheckSame(*config, *again);
}

// Only host and port are compared, since the printed address carries nothing else.
void CheckBroker(const std::string& text) {
    const auto config = Try([&] {
        Config c;
        cd::daemon::ParseBrokerAddress(text, c);
        return c;
    });
    if (!config)
        return;
    FUZZ_CHECK(!config->host.empty() && config->port >= 1 && config->port <= 65535);
    // An IPv6 host has colons of its own, so it goes in brackets to set the port apart: ::1 with
    // port 1883 is printed as [::1]:1883.
    const bool bracket = config->host.find(':') != std::string::npos || config->host.front() == '[';
    const std::string printed =
        (bracket ? "[" + config->host + "]" : config->host) + ":" + std::to_string(config->port);
    const auto again = Try([&] {
        Config c;
        cd::daemon::ParseBrokerAddress(printed, c);
        return c;
    });
    FUZZ_CHECK(again && again->host == config->host && again->port == config->port);
}

// A valid name holds no equals sign, so the first one in the printed form ends the name. CheckSame
// also covers the fields the option does not show, which must come out alike both times.
void CheckBus(const std::string& text) {
    const auto bus = Try([&] { return cd::daemon::ParseBusOption(text); });
    if (!bus)
        return;
    FUZZ_CHECK(ValidName(bus->name) && PortTaken(bus->port));
    const auto again = Try([&] { return cd::daemon::ParseBusOption(bus->name + "=" + bus->port); });
    FUZZ_CHECK(again.has_value());
    CheckSame(*bus, *again);
}

} // namespace

// Input: the first byte picks the form (0: a configuration file, 1: --broker, 2: --bus), the
// rest is its text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no byte to pick the form with. A single byte is enough and tests that
    // form with empty text.
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder makes each first byte usable: 7 % 3 is 1, which picks the broker address.
    switch (data[0] % 3) {
    case 0:
        CheckConfigText(text);
        break;
    case 1:
        CheckBroker(text);
        break;
    default:
        CheckBus(text);
        break;
    }
    return 0;
}
