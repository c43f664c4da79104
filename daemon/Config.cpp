/*
 * Turns the daemon's sectioned KEY = VALUE text, and the NAME=PORT and HOST:PORT forms, into a
 * Config, and refuses bad input with a ConfigError that names the place. ParseConfigText walks the
 * lines and hands each value to the kKeys row for its section and key. ApplySite then adds board
 * names and kinds from the site, and CheckConfig tests what a single line can't show, such as
 * clashes between buses and files that can't be read. ApplySite has to run before CheckConfig,
 * since the topic level check reads the names it fills in. The remaining functions derive the
 * client id, the status topic, the broker list and the password from a finished Config.
 */
#include "Config.h"

#include "Discovery.h"
#include "modbus/ClientNetworks.h"

#include "core/bus/CommandWords.h"
#include "core/platform/RegularFile.h"
#include "core/protocol/Frames.h"
#include "core/site/Site.h"
#include "core/text/Text.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace cd::daemon {

namespace {

// Also the cap for the TLS files that CheckConfig reads, not just for the configuration itself.
constexpr std::size_t kConfigCap = 256 * 1024;
constexpr std::size_t kPasswordCap = 4096;

// Strips '\r' as well, because getline cuts at '\n' and a file with CRLF line ends would otherwise
// keep it at the end of each value. Blank text gives an empty string.
std::string Strip(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // The last position exists, since a non-blank character was found above. For "  a b " first is
    // 2 and last is 4, so three characters, "a b", are kept.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Folds ASCII letters and leaves all other bytes alone, so UTF-8 text survives and the locale
// plays no part. Names that differ in the case of a non-ASCII letter therefore stay different.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Takes plain digits, without sign, blank or unit, and both limits are inclusive. `where` opens
// the error message, so callers pass the file and line or the name of the option.
int ParseNumber(const std::string& text, int low, int high, const std::string& where) {
    // Six digits at most keep atoi far from overflow. The length is counted before the value, so
    // "0000080" is refused although it means 80.
    bool digits = !text.empty() && text.size() <= 6;
    for (const char c : text)
        digits = digits && c >= '0' && c <= '9';
    const int value = digits ? std::atoi(text.c_str()) : -1;
    if (!digits || value < low || value > high)
        throw ConfigError{where + ": " + text::Quoted(text) + " is not a whole number " +
                          std::to_string(low) + ".." + std::to_string(high)};
    return value;
}

// Ignores case and throws on other words, an empty value included, so a typo can't quietly count
// as "no".
bool ParseYesNo(const std::string& text, const std::string& where) {
    const std::string v = Lower(text);
    if (v == "yes" || v == "true" || v == "on" || v == "1")
        return true;
    if (v == "no" || v == "false" || v == "off" || v == "0")
        return false;
    throw ConfigError{where + ": " + text::Quoted(text) + " is not yes or no"};
}

// The narrow alphabet keeps '=', ',' and blanks out of names, which lets NAME=PORT and the Modbus
// unit list be split without quoting. Ranges are spelled out so that the locale can't widen them.
bool ValidBusName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

// A broker that would rewrite the topic (RabbitMQ makes each '.' a level separator) would
// deliver our commands on topics nobody subscribed to.
void CheckNoDot(const std::string& value, const std::string& key, const std::string& where) {
    // Kept apart from ValidPrefix so that the message can explain why a dot, which MQTT itself
    // allows, is refused.
    if (value.find('.') != std::string::npos)
        throw ConfigError{where + ": bad " + key + " " + text::Quoted(value) +
                          ": '.' is taken for a topic level separator by some brokers "
                          "(RabbitMQ), which would lose the commands; use '-' or '_'"};
}

// Topic levels that would make a subscription match more, or another daemon's topics.
bool ValidPrefix(const std::string& prefix) {
    // A slash at either end would make an empty topic level, just as the "//" looked for below
    // does.
    if (prefix.empty() || prefix.size() > 128 || prefix.front() == '/' || prefix.back() == '/')
        return false;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // fall below 0x20 and be refused as a control character.
    for (const char c : prefix)
        if (c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return prefix.find("//") == std::string::npos;
}

void CheckPort(const std::string& port, const std::string& where) {
    // The parsed port is dropped; the call is made for its exception, which is turned into a
    // ConfigError so that callers have one type to catch and the message gains its place.
    try {
        words::ParsePort(port);
    } catch (const words::UsageError& e) {
        throw ConfigError{where + ": " + e.what()};
    }
}

// A file the configuration names, read whole; its failure says which file and why.
RegularFileRead ReadNamedFile(const std::string& path, std::size_t cap) {
    // Returns the whole read and not just the text, because CheckConfig also needs the file's mode
    // for the password file.
    RegularFileRead read = ReadRegularFile(path, cap);
    if (read.status != RegularFileRead::Status::Ok)
        throw ConfigError{
            text::Shown(path) + ": " +
            (read.status == RegularFileRead::Status::Missing ? "no such file" : read.reason)};
    return read;
}

// What goes into topics and the discovery's JSON must be text the broker and the JSON writer
// take: UTF-8, and one topic level per board.
void CheckTopicText(const Config& config) {
    // Text that JsonText would alter is refused here, so what is published and what the user wrote
    // can't drift apart.
    const auto utf8 = [](const std::string& text, const std::string& what) {
        if (text::JsonText(text) != text)
            throw ConfigError{what + " " + text::Quoted(text) +
                              " is not UTF-8: MQTT topics and discovery need UTF-8; write it so"};
    };
    utf8(config.prefix, "the prefix");
    utf8(config.discoveryPrefix, "the discovery prefix");
    utf8(config.clientId, "the client id");
    for (const auto& bus : config.buses) {
        // Made anew for each bus: the same board name on two buses is no clash, two on one bus
        // are.
        std::map<std::string, int> levels; // a topic level, without regard to case -> its board
        for (const auto& [id, name] : bus.names) {
            utf8(name, "bus " + bus.name + ": the name");
            // On a clash emplace inserts nothing and `at` points to the earlier board, which is
            // how the message can name both. Names whose topic levels are "Gate" and "gate"
            // collide.
            const auto [at, fresh] = levels.emplace(Lower(TopicName(name)), id);
            if (!fresh)
                throw ConfigError{"bus " + bus.name + ": the names " +
                                  text::Quoted(bus.names.at(at->second)) + " (board " +
                                  frames::BoardIdText(at->second) + ") and " + text::Quoted(name) +
                                  " (board " + frames::BoardIdText(id) + ") are one topic level " +
                                  text::Quoted(TopicName(name)) + "; rename one in the site"};
        }
    }
}

} // namespace

namespace {

// Splits at the last colon, so a bracketed IPv6 address keeps its own: "[::1]:1883" splits at
// position 5 into "[::1]" and "1883", and the brackets are then removed to give "::1".
std::pair<std::string, int> BrokerAddress(const std::string& text) {
    const auto colon = text.rfind(':');
    const bool bracketed = !text.empty() && text.front() == '[';
    // The test for colon == 0 has to come before text[colon - 1], which would otherwise index
    // before the start. "[::1]" without a port fails here, as the character before its last colon
    // is not ']'.
    if (colon == std::string::npos || colon == 0 || (bracketed && text[colon - 1] != ']'))
        throw ConfigError{"bad broker " + text::Quoted(text) + ": HOST:PORT"};
    std::string host = text.substr(0, colon);
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    // Catches "[]:1883", which passes the test above and is empty once its brackets are gone.
    if (host.empty())
        throw ConfigError{"bad broker " + text::Quoted(text) + ": HOST:PORT"};
    return {host, ParseNumber(text.substr(colon + 1), 1, 65535, "broker port")};
}

} // namespace

// Replaces whatever brokers the Config held. The hosts list has to be cleared, because BrokerList
// prefers it and would ignore the new address. A bad address throws before anything is assigned,
// so the Config stays as it was.
void ParseBrokerAddress(const std::string& text, Config& config) {
    std::tie(config.host, config.port) = BrokerAddress(text);
    config.hosts.clear();
}

// The single way to ask which brokers apply: a hosts list, when there is one, replaces host and
// port and is not added to them.
std::vector<std::pair<std::string, int>> BrokerList(const Config& config) {
    if (!config.hosts.empty())
        return config.hosts;
    return {{config.host, config.port}};
}

// Builds an id from the machine and the configuration, so that two daemons on one host with
// different files differ. On host "pi", counterd-hall.conf gives "counterd-pi-hall" and
// counterd.conf gives "counterd-pi". Without a file the bus names serve instead: line1 and line2
// give "counterd-pi-line1-line2".
std::string DefaultClientId(const Config& config, const std::string& configFile) {
    char host[256] = {};
    std::string id = "counterd";
    // The buffer starts zeroed and its last byte is never offered to gethostname, so the name is
    // terminated even if it was cut. On failure the host part is left out.
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        id += std::string("-") + host;
    std::string name;
    if (!configFile.empty()) {
        // A path without a slash works too: rfind gives npos, and npos + 1 wraps to 0, which takes
        // the whole text.
        name = configFile.substr(configFile.rfind('/') + 1);
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
            name.resize(name.size() - 5);
        // rfind with position 0 is a "starts with" test; the prefix is 9 characters long. Dropping
        // it avoids "counterd" appearing twice in the id.
        if (name.rfind("counterd-", 0) == 0)
            name = name.substr(9);
        else if (name == "counterd")
            name.clear();
    } else {
        for (const auto& bus : config.buses)
            name += (name.empty() ? "" : "-") + bus.name;
    }
    if (!name.empty())
        id += "-" + name;
    // The same 64 character limit that the client_id key enforces.
    return id.substr(0, 64);
}

// Makes the client id usable as one topic level by replacing separators, wildcards, dots and
// control characters with '_': "hall/pi.1" becomes "hall_pi_1". Bytes of UTF-8 characters pass
// unchanged.
std::string InstanceName(const Config& config) {
    std::string out;
    for (const char c : config.clientId) {
        const auto u = static_cast<unsigned char>(c);
        // '.' too: some brokers (RabbitMQ) turn it into a level of its own.
        out += (c == '/' || c == '+' || c == '#' || c == '.' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    return out;
}

// With the prefix "site" and the client id "pi.1" this is "site/pi_1/status". It changes with
// either setting.
std::string StatusTopic(const Config& config) {
    return config.prefix + "/" + InstanceName(config) + "/status";
}

BusConfig ParseBusOption(const std::string& text) {
    // The first '=' splits, so the port text may hold further ones.
    const auto eq = text.find('=');
    BusConfig bus;
    if (eq != std::string::npos) {
        bus.name = text.substr(0, eq);
        bus.port = text.substr(eq + 1);
    }
    if (!ValidBusName(bus.name) || bus.port.empty())
        throw ConfigError{"bad bus " + text::Quoted(text) +
                          ": NAME=PORT, the name letters, digits, '-' and '_'"};
    CheckPort(bus.port, "bus " + bus.name);
    return bus;
}

namespace {

enum class Section { Broker, Service, Bus, Modbus };

// One key of the file: where it goes, and how its text becomes the value.
struct Key {
    // Plain function pointers suffice because the lambdas in the table capture nothing. Both
    // targets are passed to all rows; a [bus NAME] row writes to the bus and the others to the
    // Config.
    Section section;
    const char* name;
    void (*set)(Config& config, BusConfig& bus, const std::string& value, const std::string& where);
};

// An empty value is an empty list and no error. For counters and clocks that equals leaving the
// key out, so ApplySite may still fill them from the site.
std::vector<int> IdList(const std::string& value, const std::string& where) {
    try {
        return value.empty() ? std::vector<int>{} : words::ParseBoardIdList(value);
    } catch (const words::UsageError& e) {
        throw ConfigError{where + ": " + e.what()};
    }
}

// "line1=1, line2=2": which unit ID reaches which bus.
std::map<std::string, int> ParseModbusUnits(const std::string& value, const std::string& where) {
    // Built aside and returned whole, so an error leaves the Config's units alone. Whether the
    // buses exist and the units differ is left to CheckConfig, as [bus] sections may come later in
    // the file.
    std::map<std::string, int> units;
    std::istringstream in(value);
    for (std::string item; std::getline(in, item, ',');) {
        item = Strip(item);
        const auto eq = item.find('=');
        const std::string name = eq == std::string::npos ? item : Strip(item.substr(0, eq));
        if (eq == std::string::npos || !ValidBusName(name))
            throw ConfigError{where + ": units are BUS=UNIT, separated by commas, not " +
                              text::Quoted(item)};
        // emplace doesn't overwrite; its false result is what reveals a bus listed twice.
        if (!units.emplace(name, ParseNumber(Strip(item.substr(eq + 1)), 1, 247, where)).second)
            throw ConfigError{where + ": bus " + text::Quoted(name) + " is given a unit twice"};
    }
    return units;
}

// Addresses and networks separated by commas, each checked now so a typo never opens the port.
std::vector<std::string> ParseModbusAllow(const std::string& value, const std::string& where) {
    // The parsed network is used just as a test and the text is what gets stored, so whoever uses
    // the list has to parse it again.
    std::vector<std::string> allow;
    std::istringstream in(value);
    for (std::string item; std::getline(in, item, ',');) {
        item = Strip(item);
        if (!modbus::ParseClientNetwork(item))
            throw ConfigError{where + ": " + text::Quoted(item) +
                              " is not an address or a network (192.168.10.0/24, fd00::/8)"};
        allow.push_back(item);
    }
    // getline yields no item for an empty value, so "allow =" ends here and doesn't pass as a list
    // without restrictions.
    if (allow.empty())
        throw ConfigError{where + ": allow names no address"};
    return allow;
}

MqttProtocol ParseProtocol(const std::string& value, const std::string& where) {
    const std::string v = Lower(value);
    if (v == "5")
        return MqttProtocol::V5;
    if (v == "3.1.1")
        return MqttProtocol::V311;
    if (v == "auto")
        return MqttProtocol::Auto;
    throw ConfigError{where + ": protocol " + text::Quoted(value) + " is 5, 3.1.1 or auto"};
}

// The whole file format: adding a key is adding a row.
const Key kKeys[] = {
    {Section::Broker, "host",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         if (v.empty())
             throw ConfigError{where + ": host is empty"};
         c.host = v;
     }},
    {Section::Broker, "port",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.port = ParseNumber(v, 1, 65535, where);
     }},
    {Section::Broker, "hosts",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.hosts.clear();
         std::istringstream list(v);
         for (std::string item; std::getline(list, item, ',');) {
             item = Strip(item);
             try {
                 // BrokerAddress knows nothing of the file, so its error is caught and thrown
                 // again with the line and the expected form.
                 c.hosts.push_back(BrokerAddress(item));
             } catch (const ConfigError& e) {
                 throw ConfigError{where + ": " + e.what() + " (hosts = HOST:PORT, HOST:PORT...)"};
             }
         }
         if (c.hosts.empty())
             throw ConfigError{where + ": hosts is empty"};
     }},
    {Section::Broker, "client_id",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         if (v.empty() || v.size() > 64)
             throw ConfigError{where + ": client_id needs 1 to 64 characters"};
         c.clientId = v;
     }},
    {Section::Broker, "user",
     [](Config& c, BusConfig&, const std::string& v, const std::string&) { c.user = v; }},
    {Section::Broker, "password_file",
     [](Config& c, BusConfig&, const std::string& v, const std::string&) { c.passwordFile = v; }},
    {Section::Broker, "ca_file",
     [](Config& c, BusConfig&, const std::string& v, const std::string&) { c.caFile = v; }},
    {Section::Broker, "cert_file",
     [](Config& c, BusConfig&, const std::string& v, const std::string&) { c.certFile = v; }},
    {Section::Broker, "key_file",
     [](Config& c, BusConfig&, const std::string& v, const std::string&) { c.keyFile = v; }},
    {Section::Broker, "protocol",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.protocol = ParseProtocol(v, where);
     }},
    {Section::Service, "prefix",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         if (!ValidPrefix(v))
             throw ConfigError{where + ": bad prefix " + text::Quoted(v) +
                               ": topic levels without '+', '#' or empty levels"};
         CheckNoDot(v, "prefix", where);
         c.prefix = v;
     }},
    {Section::Service, "discovery",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.discovery = ParseYesNo(v, where);
     }},
    {Section::Service, "discovery_prefix",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         if (!ValidPrefix(v))
             throw ConfigError{where + ": bad discovery_prefix " + text::Quoted(v)};
         CheckNoDot(v, "discovery_prefix", where);
         c.discoveryPrefix = v;
     }},
    {Section::Service, "allow_settings",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.allowSettings = ParseYesNo(v, where);
     }},
    {Section::Service, "queue",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.queueLimit = ParseNumber(v, 1, 100000, where);
     }},
    {Section::Service, "busy_timeout",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         // Zero is accepted here, unlike for the other durations, which start at 1.
         c.busyTimeoutSeconds = ParseNumber(v, 0, 600, where);
     }},
    {Section::Service, "message_id_window",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.messageIdSeconds = ParseNumber(v, 1, 86400, where);
     }},
    {Section::Service, "site",
     [](Config& c, BusConfig&, const std::string& v, const std::string&) { c.siteFile = v; }},
    {Section::Service, "settings_file",
     [](Config& c, BusConfig&, const std::string& v, const std::string&) { c.settingsFile = v; }},
    {Section::Bus, "port",
     [](Config&, BusConfig& b, const std::string& v, const std::string& where) {
         CheckPort(v, where);
         b.port = v;
     }},
    {Section::Bus, "poll",
     [](Config&, BusConfig& b, const std::string& v, const std::string& where) {
         b.poll = IdList(v, where);
     }},
    {Section::Bus, "poll_interval",
     [](Config&, BusConfig& b, const std::string& v, const std::string& where) {
         b.pollSeconds = ParseNumber(v, 1, 86400, where);
     }},
    {Section::Bus, "rs485",
     [](Config&, BusConfig& b, const std::string& v, const std::string& where) {
         b.rs485 = ParseYesNo(v, where);
     }},
    {Section::Bus, "echo",
     [](Config&, BusConfig& b, const std::string& v, const std::string& where) {
         // ParseEchoMode writes its result straight into the bus and reports unknown words by
         // returning false.
         if (!ParseEchoMode(Lower(v), b.echo))
             throw ConfigError{where + ": echo " + text::Quoted(v) + " is not auto, on or off"};
     }},
    {Section::Bus, "counters",
     [](Config&, BusConfig& b, const std::string& v, const std::string& where) {
         b.counters = IdList(v, where);
     }},
    {Section::Bus, "clocks",
     [](Config&, BusConfig& b, const std::string& v, const std::string& where) {
         b.clocks = IdList(v, where);
     }},
    {Section::Modbus, "listen",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         // Without a colon the host is left empty and the check below throws before colon + 1 is
         // used.
         const auto colon = v.rfind(':');
         std::string host = colon == std::string::npos ? std::string() : v.substr(0, colon);
         if (host.size() > 2 && host.front() == '[' && host.back() == ']')
             host = host.substr(1, host.size() - 2);
         // A bracket still present means the split hit the inside of an address: "[::1]" without a
         // port gives the host "[:" and is refused.
         if (host.empty() || host.find_first_of("[]") != std::string::npos)
             throw ConfigError{where + ": listen " + text::Quoted(v) +
                               " is ADDRESS:PORT, such as 127.0.0.1:1502"};
         c.modbus.port = ParseNumber(v.substr(colon + 1), 1, 65535, where + ": listen port");
         c.modbus.host = host;
         // Naming an address is what turns Modbus on; the other [modbus] keys leave `enabled`
         // alone. It is set last, after the port has been accepted.
         c.modbus.enabled = true;
     }},
    {Section::Modbus, "allow",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.modbus.allow = ParseModbusAllow(v, where);
     }},
    {Section::Modbus, "connections",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.modbus.connections = ParseNumber(v, 1, 256, where);
     }},
    {Section::Modbus, "idle_timeout",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.modbus.idleSeconds = ParseNumber(v, 1, 3600, where);
     }},
    {Section::Modbus, "units",
     [](Config& c, BusConfig&, const std::string& v, const std::string& where) {
         c.modbus.units = ParseModbusUnits(v, where);
     }},
};

} // namespace

// Reads the text in one pass and throws at the first bad line. `source` is used for messages
// alone. The result has been checked line by line but not as a whole; that is CheckConfig's part.
Config ParseConfigText(const std::string& text, const std::string& source) {
    Config config;
    std::istringstream in(text);
    std::string line;
    std::string section;
    // Empty until the first header, so no table row matches a key above it and the key is refused
    // as outside a section.
    std::optional<Section> kind;
    // Where each key of each section was given: a second one is refused with both lines, not
    // taken silently.
    std::map<std::string, int> given;
    // The count advances in the loop header, so blank lines and comments, which `continue`, are
    // counted and the numbers match an editor's.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = source + ":" + std::to_string(number);
        line = Strip(line);
        // A comment has to start its line. In "poll = 1 # hall" the rest belongs to the value.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            // A lone "[" is refused here too, which guarantees two characters for the size() - 2
            // below.
            if (line.back() != ']')
                throw ConfigError{where + ": a section is written [NAME]"};
            section = Strip(line.substr(1, line.size() - 2));
            // The word "bus" may be in any case, while the name after it keeps its own. "[bus]"
            // without a name lacks the blank and ends as an unknown section.
            if (Lower(section).rfind("bus ", 0) == 0) {
                BusConfig b;
                b.name = Strip(section.substr(4));
                if (!ValidBusName(b.name))
                    throw ConfigError{where + ": bad bus name " + text::Quoted(b.name) +
                                      ": letters, digits, '-' and '_'"};
                // Every [bus NAME] header appends a bus, even under a name already used;
                // CheckConfig refuses the repeat. Keys that follow go to the last one in the list.
                config.buses.push_back(b);
                kind = Section::Bus;
            } else if (Lower(section) == "broker") {
                kind = Section::Broker;
            } else if (Lower(section) == "service") {
                kind = Section::Service;
            } else if (Lower(section) == "modbus") {
                kind = Section::Modbus;
            } else {
                throw ConfigError{where + ": unknown section " + text::Quoted(section) +
                                  "; [broker], [service], [modbus] and [bus NAME]"};
            }
            continue;
        }
        // The first '=' ends the key, so values may contain more of them, as in "units = line1=1,
        // line2=2".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            throw ConfigError{where + ": expected KEY = VALUE"};
        const std::string key = Lower(Strip(line.substr(0, eq)));
        const std::string value = Strip(line.substr(eq + 1));
        // The section is part of the match because key names repeat: "port" is a number under
        // [broker] and a serial port under [bus NAME].
        const auto row = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const Key& k) {
            return kind && k.section == *kind && key == k.name;
        });
        if (row == std::end(kKeys))
            throw ConfigError{where + ": unknown key " + text::Quoted(key) +
                              (section.empty() ? " outside a section" : " in [" + section + "]")};
        // Buses are told apart by position, so the second one's port is recorded as "bus 2",
        // newline, "port". Other sections go by name: a second [broker] block continues the first,
        // and a key repeated across the two is found. The newline can't occur in a line, so the
        // parts can't run together.
        const std::string slot =
            (kind == Section::Bus ? "bus " + std::to_string(config.buses.size()) : Lower(section)) +
            "\n" + key;
        if (const auto first = given.find(slot); first != given.end())
            throw ConfigError{where + ": " + text::Quoted(key) + " is given twice in [" + section +
                              "], first at line " + std::to_string(first->second) + "; keep one"};
        given.emplace(slot, number);
        // A throwaway for rows outside a bus section, where `buses` may be empty and back() would
        // be undefined. Within one, the header has already added a bus.
        BusConfig none;
        row->set(config, kind == Section::Bus ? config.buses.back() : none, value, where);
    }
    // Can be tested only after the last line, since the port may be given anywhere in its section.
    for (const auto& b : config.buses)
        if (b.port.empty())
            throw ConfigError{source + ": [bus " + b.name + "] has no port"};
    return config;
}

// The path doubles as the source, so messages read "path:line".
Config LoadConfigFile(const std::string& path) {
    return ParseConfigText(ReadNamedFile(path, kConfigCap).content, path);
}

// Adds to the bus lists without clearing them, so it must run once per freshly parsed Config; a
// second run would list the expected boards twice.
void ApplySite(Config& config) {
    std::optional<site::Site> found;
    try {
        // A site key that is present but empty means no site at all. Without the key the system's
        // site file is looked for instead.
        if (config.siteFile && config.siteFile->empty())
            return;
        found = site::LoadSite(config.siteFile, config.siteFile ? "" : site::SystemSiteFile());
    } catch (const site::SiteError& e) {
        throw ConfigError{e.what()};
    }
    if (!found)
        return;
    for (auto& bus : config.buses) {
        // Buses are matched by name. One the site doesn't know keeps what the configuration says,
        // and a site bus that isn't configured is ignored.
        const site::Bus* known = found->findBus(bus.name);
        if (!known)
            continue;
        // Taken before the loop, which fills these very lists. If the file names any counters or
        // clocks, its word stands and the site adds no kinds: with "counters = 1", a site clock on
        // board 2 is expected and named but not listed under clocks.
        const bool kinds = bus.counters.empty() && bus.clocks.empty();
        for (const auto& board : known->boards) {
            bus.expected.push_back(board.id);
            if (!board.name.empty())
                bus.names[board.id] = board.name;
            if (!board.place.empty())
                bus.places[board.id] = board.place;
            // Recorded even when the file sets the kinds. Otherwise an up counter also falls
            // through to the counters below, so it is in both lists.
            if (board.kind == site::Kind::UpCounter)
                bus.upCounters.push_back(board.id);
            if (!kinds)
                continue;
            if (board.kind == site::Kind::Clock)
                bus.clocks.push_back(board.id);
            else if (board.kind == site::Kind::Timer)
                bus.timers.push_back(board.id);
            else
                bus.counters.push_back(board.id);
        }
    }
}

// Changes nothing and throws at the first problem. It reads the files the Config names, so the
// result holds for the moment of the call.
void CheckConfig(const Config& config) {
    if (config.buses.empty())
        throw ConfigError{"no bus configured: add a [bus NAME] section (or --bus NAME=PORT)"};
    // Case is ignored: "Hall" and "hall" count as one bus here.
    std::set<std::string> names;
    for (const auto& b : config.buses)
        if (!names.insert(Lower(b.name)).second)
            throw ConfigError{"bus " + text::Quoted(b.name) + " is configured twice"};
    // Discovery names one entity per board: a board both a counter and a clock would be two
    // configurations on one topic.
    for (const auto& b : config.buses)
        for (const int id : b.counters)
            if (std::find(b.clocks.begin(), b.clocks.end(), id) != b.clocks.end())
                throw ConfigError{"bus " + b.name + ": board " + frames::BoardIdText(id) +
                                  " is listed both as a counter and as a clock"};
    // A unit ID has to lead to one bus, so a number given to two is refused.
    std::set<int> units;
    for (const auto& [name, unit] : config.modbus.units) {
        // A structured binding is captured by name only from C++20 compilers newer than
        // the fuzz build's.
        if (std::none_of(config.buses.begin(), config.buses.end(),
                         [&bus = name](const BusConfig& b) { return b.name == bus; }))
            throw ConfigError{"[modbus] units: no bus is named " + text::Quoted(name)};
        if (!units.insert(unit).second)
            throw ConfigError{"[modbus] units: unit " + std::to_string(unit) +
                              " is given to two buses"};
    }
    // True when exactly one of the two is set; both or neither pass.
    if (config.certFile.empty() != config.keyFile.empty())
        throw ConfigError{"cert_file and key_file go together"};
    if (!config.certFile.empty() && config.caFile.empty())
        throw ConfigError{"a client certificate needs TLS: set ca_file"};
    if (!config.passwordFile.empty() && config.user.empty())
        throw ConfigError{"password_file needs a user"};
    // The contents are dropped. Reading them now reports a missing or unreadable file together
    // with the other configuration errors and not at the first connection.
    for (const auto* file : {&config.caFile, &config.certFile, &config.keyFile}) {
        if (file->empty())
            continue;
        ReadNamedFile(*file, kConfigCap);
    }
    if (!config.settingsFile.empty())
        ReadNamedFile(config.settingsFile, kMaxReadFileBytes);
    CheckTopicText(config);
    // With CREDENTIALS_DIRECTORY set, ReadPassword takes the password from there and never opens
    // password_file, so that file's presence and mode don't matter.
    if (!config.passwordFile.empty() && std::getenv("CREDENTIALS_DIRECTORY") == nullptr) {
        const auto read = ReadNamedFile(config.passwordFile, kPasswordCap);
        // Any permission bit for group or others is refused, not just reading: 0640 leaves 040
        // under the mask and fails, 0600 leaves nothing and passes.
        if ((read.mode & (S_IRWXG | S_IRWXO)) != 0)
            throw ConfigError{config.passwordFile +
                              ": others may read it; make it readable by its owner only "
                              "(chmod 600)"};
    }
}

// Reads the file anew on each call, so a changed password is picked up by the next one. Throws
// ConfigError if the file can't be read.
std::string ReadPassword(const Config& config) {
    std::string path = config.passwordFile;
    // systemd sets this variable for a service with credentials; the file in that directory then
    // takes precedence over password_file.
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"))
        path = std::string(credentials) + "/broker-password";
    // Blanks at either end are kept, unlike in configuration values, since they may belong to the
    // password.
    std::string password = ReadNamedFile(path, kPasswordCap).content;
    // One line: the trailing newline an editor adds is not part of it.
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    return password;
}

} // namespace cd::daemon
