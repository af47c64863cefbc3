#pragma once
// One connection to an MQTT broker over libmosquitto, driven by the thread that owns it: every
// call and every event handler runs on that thread (the handlers only inside loop()). A lost
// connection is not taken up again: the owner makes a new one, so that nothing the library keeps
// for the old one is sent twice behind the owner's back.

#include <functional>
#include <stdexcept>
#include <string>

#include "publish/publishSettings.h"

struct mosquitto;

namespace pyrolog::publish {

class MqttError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MqttConnection {
public:
    struct Options {
        BrokerAddress broker;
        std::string caFile; // mqtts: empty uses the system's certificate authorities
        std::string clientId, user, password;
        std::string willTopic, willPayload; // retained, QoS 1
        bool mqtt5 = true;
        int keepAliveSeconds = 20;
    };
    struct Events {
        // The broker's answer to the connection: reason 0 when accepted, else `text` says why.
        std::function<void(int reason, const std::string& text)> connected;
        std::function<void(const std::string& text)> disconnected;
        // A message of ours is through: acknowledged (QoS 1) or written (QoS 0). A reason of
        // 0x80 or more is the broker's refusal (no right to publish on the topic); below,
        // success ("no matching subscribers" among them).
        std::function<void(int messageId, int reason)> published;
        std::function<void(const std::string& topic, const std::string& payload)> message;
    };

    // Starts connecting; raises MqttError when that cannot begin (no such host, a TLS file that
    // cannot be read).
    MqttConnection(const Options& options, Events events);
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // Runs the network for at most `ms`; false once the connection is gone (its text in
    // lastError()).
    bool loop(int ms);
    bool accepted() const { return m_accepted; }
    // The broker took this connection once (it may be gone since).
    bool everAccepted() const { return m_everAccepted; }
    // The message id, or -1 when it could not be queued (the connection is gone).
    int publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    bool subscribe(const std::string& topic, int qos);
    // Says goodbye (no last will) once what is queued is written.
    void disconnect();
    const std::string& lastError() const { return m_lastError; }

    // The library's text for a reason code of the broker's answer, with what the user can do.
    static std::string refusalText(int reason, bool mqtt5);

private:
    friend struct MqttCallbacks;
    void handleConnect(int reason);
    void handleDisconnect(int rc);
    void handlePublish(int mid, int reason);
    void handleMessage(const char* topic, const void* payload, int length);

    Options m_options;
    Events m_events;
    mosquitto* m_mosq = nullptr;
    bool m_accepted = false;
    bool m_everAccepted = false;
    bool m_gone = false;
    std::string m_lastError;
};

} // namespace pyrolog::publish
