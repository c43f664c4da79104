/*
 * Connects the MQTT broker to the bus workers. A network thread running connectLoop drives the
 * library, whose callbacks lead to onMessage, which submits a Job to the worker of its bus or
 * publishes a refusal. busesMutex_ covers the workers and the remembered ids, clientMutex_
 * publishing and the client's making and destroying, waitMutex_ the reconnect flags, and
 * pendingMutex_ the count of unacknowledged messages. Where locks nest, the order is busesMutex_,
 * clientMutex_, pendingMutex_. Stopping the client joins the network thread, so it must be done
 * without busesMutex_ held.
 */
#include "Service.h"

#include "Discovery.h"
#include "Log.h"
#include "Requests.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace cd::daemon {

namespace {

constexpr int kKeepAliveSeconds = 30;
// The waits between tries go 1, 2, 4, 8, 16, 32 and then 60 seconds.
constexpr int kFirstBackOffSeconds = 1;
constexpr int kLastBackOffSeconds = 60;
// How long the broker keeps the session, and the commands sent meanwhile, while we are away.
constexpr int kSessionExpirySeconds = 7 * 24 * 3600;
// Counted per bus: the 1025th message_id pushes out the oldest.
constexpr std::size_t kRememberedIds = 1024;
constexpr int kReceiveMaximum = 1000;
// How long a stop waits for the broker to take the last results and the goodbye.
constexpr int kGoodbyeSeconds = 5;

// self is the Service given to mosquitto_new. The C library takes plain functions, so this one and
// the three below only pass the call on; they run inside mosquitto_loop, on the network thread.
void ConnectCallback(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    static_cast<Service*>(self)->onConnect(rc);
}

void DisconnectCallback(mosquitto*, void* self, int rc, const mosquitto_property*) {
    static_cast<Service*>(self)->onDisconnect(rc);
}

void PublishCallback(mosquitto*, void* self, int, int, const mosquitto_property*) {
    static_cast<Service*>(self)->onPublished();
}

void MessageCallback(mosquitto*, void* self, const mosquitto_message* message,
                     const mosquitto_property* properties) {
    static_cast<Service*>(self)->onMessage(message, properties);
}

std::string DefaultClientId() {
    char host[256] = {};
    // One byte less than the buffer, so a name that was cut off still ends in a zero byte.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "counterd";
    std::string id = std::string("counterd-") + host;
    // Keeps to the 64 characters that client_id may have: 9 for "counterd-" and up to 55 of the
    // host name.
    return id.substr(0, 64);
}

// Lists what is fixed while connecting: address, login, TLS files, the prefix of will and
// subscriptions, and the announcements. A setting used there but not compared here would not take
// effect on a reload. Buses are left out, so changing them keeps the connection.
bool SameBroker(const Config& a, const Config& b) {
    return a.host == b.host && a.port == b.port && a.clientId == b.clientId && a.user == b.user &&
           a.passwordFile == b.passwordFile && a.caFile == b.caFile && a.certFile == b.certFile &&
           a.keyFile == b.keyFile && a.prefix == b.prefix && a.discovery == b.discovery &&
           a.discoveryPrefix == b.discoveryPrefix;
}

} // namespace

Service::Service(Config config, BusWorker::DeviceFactory makeDevice)
    : config_(std::move(config)), makeDevice_(std::move(makeDevice)) {
    // The broker finds a kept session by the client id, so there has to be one.
    if (config_.clientId.empty())
        config_.clientId = DefaultClientId();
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
        // A reload comes here again after stopClient, which left stopping_ true.
        std::lock_guard lock(waitMutex_);
        stopping_ = false;
        connected_ = false;
    }
    {
        std::lock_guard pending(pendingMutex_);
        // Messages still unacknowledged went with the old client and must not hold up the next
        // goodbye.
        pending_ = 0;
    }
    // Held to the end of the function, so a worker that publishes meanwhile waits until the client
    // is set up.
    std::lock_guard lock(clientMutex_);
    // No clean start: the broker keeps our subscriptions and the commands sent while we are away.
    client_ = mosquitto_new(config_.clientId.c_str(), false, this);
    if (!client_)
        throw ConfigError{"cannot make an MQTT client (out of memory)"};
    // Session expiry and correlation data are MQTT 5 properties, so the version is chosen before
    // connecting.
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Tells the library that other threads call it while connectLoop runs mosquitto_loop itself.
    mosquitto_threaded_set(client_, true);
    // A command is a packet of a few dozen bytes: sent at once, not held for the next one.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    // The broker drops what it queues for a client beyond its limit (1000 by default), acknowledged
    // or not; commands in flight to us do not count there, so let a burst be in flight.
    mosquitto_int_option(client_, MOSQ_OPT_RECEIVE_MAXIMUM, kReceiveMaximum);
    const std::string statusTopic = config_.prefix + "/status";
    // The will travels in the CONNECT packet and so must be set before the thread starts. The
    // broker publishes it, retained, when the connection is lost without a goodbye; 7 is the
    // length of "offline".
    mosquitto_will_set_v5(client_, statusTopic.c_str(), 7, "offline", 1, true, nullptr);
    if (!config_.user.empty()) {
        std::string password;
        if (!config_.passwordFile.empty())
            password = ReadPassword(config_);
        // Without password_file the user is sent with no password, which is not the same as an
        // empty one.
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
    // Comes last, once options, will, login and callbacks are in place, because the thread
    // connects at once.
    network_ = std::thread([this] { connectLoop(); });
}

// Connects, runs the connection while it lasts, and after a loss waits longer each time (up to
// a minute) before the next try. The session expiry goes with every CONNECT, so it is its own
// loop rather than the library's reconnect.
void Service::connectLoop() {
    int backOff = kFirstBackOffSeconds;
    for (;;) {
        mosquitto_property* properties = nullptr;
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     kSessionExpirySeconds);
        int rc = mosquitto_connect_bind_v5(client_, config_.host.c_str(), config_.port,
                                           kKeepAliveSeconds, nullptr, properties);
        mosquitto_property_free_all(&properties);
        if (rc == MOSQ_ERR_SUCCESS) {
            // Each pass waits up to 1000 ms for traffic and runs the callbacks. The first result
            // other than success ends it, and our own disconnect counts as one.
            while ((rc = mosquitto_loop(client_, 1000, 1)) == MOSQ_ERR_SUCCESS) {
            }
            // A TLS handshake may fail only here, after the connect returned.
            if (rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_CONN_LOST)
                Log(LogLevel::Warning, "the connection to the broker at " + config_.host + ":" +
                                           std::to_string(config_.port) +
                                           " failed: " + mosquitto_strerror(rc));
        } else {
            Log(LogLevel::Warning, "cannot reach the broker at " + config_.host + ":" +
                                       std::to_string(config_.port) + ": " +
                                       mosquitto_strerror(rc));
        }
        std::unique_lock lock(waitMutex_);
        // Tested before the message and the wait, so a stop does not announce another try.
        if (stopping_)
            return;
        // Only an accepted connection starts the waits over. A broker that answers but refuses
        // keeps them growing, since onConnect then leaves connected_ false.
        if (connected_)
            backOff = kFirstBackOffSeconds;
        connected_ = false;
        Log(LogLevel::Info, "connecting to the broker again in " + std::to_string(backOff) + " s");
        // The wait gives up the lock, so stopClient can set stopping_ and end it early.
        if (waitWake_.wait_for(lock, std::chrono::seconds(backOff), [this] { return stopping_; }))
            return;
        backOff = std::min(backOff * 2, kLastBackOffSeconds);
    }
}

void Service::onConnect(int reasonCode) {
    if (reasonCode != 0) {
        Log(LogLevel::Error, "the broker refused the connection: " +
                                 std::string(mosquitto_reason_string(reasonCode)) +
                                 (reasonCode == MQTT_RC_NOT_AUTHORIZED ||
                                          reasonCode == MQTT_RC_BAD_USERNAME_OR_PASSWORD
                                      ? " (check user and password_file)"
                                      : ""));
        return;
    }
    {
        std::lock_guard lock(waitMutex_);
        connected_ = true;
    }
    Log(LogLevel::Info, "connected to the broker at " + config_.host + ":" +
                            std::to_string(config_.port) + " as " + config_.clientId);
    // With the default prefix these are "counter-display/+/+/set" and "counter-display/+/scan",
    // the two shapes that ParseTopic accepts.
    const std::string sets = config_.prefix + "/+/+/set";
    const std::string scans = config_.prefix + "/+/scan";
    char* topics[] = {const_cast<char*>(sets.c_str()), const_cast<char*>(scans.c_str())};
    // Repeated at each connect, because the broker may have dropped the session and its
    // subscriptions.
    mosquitto_subscribe_multiple(client_, nullptr, 2, topics, 1, 0, nullptr);
    const std::string statusTopic = config_.prefix + "/status";
    publish(statusTopic, "online", true, std::nullopt);
    Config config;
    {
        // A reload that keeps the broker may change the buses meanwhile.
        std::lock_guard lock(busesMutex_);
        config = config_;
    }
    if (config.discovery)
        for (const auto& [topic, payload] : DiscoveryMessages(config))
            publish(topic, payload, true, std::nullopt);
}

void Service::onDisconnect(int reasonCode) {
    // Zero is a normal disconnect, such as the one stopClient asks for.
    if (reasonCode != 0)
        Log(LogLevel::Warning,
            "lost the broker: " + std::string(mosquitto_reason_string(reasonCode)));
}

// seen_ holds for each bus a queue in order of arrival and a set for look-up. onMessage calls this
// and remember with busesMutex_ held.
bool Service::seen(const std::string& bus, const std::string& messageId) {
    return seen_[bus].second.count(messageId) > 0;
}

void Service::remember(const std::string& bus, const std::string& messageId) {
    auto& [order, ids] = seen_[bus];
    // Expects an id that seen has just denied. A repeated one would be queued twice, and dropping
    // its older entry would erase it from the set while the newer one still stands.
    ids.insert(messageId);
    order.push_back(messageId);
    if (order.size() > kRememberedIds) {
        ids.erase(order.front());
        order.pop_front();
    }
}

void Service::onMessage(const mosquitto_message* message, const mosquitto_property* properties) {
    // Held for the whole message, so a reload or shutdown cannot take the worker away between the
    // look-up and submit.
    std::lock_guard lock(busesMutex_);
    const auto parts = ParseTopic(config_.prefix, message->topic);
    if (!parts)
        return;
    std::optional<std::string> correlation;
    void* data = nullptr;
    uint16_t length = 0;
    // The library hands back an allocated copy, which is freed here once the string has its own.
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                       false)) {
        correlation = std::string(static_cast<const char*>(data), length);
        free(data);
    }
    // Points into the library's message, so it is good only during this callback.
    const std::string_view payload(
        static_cast<const char*>(message->payload),
        message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    // For example "counter-display/main/05/result", or "counter-display/main/scan/result" for a
    // scan.
    const std::string resultTopic =
        config_.prefix + "/" + parts->bus + "/" +
        (parts->scan ? std::string("scan/result") : parts->target + "/result");
    const auto refuse = [&](const std::string& command, const std::string& outcome,
                            const std::string& text) {
        publish(resultTopic, RefusedJson(command, outcome, text), false, correlation);
    };
    // Must come before the look-up: shutdown has emptied buses_, and the answer would otherwise be
    // that there is no such bus.
    if (shuttingDown_) {
        refuse(parts->scan ? "scan" : "", "cancelled", "the service is stopping");
        return;
    }
    const auto bus = buses_.find(parts->bus);
    if (bus == buses_.end()) {
        refuse("", "bad-request", "no bus " + words::Echo(parts->bus) + " here");
        return;
    }
    Job job;
    if (parts->scan) {
        job.target = "scan";
        job.correlation = correlation;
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
    job.target = parts->target;
    job.correlation = correlation;
    try {
        job.command = ParsePayload(parts->target, payload);
    } catch (const words::UsageError& e) {
        refuse("", "bad-request", e.what());
        return;
    }
    const std::string messageId = job.command.messageId;
    // QoS 1 may deliver a message twice; the id keeps the repeat from running again. The same id
    // on another bus is a different one.
    if (!messageId.empty() && seen(parts->bus, messageId)) {
        refuse(job.command.commandText, "duplicate",
               "message_id " + words::Echo(messageId) + " has run already");
        return;
    }
    // Copied out now, because submit takes the job by move and a refusal still needs the text.
    const std::string commandText = job.command.commandText;
    if (!bus->second->submit(std::move(job))) {
        refuse(commandText, "busy",
               "the bus's queue is full (" + std::to_string(config_.queueLimit) + " commands)");
        return;
    }
    // Only a command taken counts as run: one answered "busy" may be sent again.
    if (!messageId.empty())
        remember(parts->bus, messageId);
}

void Service::publish(const std::string& topic, const std::string& payload, bool retain,
                      const std::optional<std::string>& correlation) {
    mosquitto_property* properties = nullptr;
    // The data was read in onMessage with a 16-bit length, so the cast loses nothing.
    if (correlation)
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation->data(),
                                      static_cast<uint16_t>(correlation->size()));
    std::lock_guard lock(clientMutex_);
    // Before the client is made, and between stopClient and startClient in a reload, there is none
    // and the message is dropped.
    if (client_) {
        const int rc =
            mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, retain, properties);
        // Messages go out at QoS 1, so each one accepted is counted here and taken off in
        // onPublished when its acknowledgement comes.
        if (rc == MOSQ_ERR_SUCCESS) {
            std::lock_guard pending(pendingMutex_);
            ++pending_;
        }
        // A missing connection is not logged for each message, as connectLoop reports it.
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
            Log(LogLevel::Warning, "cannot publish on " + topic + ": " + mosquitto_strerror(rc));
    }
    mosquitto_property_free_all(&properties);
}

void Service::stopClient() {
    {
        std::lock_guard lock(waitMutex_);
        // Set under the lock, so connectLoop cannot miss it between its test and its wait.
        stopping_ = true;
    }
    waitWake_.notify_all();
    {
        std::lock_guard lock(clientMutex_);
        // The lock ends with this block, because publish below takes it itself.
        if (!client_)
            return;
    }
    // A clean goodbye keeps the will back: say offline ourselves. The library drops what it has
    // not written yet when it disconnects, so the last results and the goodbye are waited for
    // (while the broker is reachable at all).
    publish(config_.prefix + "/status", "offline", true, std::nullopt);
    {
        std::unique_lock pending(pendingMutex_);
        // Returns early once the count is down to zero; after the time limit the stop goes on
        // regardless.
        pendingDone_.wait_for(pending, std::chrono::seconds(kGoodbyeSeconds),
                              [this] { return pending_ <= 0; });
    }
    {
        std::lock_guard lock(clientMutex_);
        mosquitto_disconnect_v5(client_, 0, nullptr);
    }
    // clientMutex_ must be free here, as the thread may need it in publish to finish. The client
    // is destroyed after the join because connectLoop uses client_ without the lock. There is no
    // thread to join if startClient threw part-way.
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
    // Without this, an empty client_id would differ from the name in use and force a reconnect.
    if (config.clientId.empty())
        config.clientId = DefaultClientId();
    const bool reconnect = !SameBroker(config, config_);
    // Done before busesMutex_ is taken, since the network thread may be waiting for that lock in
    // onMessage while stopClient joins it. config_ is still the old one, so "offline" goes out
    // under the old prefix.
    if (reconnect)
        stopClient();
    {
        std::lock_guard lock(busesMutex_);
        // Workers are matched by exact name. One that stays gets its new settings through update;
        // one whose bus is gone is stopped and then erased.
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
        // Must precede startClient, which takes address, login and prefix from config_.
        config_ = config;
    }
    if (reconnect)
        startClient();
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
