// pyrolog-cli monitor and record with --publish, as a user runs them, against stand-in probes and
// a real broker.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <map>
#include <sstream>

#include "cli/cliRun.h"
#include "publish/testBroker.h"
#include "sim/simHost.h"
#include "support/tempDir.h"

using namespace pyrolog;
using test::onTopic;
using test::Received;
using test::TestBroker;
using test::TestSubscriber;

namespace {

QJsonObject json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

test::TRun runWithPassword(const QStringList& args, const std::string& home,
                           const std::string& password) {
    qputenv("PYROLOG_MQTT_PASSWORD", QByteArray::fromStdString(password));
    qputenv("PYROLOG_NO_KEYRING", "1");
    test::TRun run = test::runCli(args, home);
    qunsetenv("PYROLOG_MQTT_PASSWORD");
    return run;
}

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ','))
        out.push_back(cell);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

// The JSON value printed as the CSV prints it, or empty when the reading has no such field. The
// JSON number is the shortest text of the probe's single-precision value: read back as one, it is
// that value to the bit.
std::string asCsv(const QJsonObject& r, const char* key, const char* format) {
    if (!r.contains(key)) return {};
    char text[64];
    std::snprintf(text, sizeof text, format, double(float(r[key].toDouble())));
    return text;
}

// The run's states after the one at connect, once `count` of them came: the broker passes the
// last ones on after the program ended. The state at connect is "idle" unless the run started
// before the broker accepted the connection (a busy machine): then it is already the run's.
std::vector<std::string> runStates(TestSubscriber& sub, const std::string& prefix, size_t count) {
    std::vector<std::string> states;
    auto collect = [&](const std::vector<Received>& all) {
        states.clear();
        for (const Received& m : onTopic(all, prefix + "/run"))
            states.push_back(json(m.payload)["state"].toString().toStdString());
        if (!states.empty() && states.front() == "idle") states.erase(states.begin());
        return states.size() >= count;
    };
    sub.waitFor(collect);
    return states;
}

TEST(CliPublish, MonitorPublishesEveryReadingItPrintsInOrder) {
    TestBroker broker;
    test::TempDir home;
    sim::TSimHost host;
    const std::string prefix = "plant/cli";
    TestSubscriber sub(broker.openPort(), prefix + "/#");
    QStringList args{"monitor"};
    for (const char* p : {"swl", "dwl", "peak"})
        args << QString::fromStdString(host.addProbe(p).portPath());
    args << "--seconds"
         << "4"
         << "--format"
         << "csv"
         << "--publish"
         << QString::fromStdString(
                "mqtt://station@localhost:" + std::to_string(broker.passwordPort()) + "/" + prefix);
    const test::TRun run = runWithPassword(args, home.str(), TestBroker::password);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The run's end comes after its last readings.
    const std::vector<std::string> states = runStates(sub, prefix, 2);
    EXPECT_NE(run.err.find("# MQTT: connected"), std::string::npos) << run.err;

    // Each port's readings as printed.
    std::map<std::string, std::vector<std::vector<std::string>>> printed;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') printed[cells(line)[0]].push_back(cells(line));
    ASSERT_EQ(printed.size(), 3u) << run.out;

    // The probes' topics by link, from their retained status.
    std::map<std::string, std::string> topicOfPort;
    for (const Received& m : sub.messages()) {
        const std::string tail = "/status";
        if (m.topic.size() > tail.size() && m.topic.ends_with(tail) && m.topic != prefix + tail &&
            !m.payload.empty())
            topicOfPort[json(m.payload)["link"].toString().toStdString()] =
                m.topic.substr(0, m.topic.size() - tail.size());
    }
    for (const auto& [port, rows] : printed) {
        ASSERT_TRUE(topicOfPort.count(port)) << port;
        std::vector<QJsonObject> published;
        for (const Received& m : onTopic(sub.messages(), topicOfPort[port] + "/readings"))
            for (const QJsonValue& r : json(m.payload)["readings"].toArray())
                published.push_back(r.toObject());
        ASSERT_EQ(published.size(), rows.size()) << port;
        const int64_t t0 = published[0]["t"].toInteger();
        const int64_t ms0 = std::stoll(rows[0][1]);
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& c = rows[i];
            const QJsonObject& r = published[i];
            // Time on the computer's clock, the same steps as the run's own time stamps.
            ASSERT_EQ(r["t"].toInteger() - t0, std::stoll(c[1]) - ms0) << port << " " << i;
            EXPECT_EQ(asCsv(r, "temperature", "%.3f"), c[2]) << port << " " << i;
            EXPECT_EQ(asCsv(r, "temperature1", "%.3f"), c[3]) << port << " " << i;
            EXPECT_EQ(asCsv(r, "temperature2", "%.3f"), c[4]) << port << " " << i;
            EXPECT_EQ(asCsv(r, "current", "%.6g"), c[5]) << port << " " << i;
            EXPECT_EQ(asCsv(r, "current2", "%.6g"), c[6]) << port << " " << i;
            EXPECT_EQ(asCsv(r, "ambient", "%.2f"), c[7]) << port << " " << i;
            EXPECT_EQ(asCsv(r, "ambient2", "%.2f"), c[8]) << port << " " << i;
            EXPECT_EQ(asCsv(r, "emissivity", "%.4f"), c[9]) << port << " " << i;
            EXPECT_EQ(r["crossover"].toBool() ? "1" : "0", c[10]) << port << " " << i;
            EXPECT_EQ(asCsv(r, "peak", "%.3f"), c[11]) << port << " " << i;
            EXPECT_EQ(r.contains("count") ? std::to_string(r["count"].toInteger()) : "", c[12])
                << port << " " << i;
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"running", "idle"}));
}

TEST(CliPublish, RecordPublishesItsRunAndAWrongPasswordIsSaidPlainly) {
    TestBroker broker;
    test::TempDir home;
    sim::TSimHost host;
    const std::string prefix = "plant/record";
    TestSubscriber sub(broker.openPort(), prefix + "/#");
    const QString url = QString::fromStdString(
        "mqtt://station@localhost:" + std::to_string(broker.passwordPort()) + "/" + prefix);
    const QString port = QString::fromStdString(host.addProbe("swl").portPath());
    const test::TRun rec =
        runWithPassword({"record", port, "--seconds", "2", "--out",
                         QString::fromStdString(home.file("run")), "--publish", url},
                        home.str(), TestBroker::password);
    ASSERT_EQ(rec.exitCode, 0) << rec.err;
    EXPECT_EQ(runStates(sub, prefix, 3), (std::vector<std::string>{"running", "saving", "idle"}));
    // A 10/s probe recorded at its own rate: its readings once each.
    size_t readings = 0;
    for (const Received& m : sub.messages())
        if (m.topic.ends_with("/readings"))
            readings += json(m.payload)["readings"].toArray().size();
    EXPECT_NEAR(double(readings), 20.0, 4.0);

    // The recording is made all the same; the broker's refusal is told, the password never.
    const test::TRun refused = runWithPassword(
        {"monitor", port, "--seconds", "2", "--publish", url}, home.str(), "not-the-password");
    EXPECT_EQ(refused.exitCode, 0) << refused.err;
    EXPECT_NE(refused.err.find("refused the user name or password"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("not-the-password"), std::string::npos);
    EXPECT_EQ(test::runCli({"monitor", port, "--publish", "mqtt://a:b@host"}, home.str()).exitCode,
              2);
}

} // namespace
