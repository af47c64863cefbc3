/*
 * Runs a Mosquitto broker as a child process for the tests, and a libmosquitto subscriber that
 * records what it receives. The broker constructor picks three loopback ports and builds
 * everything in a temporary directory: a test authority and localhost certificate made with
 * openssl, a password file and a broker configuration. stop() and start() can be repeated on one
 * broker, and because persistence lives in that directory, the sessions survive a restart. Each
 * TestSubscriber holds its own persistent session and subscribes again on every connect. It stores
 * messages under a lock from libmosquitto's loop thread, and tests read copies of them.
 */
#include "publish/testBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace pyrolog::test {

namespace {

// Binds port 0 and reads back the port the system assigned, then closes it so the broker can bind
// that port later.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Checks waitpid without blocking waitMs / 10 + 1 times, 10 ms apart; with waitMs 0 it checks once
// without sleeping. It reaps the child and hands back its status when it has ended.
bool ended(pid_t pid, int waitMs, int* status = nullptr) {
    for (int i = 0; i <= waitMs / 10; ++i) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            if (status) *status = st;
            return true;
        }
        if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A port counts as listening when a connect to it succeeds.
bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return up;
}

} // namespace

pid_t startProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child's standard input, output and error all go to /dev/null; if exec fails it exits
        // with 127, which runProgram reports as a failure.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error(args[0] + " did not start");
    return pid;
}

void runProgram(const std::vector<std::string>& args) {
    const pid_t pid = startProgram(args);
    int status = 0;
    // A program still running after 30 s is killed and reaped so it leaves no zombie; ending by a
    // signal or with a nonzero code also throws.
    if (!ended(pid, 30000, &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error(args[0] + " did not end");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
}

TestBroker::TestBroker() {
    // Port 0 is the open listener, port 1 the password one and port 2 the TLS one, as the
    // accessors in the header map them.
    for (int& p : m_ports)
        p = freePort();
    const std::string dir = m_dir.str();
    // A throw-away authority and a certificate for localhost signed by it.
    runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=Pyrolog test authority", "-keyout", dir + "/ca.key", "-out", dir + "/ca.crt"});
    runProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                "-keyout", dir + "/server.key", "-out", dir + "/server.csr"});
    m_dir.write("ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    runProgram({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.crt",
                "-CAkey", dir + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
                dir + "/ext.cnf", "-out", dir + "/server.crt"});
    // -c creates the file and -b takes the password from the command line instead of asking for
    // it.
    runProgram({"mosquitto_passwd", "-c", "-b", dir + "/passwords", user, password});
    const passwd* me = ::getpwuid(::getuid());
    const std::string d = m_dir.str();
    // per_listener_settings lets each listener keep its own anonymous and password rules, and
    // persistence in the temporary directory keeps sessions across stop() and start().
    m_dir.write("broker.conf",
                "per_listener_settings true\n"
                // Started as root it would become the mosquitto user, who cannot read our files.
                "user " +
                    std::string(me ? me->pw_name : "root") +
                    "\n"
                    "persistence true\npersistence_location " +
                    d +
                    "/\n"
                    "autosave_interval 3600\n"
                    "log_dest file " +
                    d +
                    "/broker.log\n"
                    "listener " +
                    std::to_string(m_ports[0]) +
                    " 127.0.0.1\n"
                    "allow_anonymous true\n"
                    "listener " +
                    std::to_string(m_ports[1]) +
                    " 127.0.0.1\n"
                    "allow_anonymous false\npassword_file " +
                    d +
                    "/passwords\n"
                    "listener " +
                    std::to_string(m_ports[2]) +
                    " 127.0.0.1\n"
                    "allow_anonymous false\npassword_file " +
                    d +
                    "/passwords\n"
                    "cafile " +
                    d + "/ca.crt\ncertfile " + d + "/server.crt\nkeyfile " + d + "/server.key\n");
    start();
}

TestBroker::~TestBroker() {
    stop();
}

void TestBroker::start() {
    m_broker = startProgram({"mosquitto", "-c", m_dir.file("broker.conf")});
    // Waits up to 100 × 50 ms for all three listeners. If the broker has already exited, it is
    // marked as not running and the broker's log goes into the exception.
    for (int i = 0; i < 100; ++i) {
        if (listening(m_ports[0]) && listening(m_ports[1]) && listening(m_ports[2])) return;
        if (ended(m_broker, 0)) {
            m_broker = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("mosquitto is not listening: " + log());
}

void TestBroker::stop() {
    // stop() does nothing when the broker is not running, so calling it twice or from the
    // destructor is harmless.
    if (m_broker < 0) return;
    // It writes its sessions to disk as it ends.
    ::kill(m_broker, SIGTERM);
    // Ten seconds for SIGTERM, then SIGKILL, which is followed by a blocking reap.
    if (!ended(m_broker, 10000)) {
        ::kill(m_broker, SIGKILL);
        ::waitpid(m_broker, nullptr, 0);
    }
    m_broker = -1;
}

std::string TestBroker::url(int port, bool tls) const {
    // The host is localhost, a name the certificate lists, so TLS connections can check it.
    return std::string(tls ? "mqtts://" : "mqtt://") + "localhost:" + std::to_string(port);
}

TestSubscriber::TestSubscriber(int port, const std::string& filter, const std::string& user,
                               const std::string& password)
    : m_filter(filter) {
    static std::once_flag once;
    // The library is set up once for the whole process, however many subscribers are made.
    std::call_once(once, [] { mosquitto_lib_init(); });
    // A client id of its own and a session the broker keeps: nothing is missed while away.
    static int count = 0;
    // The process id and a running count keep ids distinct, since the persistent session belongs
    // to that id.
    const std::string id =
        "test-subscriber-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    // clean_session false asks the broker to keep the session and the QoS 1 messages queued while
    // the subscriber is away.
    m_mosq = mosquitto_new(id.c_str(), false, this);
    if (!user.empty()) mosquitto_username_pw_set(m_mosq, user.c_str(), password.c_str());
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    // Subscribing inside the connect callback renews the subscription after every reconnect,
    // including one after the broker restarts.
    mosquitto_connect_callback_set(m_mosq, [](mosquitto* m, void* self, int rc) {
        if (rc == 0)
            mosquitto_subscribe(m, nullptr, static_cast<TestSubscriber*>(self)->m_filter.c_str(),
                                1);
    });
    mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
        auto* s = static_cast<TestSubscriber*>(self);
        std::lock_guard g(s->m_lock);
        s->m_subscribed = true;
    });
    // Runs on libmosquitto's loop thread, hence the lock that messages() and subscribed() take
    // too.
    mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* s = static_cast<TestSubscriber*>(self);
        std::lock_guard g(s->m_lock);
        s->m_messages.push_back(
            {m->topic, std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)),
             m->retain});
    });
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the test subscriber did not connect");
    mosquitto_loop_start(m_mosq);
    // Waits up to 10 s for the broker to confirm the subscription; a constructor that returns has
    // not proved the subscription was confirmed.
    waitFor([this](const auto&) { return subscribed(); }, 10000);
}

TestSubscriber::~TestSubscriber() {
    // Disconnects first, then stops the loop thread, and only after that frees the handle the
    // thread uses.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

std::vector<Received> TestSubscriber::messages() const {
    std::lock_guard g(m_lock);
    return m_messages;
}

bool TestSubscriber::subscribed() const {
    std::lock_guard g(m_lock);
    return m_subscribed;
}

// Each check works on a fresh copy of the messages, made every 20 ms; after the deadline there is
// one last check.
bool TestSubscriber::waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                             int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done(messages())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done(messages());
}

void TestSubscriber::publish(const std::string& topic, const std::string& payload) {
    // QoS 1 and not retained, so a command is not delivered again to a later subscriber.
    mosquitto_publish(m_mosq, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1,
                      false);
}

// Keeps only messages whose topic equals the given one exactly, in the order they arrived.
std::vector<Received> onTopic(const std::vector<Received>& all, const std::string& topic) {
    std::vector<Received> out;
    for (const Received& r : all)
        if (r.topic == topic) out.push_back(r);
    return out;
}

} // namespace pyrolog::test
