#include "Service.h"

#include "Discovery.h"
#include "Log.h"
#include "Requests.h"

#include "core/protocol/Frames.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <random>
#include <unistd.h>
#include <utility>

namespace cd::daemon {

namespace {

constexpr int kKeepAliveSeconds = 30;
// The wait before the next try grows to a few seconds, never more: a broker that is back is
// found again within them, whatever the outage's length. Each wait is drawn from its upper half,
// so services that lost one broker together do not all come back in the same instant.
constexpr int kFirstBackOffMs = 500;
constexpr int kLastBackOffMs = 3000;
// The largest packet the broker may send us: a command is at most 512 bytes, its topic and
// properties (correlation data, Response Topic) a few hundred more. The broker drops larger ones
// for us instead of making us take them in.
constexpr int kMaxPacketBytes = 16 * 1024;
// How long the broker keeps the session, and the commands sent meanwhile, while we are away.
constexpr int kSessionExpirySeconds = 7 * 24 * 3600;
// Beyond the window, message ids are forgotten the oldest first past this many, or this many
// bytes of them (an id may be a few hundred bytes long).
constexpr std::size_t kRememberedIds = 65536;
constexpr std::size_t kRememberedBytes = 4 * 1024 * 1024;
constexpr int kReceiveMaximum = 1000;
// How long a stop waits for the broker to take the last results and the goodbye.
constexpr int kGoodbyeSeconds = 5;
// How long a process waits for another one's word that a bus is taken, at its first connection.
constexpr int kClaimMs = 1000;

// self is the Service given to mosquitto_new. The C library takes plain functions, so this one and
// the three below only pass the call on; they run inside mosquitto_loop, on the network thread.
void ConnectCallback(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    static_cast<Service*>(self)->onConnect(rc);
}

void DisconnectCallback(mosquitto*, void* self, int rc, const mosquitto_property* properties) {
    // MQTT 5: the broker may say why in words of its own.
    std::string reason;
    char* text = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_REASON_STRING, &text, false)) {
        reason = text;
        free(text);
    }
    static_cast<Service*>(self)->onDisconnect(rc, reason);
}

void PublishCallback(mosquitto*, void* self, int, int, const mosquitto_property*) {
    static_cast<Service*>(self)->onPublished();
}

void MessageCallback(mosquitto*, void* self, const mosquitto_message* message,
                     const mosquitto_property* properties) {
    static_cast<Service*>(self)->onMessage(message, properties);
}

bool SameBroker(const Config& a, const Config& b) {
    return BrokerList(a) == BrokerList(b) && a.clientId == b.clientId && a.user == b.user &&
           a.passwordFile == b.passwordFile && a.caFile == b.caFile && a.certFile == b.certFile &&
           a.keyFile == b.keyFile && a.prefix == b.prefix && a.protocol == b.protocol;
}

std::map<std::string, std::string> Discovered(const Config& config) {
    std::map<std::string, std::string> out;
    if (config.discovery)
        for (auto& [topic, payload] : DiscoveryMessages(config))
            out.emplace(std::move(topic), std::move(payload));
    return out;
}

std::vector<int> DiscoveredBoards(const BusConfig& bus) {
    std::vector<int> ids = bus.counters;
    ids.insert(ids.end(), bus.clocks.begin(), bus.clocks.end());
    return ids;
}

// The board a topic addresses, whatever it was called there ("05", "05-05", "Gate _5"): one
// message id runs once per board, not once per spelling.
std::string BoardKey(const std::vector<BusConfig>& buses, const TopicParts& parts) {
    const auto bus = std::find_if(buses.begin(), buses.end(),
                                  [&](const BusConfig& b) { return b.name == parts.bus; });
    const std::string target = bus != buses.end() ? TargetOf(*bus, parts.target) : parts.target;
    std::string key = parts.bus + "/";
    try {
        std::vector<int> ids = words::ParseBoardIdList(target);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (const int id : ids)
            key += frames::BoardIdText(id) + ",";
    } catch (const words::UsageError&) {
        key += target;
    }
    return key;
}

bool Contains(const std::vector<int>& ids, int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The reasons a connection ended: the library's own error, or the broker's reason code when it
// said goodbye itself (MQTT 5 DISCONNECT; reason codes start at 0x80).
std::string DisconnectReason(int rc) {
    return rc >= 0x80 ? mosquitto_reason_string(rc) : mosquitto_strerror(rc);
}

std::string Seconds(int ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", ms / 1000.0);
    return text;
}

} // namespace

Service::Service(Config config, BusWorker::DeviceFactory makeDevice)
    : config_(std::move(config)), makeDevice_(std::move(makeDevice)) {
    if (config_.clientId.empty())
        config_.clientId = DefaultClientId(config_, "");
}

// shutdown may have run already; a second run finds no buses and no client left to stop.
Service::~Service() {
    shutdown();
}

void Service::start() {
    // Workers come first: the broker may deliver waiting commands as soon as the client connects,
    // and each needs its bus.
    startBuses();
    startClient();
}

void Service::startBuses() {
    std::lock_guard lock(busesMutex_);
    for (const auto& bus : config_.buses)
        buses_[bus.name] = std::make_unique<BusWorker>(bus, config_, *this, makeDevice_);
}

void Service::startClient() {
    {
        std::lock_guard lock(waitMutex_);
        stopping_ = false;
        connected_ = false;
        protocol_ = config_.protocol == MqttProtocol::V311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5;
        refusedFive_ = false;
        refusedNow_ = false;
        lastProblem_.clear();
    }
    {
        std::lock_guard pending(pendingMutex_);
        pending_ = 0;
    }
    std::lock_guard lock(clientMutex_);
    // No clean start: the broker keeps our subscriptions and the commands sent while we are away.
    client_ = mosquitto_new(config_.clientId.c_str(), false, this);
    if (!client_)
        throw ConfigError{"cannot make an MQTT client (out of memory)"};
    mosquitto_threaded_set(client_, true);
    // A command is a packet of a few dozen bytes: sent at once, not held for the next one.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    // The broker drops what it queues for a client beyond its limit (1000 by default), acknowledged
    // or not; commands in flight to us do not count there, so let a burst be in flight.
    mosquitto_int_option(client_, MOSQ_OPT_RECEIVE_MAXIMUM, kReceiveMaximum);
    const std::string statusTopic = StatusTopic(config_);
    mosquitto_will_set_v5(client_, statusTopic.c_str(), 7, "offline", 1, true, nullptr);
    if (!config_.user.empty()) {
        std::string password;
        if (!config_.passwordFile.empty())
            password = ReadPassword(config_);
        mosquitto_username_pw_set(client_, config_.user.c_str(),
                                  config_.passwordFile.empty() ? nullptr : password.c_str());
        std::fill(password.begin(), password.end(), '\0');
    }
    if (!config_.caFile.empty()) {
        const int rc =
            mosquitto_tls_set(client_, config_.caFile.c_str(), nullptr,
                              config_.certFile.empty() ? nullptr : config_.certFile.c_str(),
                              config_.keyFile.empty() ? nullptr : config_.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            throw ConfigError{"TLS set-up failed: " + std::string(mosquitto_strerror(rc))};
    }
    mosquitto_connect_v5_callback_set(client_, ConnectCallback);
    mosquitto_disconnect_v5_callback_set(client_, DisconnectCallback);
    mosquitto_message_v5_callback_set(client_, MessageCallback);
    mosquitto_publish_v5_callback_set(client_, PublishCallback);
    network_ = std::thread([this] { connectLoop(); });
}

// Connects, runs the connection while it lasts, and after a loss waits a little longer each time
// (up to a few seconds) before the next try, each try on the next node of the list. The session
// expiry goes with every CONNECT, so it is its own loop rather than the library's reconnect. With
// `protocol = auto` a broker that refuses MQTT 5, or drops the attempt without a word, is spoken
// to in 3.1.1 from the next try on, at once.
void Service::connectLoop() {
    std::minstd_rand random(std::random_device{}());
    int backOff = kFirstBackOffMs;
    const auto brokers = BrokerList(config_);
    std::size_t next = 0;
    // A broker that stays away or keeps refusing is said once, not at every try.
    const auto problem = [this](const std::string& text) {
        std::lock_guard lock(waitMutex_);
        if (text == lastProblem_)
            return;
        lastProblem_ = text;
        Log(LogLevel::Warning, text);
    };
    for (;;) {
        const auto& [host, port] = brokers[next % brokers.size()];
        const std::string broker = host + ":" + std::to_string(port);
        int protocol = 0;
        std::string said;
        {
            std::lock_guard lock(waitMutex_);
            protocol = protocol_;
            said = lastProblem_;
            broker_ = broker;
        }
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, protocol);
        mosquitto_property* properties = nullptr;
        if (protocol == MQTT_PROTOCOL_V5) {
            mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                         kSessionExpirySeconds);
            mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                         kMaxPacketBytes);
        }
        int rc = mosquitto_connect_bind_v5(client_, host.c_str(), port, kKeepAliveSeconds, nullptr,
                                           properties);
        mosquitto_property_free_all(&properties);
        bool silent = false; // the broker took the connection and closed it without an answer
        if (rc == MOSQ_ERR_SUCCESS) {
            while ((rc = mosquitto_loop(client_, claiming() ? 50 : 1000, 1)) == MOSQ_ERR_SUCCESS) {
                if (claimDone())
                    serve();
            }
            // A TLS handshake may fail only here, after the connect returned. A refusal has
            // been said by its reason already.
            bool refused = false;
            bool answered = false;
            {
                std::lock_guard lock(waitMutex_);
                refused = std::exchange(refusedNow_, false);
                answered = connected_;
            }
            silent = !refused && !answered && (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST);
            if (!refused && rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_CONN_LOST)
                problem("the connection to the broker at " + broker +
                        " failed: " + mosquitto_strerror(rc));
        } else {
            problem("cannot reach the broker at " + broker + ": " + mosquitto_strerror(rc));
        }
        std::unique_lock lock(waitMutex_);
        if (stopping_)
            return;
        if (connected_)
            backOff = kFirstBackOffMs;
        connected_ = false;
        if ((refusedFive_ || silent) && protocol_ == MQTT_PROTOCOL_V5 &&
            config_.protocol == MqttProtocol::Auto) {
            protocol_ = MQTT_PROTOCOL_V311;
            Log(LogLevel::Warning,
                "the broker at " + broker +
                    (refusedFive_ ? " does not speak MQTT 5"
                                  : " closed the MQTT 5 connection without an answer") +
                    ": speaking 3.1.1 (no Response Topic, correlation data or maximum packet "
                    "size)");
            continue;
        }
        ++next;
        const std::string nextBroker =
            brokers.size() > 1 ? " at " + brokers[next % brokers.size()].first + ":" +
                                     std::to_string(brokers[next % brokers.size()].second)
                               : "";
        const int wait = backOff / 2 + static_cast<int>(random() % (backOff / 2 + 1));
        if (lastProblem_ != said || lastProblem_.empty())
            Log(LogLevel::Info, "connecting to the broker" + nextBroker + " again in " +
                                    Seconds(wait) + " s, and every few seconds while it fails");
        if (waitWake_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return stopping_; }))
            return;
        backOff = std::min(backOff * 2, kLastBackOffMs);
    }
}

bool Service::claiming() const {
    std::lock_guard lock(waitMutex_);
    return !claimed_ && claimUntil_.has_value();
}

// The moment for the claim has passed without another process's word: the buses are ours.
bool Service::claimDone() {
    std::lock_guard lock(waitMutex_);
    if (claimed_ || !claimUntil_ || !conflict_.empty() ||
        std::chrono::steady_clock::now() < *claimUntil_)
        return false;
    claimed_ = true;
    claimUntil_.reset();
    return true;
}

std::string Service::conflict() const {
    std::lock_guard lock(waitMutex_);
    return conflict_;
}

// "who ID": a process asks for the bus; "mine ID": the process that has it answers.
void Service::onClaim(const std::string& bus, std::string_view payload) {
    const auto space = payload.find(' ');
    if (space == std::string_view::npos)
        return;
    const std::string_view word = payload.substr(0, space);
    const std::string other(payload.substr(space + 1));
    if (other == config_.clientId)
        return;
    std::unique_lock lock(waitMutex_);
    if (word == "who" && claimed_) {
        lock.unlock();
        publish(config_.prefix + "/" + bus + "/claim", "mine " + config_.clientId, false,
                std::nullopt);
    } else if (word == "mine" && !claimed_ && conflict_.empty()) {
        conflict_ = "bus " + text::Quoted(bus) + " is served on the prefix " +
                    text::Quoted(config_.prefix) + " by " + text::Quoted(other) +
                    " already: a bus belongs to one process; not started";
        Log(LogLevel::Error, conflict_);
        lock.unlock();
        // The signal thread stops the service, as for SIGTERM, and the exit says why.
        kill(getpid(), SIGTERM);
    }
}

bool Service::speaksFive() const {
    std::lock_guard lock(waitMutex_);
    return protocol_ == MQTT_PROTOCOL_V5;
}

void Service::onConnect(int reasonCode) {
    if (reasonCode != 0) {
        bool five = true;
        {
            std::lock_guard lock(waitMutex_);
            five = protocol_ == MQTT_PROTOCOL_V5;
            // A 3.1.1 broker answers a 5 CONNECT with its own refusal, which the library hands
            // on as "unsupported protocol version".
            if (five && (reasonCode == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
                         reasonCode == CONNACK_REFUSED_PROTOCOL_VERSION))
                refusedFive_ = true;
            refusedNow_ = true;
            if (refusedFive_ && config_.protocol == MqttProtocol::Auto)
                return;
        }
        const std::string reason =
            five ? mosquitto_reason_string(reasonCode) : mosquitto_connack_string(reasonCode);
        const bool credentials = five ? (reasonCode == MQTT_RC_NOT_AUTHORIZED ||
                                         reasonCode == MQTT_RC_BAD_USERNAME_OR_PASSWORD)
                                      : (reasonCode == CONNACK_REFUSED_BAD_USERNAME_PASSWORD ||
                                         reasonCode == CONNACK_REFUSED_NOT_AUTHORIZED);
        const std::string text = "the broker refused the connection: " + reason +
                                 (credentials ? " (check user and password_file)" : "");
        std::lock_guard lock(waitMutex_);
        if (text != lastProblem_)
            Log(LogLevel::Error, text);
        lastProblem_ = text;
        return;
    }
    int protocol = 0;
    std::string broker;
    {
        std::lock_guard lock(waitMutex_);
        connected_ = true;
        lastProblem_.clear();
        protocol = protocol_;
        broker = broker_;
    }
    Log(LogLevel::Info, "connected to the broker at " + broker + " as " + config_.clientId +
                            (protocol == MQTT_PROTOCOL_V5 ? " (MQTT 5)" : " (MQTT 3.1.1)"));
    // Earlier runs took every bus of the prefix, and the broker keeps a session's subscriptions:
    // those would bring other processes' commands here.
    const std::string everySet = config_.prefix + "/+/+/set";
    const std::string everyScan = config_.prefix + "/+/scan";
    char* wide[] = {const_cast<char*>(everySet.c_str()), const_cast<char*>(everyScan.c_str())};
    mosquitto_unsubscribe_multiple(client_, nullptr, 2, wide, nullptr);
    std::vector<std::string> names;
    {
        std::lock_guard lock(busesMutex_);
        for (const auto& bus : config_.buses)
            names.push_back(bus.name);
    }
    // A bus is one process's: at the first connection each bus is asked for on its claim topic,
    // and the commands are taken only when no other process has said it is its within a moment.
    // Not retained, so that it holds where retained messages stay on one node of a cluster.
    std::vector<std::string> claims;
    for (const auto& name : names)
        claims.push_back(config_.prefix + "/" + name + "/claim");
    std::vector<char*> claimTopics;
    for (auto& claim : claims)
        claimTopics.push_back(claim.data());
    mosquitto_subscribe_multiple(client_, nullptr, static_cast<int>(claimTopics.size()),
                                 claimTopics.data(), 1, 0, nullptr);
    bool claimed = false;
    {
        std::lock_guard lock(waitMutex_);
        claimed = claimed_;
        if (!claimed)
            claimUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClaimMs);
    }
    if (!claimed) {
        for (const auto& claim : claims)
            publish(claim, "who " + config_.clientId, false, std::nullopt);
        return;
    }
    serve();
}

// The buses are this process's: their commands are taken, and it says it is online.
void Service::serve() {
    std::vector<std::string> names;
    {
        std::lock_guard lock(busesMutex_);
        for (const auto& bus : config_.buses)
            names.push_back(bus.name);
    }
    subscribeBuses(names, true);
    // What an earlier run announced and this configuration no longer names (changed while the
    // service was stopped) comes back retained on this filter and is cleared in onMessage.
    // Home Assistant says "online" there when it starts: it asks for the configurations then,
    // where retained ones may not reach it (RabbitMQ keeps them on one node only).
    if (config_.discovery) {
        const std::string announced = DiscoveryFilter(config_);
        mosquitto_subscribe_v5(client_, nullptr, announced.c_str(), 1, 0, nullptr);
        const std::string birth = config_.discoveryPrefix + "/status";
        mosquitto_subscribe_v5(client_, nullptr, birth.c_str(), 1, 0, nullptr);
    }
    publish(StatusTopic(config_), "online", true, std::nullopt);
    Config config;
    {
        // A reload that keeps the broker may change the buses meanwhile.
        std::lock_guard lock(busesMutex_);
        config = config_;
    }
    for (const auto& [topic, payload] : Discovered(config))
        publish(topic, payload, true, std::nullopt);
    std::lock_guard lock(busesMutex_);
    saidRetained_ = false;
    saidResponseTopic_ = false;
    if (!askedBoards_) {
        askedBoards_ = true;
        Config none;
        askDiscoveredBoards(none);
    }
}

// A discovered board is unavailable in Home Assistant until its state is known: each board that
// is new to the configuration is asked once (a polled board is asked by its poll anyway).
// Called with busesMutex_ held.
void Service::askDiscoveredBoards(const Config& before) {
    if (!config_.discovery)
        return;
    for (const auto& bus : config_.buses) {
        const auto worker = buses_.find(bus.name);
        if (worker == buses_.end())
            continue;
        const auto old = std::find_if(before.buses.begin(), before.buses.end(),
                                      [&](const BusConfig& b) { return b.name == bus.name; });
        for (const int id : DiscoveredBoards(bus)) {
            if (Contains(bus.poll, id) || (before.discovery && old != before.buses.end() &&
                                           Contains(DiscoveredBoards(*old), id)))
                continue;
            Job job;
            job.target = frames::BoardIdText(id);
            job.command = ParsePayload(job.target, "status");
            job.quiet = true;
            worker->second->submit(std::move(job));
        }
    }
}

// Only this process's buses: another process on the same prefix answers for its own, and a
// refusal from here would contradict its result. A retained command is an old one: it must not
// run again at every restart. MQTT 5 lets the broker keep it to itself; 3.1.1 cannot, and the
// retain flag of each message tells then.
void Service::subscribeBuses(const std::vector<std::string>& buses, bool subscribe) {
    std::vector<std::string> filters;
    for (const auto& bus : buses) {
        filters.push_back(config_.prefix + "/" + bus + "/+/set");
        filters.push_back(config_.prefix + "/" + bus + "/scan");
        // Where a newcomer asks whether the bus is taken.
        filters.push_back(config_.prefix + "/" + bus + "/claim");
    }
    if (filters.empty())
        return;
    std::vector<char*> topics;
    for (auto& filter : filters)
        topics.push_back(filter.data());
    const int count = static_cast<int>(topics.size());
    if (subscribe)
        mosquitto_subscribe_multiple(client_, nullptr, count, topics.data(), 1,
                                     speaksFive() ? MQTT_SUB_OPT_SEND_RETAIN_NEVER : 0, nullptr);
    else
        mosquitto_unsubscribe_multiple(client_, nullptr, count, topics.data(), nullptr);
}

void Service::onDisconnect(int reasonCode, const std::string& reason) {
    std::string broker;
    {
        // A refused connection was never had: its refusal has been said.
        std::lock_guard lock(waitMutex_);
        if (!connected_)
            return;
        broker = broker_;
    }
    if (reasonCode != 0)
        Log(LogLevel::Warning, "lost the broker at " + broker + ": " +
                                   DisconnectReason(reasonCode) +
                                   (reason.empty() ? "" : " (" + text::Quoted(reason) + ")"));
}

void Service::forgetOldIds() {
    const auto oldest =
        std::chrono::steady_clock::now() - std::chrono::seconds(config_.messageIdSeconds);
    while (!seenOrder_.empty() &&
           (seenOrder_.front().first < oldest || seenOrder_.size() > kRememberedIds ||
            seenBytes_ > kRememberedBytes)) {
        seenBytes_ -= seenOrder_.front().second.size();
        seenIds_.erase(seenOrder_.front().second);
        seenOrder_.pop_front();
    }
}

bool Service::seen(const std::string& key) {
    forgetOldIds();
    return seenIds_.count(key) > 0;
}

void Service::remember(const std::string& key) {
    if (!seenIds_.insert(key).second)
        return;
    seenOrder_.emplace_back(std::chrono::steady_clock::now(), key);
    seenBytes_ += key.size();
    forgetOldIds();
}

// Results go back on the request's Response Topic too, but never onto a topic with a meaning of
// its own here: a command topic (the service would take its own result as a command), the
// status, or the discovery configurations.
bool Service::usable(const std::string& responseTopic) const {
    if (mosquitto_pub_topic_check2(responseTopic.c_str(), responseTopic.size()) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_validate_utf8(responseTopic.c_str(), static_cast<int>(responseTopic.size())) !=
            MOSQ_ERR_SUCCESS)
        return false;
    const auto under = [&](const std::string& prefix) {
        return responseTopic.compare(0, prefix.size() + 1, prefix + "/") == 0;
    };
    return !ParseTopic(config_.prefix, responseTopic) && responseTopic != StatusTopic(config_) &&
           !(config_.discovery && under(config_.discoveryPrefix));
}

void Service::onMessage(const mosquitto_message* message, const mosquitto_property* properties) {
    std::lock_guard lock(busesMutex_);
    const std::string where = message->topic;
    if (where.size() > config_.prefix.size() + 7 && where.rfind(config_.prefix + "/", 0) == 0 &&
        where.compare(where.size() - 6, 6, "/claim") == 0) {
        const std::string bus =
            where.substr(config_.prefix.size() + 1, where.size() - config_.prefix.size() - 7);
        if (buses_.count(bus))
            onClaim(bus, std::string_view(static_cast<const char*>(message->payload),
                                          message->payloadlen > 0
                                              ? static_cast<std::size_t>(message->payloadlen)
                                              : 0));
        return;
    }
    if (config_.discovery && config_.discoveryPrefix + "/status" == message->topic) {
        // A retained "online" is Home Assistant's start long ago: the connection sent them all.
        if (!message->retain &&
            std::string_view(static_cast<const char*>(message->payload),
                             message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen)
                                                     : 0) == "online")
            for (const auto& [topic, payload] : Discovered(config_))
                publish(topic, payload, true, std::nullopt);
        return;
    }
    bool announced = false;
    if (config_.discovery &&
        mosquitto_topic_matches_sub(DiscoveryFilter(config_).c_str(), message->topic, &announced) ==
            MOSQ_ERR_SUCCESS &&
        announced) {
        // A configuration this service's configuration does not name any longer: an empty
        // retained message makes Home Assistant drop the entity.
        if (message->retain && message->payloadlen > 0) {
            const auto current = Discovered(config_);
            if (!current.count(message->topic))
                publish(message->topic, "", true, std::nullopt);
        }
        return;
    }
    const auto parts = ParseTopic(config_.prefix, message->topic);
    if (!parts)
        return;
    if (message->retain) {
        // Kept by the broker from long ago (a 3.1.1 broker sends it at every subscription):
        // neither run nor answered, or each restart would run it again.
        if (!std::exchange(saidRetained_, true))
            Log(LogLevel::Warning,
                "a retained command on " + text::Quoted(message->topic) +
                    " is not run: commands are sent without the retain flag (said once per "
                    "connection)");
        return;
    }
    std::optional<std::string> correlation;
    std::optional<std::string> responseTopic;
    void* data = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                       false)) {
        correlation = std::string(static_cast<const char*>(data), length);
        free(data);
    }
    char* topic = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &topic, false)) {
        std::string text = topic;
        free(topic);
        if (usable(text))
            responseTopic = std::move(text);
        else if (!std::exchange(saidResponseTopic_, true))
            Log(LogLevel::Warning, "a Response Topic " + text::Quoted(text) +
                                       " is not used: results go to the result topic only (said "
                                       "once per connection)");
    }
    const std::string_view payload(
        static_cast<const char*>(message->payload),
        message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    const std::string resultTopic =
        config_.prefix + "/" + parts->bus + "/" +
        (parts->scan ? std::string("scan/result") : parts->target + "/result");
    std::string messageId;
    const auto refuse = [&](const std::string& command, const std::string& outcome,
                            const std::string& text) {
        const std::string json = WithMessageId(RefusedJson(command, outcome, text), messageId);
        publish(resultTopic, json, false, correlation);
        if (responseTopic)
            publish(*responseTopic, json, false, correlation);
    };
    const std::string asSent = parts->scan ? std::string("scan") : CommandWordOf(payload);
    if (shuttingDown_) {
        refuse(asSent, "cancelled", "the service is stopping");
        return;
    }
    // Another process's bus (a subscription a session kept from an earlier configuration): its
    // own process answers.
    const auto bus = buses_.find(parts->bus);
    if (bus == buses_.end())
        return;
    Job job;
    job.correlation = correlation;
    job.responseTopic = responseTopic;
    if (parts->scan) {
        job.target = "scan";
        try {
            job.scan = ParseScanPayload(payload);
        } catch (const words::UsageError& e) {
            refuse("scan", "bad-request", e.what());
            return;
        }
        job.command.commandText = "scan";
        if (!bus->second->submit(std::move(job)))
            refuse("scan", "busy",
                   "the bus's queue is full (" + std::to_string(config_.queueLimit) + " commands)");
        return;
    }
    // A board's name in the topic stands for its ID; the result goes back to the topic it came on.
    const auto busConfig = std::find_if(config_.buses.begin(), config_.buses.end(),
                                        [&](const BusConfig& b) { return b.name == parts->bus; });
    job.target = parts->target;
    try {
        job.command = ParsePayload(
            busConfig != config_.buses.end() ? TargetOf(*busConfig, parts->target) : parts->target,
            payload);
    } catch (const words::UsageError& e) {
        refuse(asSent, "bad-request", e.what());
        return;
    }
    messageId = job.command.messageId;
    const std::string key = BoardKey(config_.buses, *parts) + "\n" + messageId;
    if (!messageId.empty() && seen(key)) {
        refuse(job.command.commandText, "duplicate",
               "message_id " + text::Quoted(messageId) + " has run already");
        return;
    }
    const std::string commandText = job.command.commandText;
    if (!bus->second->submit(std::move(job))) {
        refuse(commandText, "busy",
               "the bus's queue is full (" + std::to_string(config_.queueLimit) + " commands)");
        return;
    }
    // Only a command taken counts as run: one answered "busy" may be sent again.
    if (!messageId.empty())
        remember(key);
}

void Service::publish(const std::string& topic, const std::string& payload, bool retain,
                      const std::optional<std::string>& correlation) {
    mosquitto_property* properties = nullptr;
    // 3.1.1 has no properties: the library refuses a publish that carries one.
    if (correlation && speaksFive())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation->data(),
                                      static_cast<uint16_t>(correlation->size()));
    std::lock_guard lock(clientMutex_);
    if (client_) {
        const int rc =
            mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, retain, properties);
        if (rc == MOSQ_ERR_SUCCESS) {
            std::lock_guard pending(pendingMutex_);
            ++pending_;
        }
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
            Log(LogLevel::Warning, "cannot publish on " + topic + ": " + mosquitto_strerror(rc));
    }
    mosquitto_property_free_all(&properties);
}

void Service::stopClient() {
    {
        std::lock_guard lock(waitMutex_);
        stopping_ = true;
    }
    waitWake_.notify_all();
    {
        std::lock_guard lock(clientMutex_);
        if (!client_)
            return;
    }
    // A clean goodbye keeps the will back: say offline ourselves. The library drops what it has
    // not written yet when it disconnects, so the last results and the goodbye are waited for
    // (while the broker is reachable at all).
    publish(StatusTopic(config_), "offline", true, std::nullopt);
    {
        std::unique_lock pending(pendingMutex_);
        pendingDone_.wait_for(pending, std::chrono::seconds(kGoodbyeSeconds),
                              [this] { return pending_ <= 0; });
    }
    {
        std::lock_guard lock(clientMutex_);
        mosquitto_disconnect_v5(client_, 0, nullptr);
    }
    if (network_.joinable())
        network_.join();
    std::lock_guard lock(clientMutex_);
    mosquitto_destroy(client_);
    client_ = nullptr;
}

void Service::onPublished() {
    {
        std::lock_guard pending(pendingMutex_);
        if (pending_ > 0)
            --pending_;
    }
    pendingDone_.notify_all();
}

void Service::reload(const Config& fresh) {
    Config config = fresh;
    if (config.clientId.empty())
        config.clientId = DefaultClientId(config, "");
    const bool reconnect = !SameBroker(config, config_);
    // Home Assistant keeps a retained configuration until it is cleared: a board that is gone
    // from the file gets an empty one, where the old configuration was announced.
    const auto before = Discovered(config_);
    const auto after = Discovered(config);
    for (const auto& [topic, payload] : before)
        if (!after.count(topic))
            publish(topic, "", true, std::nullopt);
    if (reconnect)
        stopClient();
    Config old;
    {
        std::lock_guard lock(busesMutex_);
        for (auto it = buses_.begin(); it != buses_.end();) {
            const auto kept = std::find_if(config.buses.begin(), config.buses.end(),
                                           [&](const BusConfig& b) { return b.name == it->first; });
            if (kept == config.buses.end()) {
                it->second->stop();
                it = buses_.erase(it);
            } else {
                it->second->update(*kept, config);
                ++it;
            }
        }
        for (const auto& bus : config.buses)
            if (!buses_.count(bus.name))
                buses_[bus.name] = std::make_unique<BusWorker>(bus, config, *this, makeDevice_);
        old = config_;
        config_ = config;
        askDiscoveredBoards(old);
    }
    if (!reconnect) {
        // The same session: only the buses that came or went change its subscriptions.
        const auto namesOf = [](const Config& c) {
            std::set<std::string> names;
            for (const auto& bus : c.buses)
                names.insert(bus.name);
            return names;
        };
        const auto before = namesOf(old), now = namesOf(config);
        std::vector<std::string> added, removed;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        std::set_difference(before.begin(), before.end(), now.begin(), now.end(),
                            std::back_inserter(removed));
        std::lock_guard lock(clientMutex_);
        if (client_) {
            subscribeBuses(added, true);
            subscribeBuses(removed, false);
        }
    }
    if (reconnect) {
        startClient();
    } else {
        for (const auto& [topic, payload] : after)
            if (!before.count(topic) || before.at(topic) != payload)
                publish(topic, payload, true, std::nullopt);
    }
    Log(LogLevel::Info, "configuration reloaded: " + std::to_string(config.buses.size()) + " bus" +
                            (config.buses.size() == 1 ? "" : "es"));
}

void Service::shutdown() {
    std::map<std::string, std::unique_ptr<BusWorker>> buses;
    {
        std::lock_guard lock(busesMutex_);
        shuttingDown_ = true;
        // Taken out under the lock but stopped without it, so onMessage can go on answering
        // "cancelled" meanwhile.
        buses.swap(buses_);
    }
    // Every line finishes its command at once, not one after the other.
    for (auto& [name, worker] : buses)
        worker->requestStop();
    for (auto& [name, worker] : buses)
        worker->stop();
    buses.clear();
    // Comes last, so that what the workers publish while stopping still finds a client.
    stopClient();
}

} // namespace cd::daemon
