/*
 * Wraps one libmosquitto client in an object whose state is kept in plain flags rather than asked
 * of the library. The constructor makes the client, sets the protocol version, credentials, last
 * will and TLS, and starts an asynchronous connect. The library's callbacks reach the private
 * handle* members through MqttCallbacks, and those members update m_accepted and m_lastError and
 * pass the news on to the Events handlers. loop() drives the network; once it fails, m_gone is set
 * and every later call returns at once. publish() queues nothing until the broker has accepted the
 * connection.
 */
#include "publish/mqttConnection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <mutex>

namespace pyrolog::publish {

namespace {

// std::call_once makes mosquitto_lib_init run once per process, however many connections are made
// and from whichever threads.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string errorText(int rc) {
    return mosquitto_strerror(rc);
}

} // namespace

// mosquitto_new gets `this` as its userdata, so each static trampoline casts the userdata back to
// the connection; the friend declaration lets them reach the private handlers.
struct MqttCallbacks {
    static void connect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
        static_cast<MqttConnection*>(self)->handleConnect(rc);
    }
    static void disconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
        static_cast<MqttConnection*>(self)->handleDisconnect(rc);
    }
    static void publish(mosquitto*, void* self, int mid, int rc, const mosquitto_property*) {
        static_cast<MqttConnection*>(self)->handlePublish(mid, rc);
    }
    static void message(mosquitto*, void* self, const mosquitto_message* m,
                        const mosquitto_property*) {
        static_cast<MqttConnection*>(self)->handleMessage(m->topic, m->payload, m->payloadlen);
    }
};

MqttConnection::MqttConnection(const Options& options, Events events)
    : m_options(options), m_events(std::move(events)) {
    initLibrary();
    // The client keeps `this` for its callbacks, so the object must stay at one address while it
    // lives; copying is deleted for that reason.
    m_mosq = mosquitto_new(m_options.clientId.c_str(), true, this);
    if (!m_mosq) throw MqttError("The MQTT client could not be made (out of memory).");
    // The constructor may throw, and the destructor does not run then, so check destroys the
    // client itself before throwing. With an empty `what`, as for the connect call, the message is
    // the library's text alone.
    const auto check = [this](int rc, const std::string& what) {
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(m_mosq);
            m_mosq = nullptr;
            throw MqttError(what.empty() ? errorText(rc) : what + ": " + errorText(rc));
        }
    };
    check(mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION,
                               m_options.mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311),
          "MQTT protocol");
    mosquitto_connect_v5_callback_set(m_mosq, MqttCallbacks::connect);
    mosquitto_disconnect_v5_callback_set(m_mosq, MqttCallbacks::disconnect);
    mosquitto_publish_v5_callback_set(m_mosq, MqttCallbacks::publish);
    mosquitto_message_v5_callback_set(m_mosq, MqttCallbacks::message);
    // With a user but no password, null is passed so that only the user name is sent.
    if (!m_options.user.empty())
        check(mosquitto_username_pw_set(m_mosq, m_options.user.c_str(),
                                        m_options.password.empty() ? nullptr
                                                                   : m_options.password.c_str()),
              "MQTT user");
    if (!m_options.willTopic.empty())
        check(mosquitto_will_set(m_mosq, m_options.willTopic.c_str(),
                                 int(m_options.willPayload.size()), m_options.willPayload.data(), 1,
                                 true),
              "MQTT last will");
    if (m_options.broker.tls) {
        // The broker's certificate is checked against the authority and its host name, as a
        // browser does; the CA file is the way to trust a plant's own authority.
        if (m_options.caFile.empty()) {
            check(mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1),
                  "TLS with the system's certificate authorities");
        } else {
            check(mosquitto_tls_set(m_mosq, m_options.caFile.c_str(), nullptr, nullptr, nullptr,
                                    nullptr),
                  "TLS with the certificate authority in " + m_options.caFile);
        }
        // Certificate verification on (1) and TLS 1.2 as the version, applied on both of the CA
        // branches above.
        check(mosquitto_tls_opts_set(m_mosq, 1, "tlsv1.2", nullptr), "TLS options");
    }
    // Returns once connecting has begun; the broker's answer arrives later, through handleConnect,
    // from inside loop().
    check(mosquitto_connect_async(m_mosq, m_options.broker.host.c_str(), m_options.broker.port,
                                  m_options.keepAliveSeconds),
          {});
}

MqttConnection::~MqttConnection() {
    if (m_mosq) mosquitto_destroy(m_mosq);
}

bool MqttConnection::loop(int ms) {
    if (m_gone) return false;
    // The first failure marks the connection gone and fires `disconnected` once. An earlier text,
    // such as a refusal stored by handleConnect or a reason from handleDisconnect, is kept in
    // place of the generic one.
    const int rc = mosquitto_loop(m_mosq, ms, 1);
    if (rc != MOSQ_ERR_SUCCESS && !m_gone) {
        m_gone = true;
        if (m_lastError.empty())
            m_lastError = rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN
                              ? "the connection was lost"
                              : errorText(rc);
        if (m_events.disconnected) m_events.disconnected(m_lastError);
    }
    return !m_gone;
}

int MqttConnection::publish(const std::string& topic, const std::string& payload, int qos,
                            bool retain) {
    // Returns -1 while the broker has not accepted the connection, as well as after it is gone.
    if (m_gone || !m_accepted) return -1;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.c_str(), int(payload.size()),
                                     payload.data(), qos, retain);
    if (rc == MOSQ_ERR_SUCCESS) return mid;
    // Other failures return -1, but a payload too large for the broker throws MqttError, which
    // names the topic.
    if (rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_OVERSIZE_PACKET)
        throw MqttError("A message to " + topic + " is larger than the broker takes.");
    return -1;
}

bool MqttConnection::subscribe(const std::string& topic, int qos) {
    return !m_gone && mosquitto_subscribe(m_mosq, nullptr, topic.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

// After the goodbye, the loop runs at most 20 times 50 ms, about one second, and stops early when
// the loop fails. m_gone is set in every case, so later loop() calls return false and publish()
// returns -1.
void MqttConnection::disconnect() {
    if (m_gone) return;
    mosquitto_disconnect(m_mosq);
    // What is queued goes out before the socket closes.
    for (int i = 0; i < 20 && !m_gone; ++i)
        if (mosquitto_loop(m_mosq, 50, 1) != MOSQ_ERR_SUCCESS) break;
    m_gone = true;
}

// MQTT 3.1.1 codes are spelled out here: for example, 4 and 5 both give the user-name text and 7
// gives "code 7". MQTT 5 codes use the library's reason string, with bad credentials and
// not-authorised set apart.
std::string MqttConnection::refusalText(int reason, bool mqtt5) {
    if (!mqtt5) {
        switch (reason) {
        case 1:
            return "the broker does not speak this MQTT version";
        case 2:
            return "the broker refused the client id";
        case 3:
            return "the broker is unavailable";
        case 4:
        case 5:
            return "the broker refused the user name or password (not authorised)";
        default:
            return "the broker refused the connection (code " + std::to_string(reason) + ")";
        }
    }
    switch (reason) {
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
    case MQTT_RC_NOT_AUTHORIZED:
        return "the broker refused the user name or password (" +
               std::string(mosquitto_reason_string(reason)) + ")";
    default:
        return "the broker refused the connection: " + std::string(mosquitto_reason_string(reason));
    }
}

void MqttConnection::handleConnect(int reason) {
    // m_everAccepted stays true once set. A refusal goes into m_lastError, so the later failure of
    // loop() reports the broker's reason rather than a lost connection.
    m_accepted = reason == 0;
    m_everAccepted = m_everAccepted || m_accepted;
    const std::string text = m_accepted ? std::string() : refusalText(reason, m_options.mqtt5);
    if (!m_accepted) m_lastError = text;
    if (m_events.connected) m_events.connected(reason, text);
}

void MqttConnection::handleDisconnect(int rc) {
    // An rc of 0 is a disconnect the client asked for and records no error. Clearing m_accepted
    // makes publish() return -1 from here on, because the connection is never set up again.
    if (m_lastError.empty() && rc != 0)
        m_lastError = rc == MOSQ_ERR_CONN_LOST ? "the connection was lost" : errorText(rc);
    m_accepted = false;
}

void MqttConnection::handlePublish(int mid, int reason) {
    if (m_events.published) m_events.published(mid, reason);
}

void MqttConnection::handleMessage(const char* topic, const void* payload, int length) {
    if (!m_events.message) return;
    // A null topic becomes empty and a negative length is taken as 0; the payload bytes are copied
    // into the string.
    m_events.message(topic ? topic : "",
                     std::string(static_cast<const char*>(payload), size_t(std::max(length, 0))));
}

} // namespace pyrolog::publish
