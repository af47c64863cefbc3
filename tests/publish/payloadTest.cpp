// The JSON the program publishes and the commands it takes.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <bit>
#include <cmath>

#include "publish/payload.h"
#include "publish/remoteCommand.h"
#include "support/commaLocale.h"

using namespace pyrolog;
using namespace pyrolog::publish;

namespace {

QJsonObject parse(const std::string& json) {
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(json), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << json;
    return d.object();
}

TimedReading reading(int64_t t, float temp) {
    TimedReading r;
    r.t = t;
    r.reading.TemperatureValue = temp;
    r.reading.TemperatureValue1 = 11.5f;
    r.reading.TemperatureValue2 = 0.25f;
    r.reading.CurrentValue = 1.5e-9f;
    r.reading.CurrentValue2 = 2.5e-9f;
    r.reading.Ambient = 31.25f;
    r.reading.Ambient2 = 32.5f;
    r.reading.emissivity = 0.95f;
    return r;
}

TEST(ReadingsPayload, CarriesOnlyTheFieldsEachKindOfProbeSends) {
    test::CommaLocale comma; // numbers keep their "." on a German station
    ProbeInfo single;
    single.serial = "A100";
    single.link = "COM1";
    single.fields = {params::dtTemp, params::dtCurrent};
    ProbeInfo dual = single;
    dual.fields = {params::dtTemp,    params::dtTemp1,    params::dtTemp2,
                   params::dtCurrent, params::dtCurrent2, params::dtAmb};
    ProbeInfo peak = single;
    peak.peakMode = true;
    ProbeInfo variance = single;
    variance.varMode = true;
    variance.fields = {params::dtTemp, params::dtTemp1, params::dtTemp2};

    struct Case {
        const ProbeInfo* probe;
        std::vector<const char*> keys;
    };
    for (const Case& c : {
             Case{&single, {"t", "temperature", "current", "emissivity"}},
             Case{&dual,
                  {"t", "temperature", "temperature1", "temperature2", "current", "current2",
                   "ambient", "ambient2", "emissivity"}},
             Case{&peak, {"t", "temperature", "peak", "count", "emissivity"}},
             Case{&variance, {"t", "temperature", "mean", "variance", "emissivity"}},
         }) {
        std::vector<TimedReading> rs{reading(1700000000123, 1234.5f)};
        setIntInCurrentValue(rs[0].reading, 17);
        std::string json;
        appendReadingsPayload(json, *c.probe, rs);
        const QJsonObject o = parse(json);
        EXPECT_EQ(o["probe"].toString(), "A100");
        EXPECT_EQ(o["link"].toString(), "COM1");
        EXPECT_EQ(o["unit"].toString(), "C");
        const QJsonObject r = o["readings"].toArray()[0].toObject();
        QStringList expected;
        for (const char* k : c.keys)
            expected << k;
        expected.sort();
        EXPECT_EQ(r.keys(), expected) << json;
        EXPECT_EQ(r["t"].toInteger(), 1700000000123);
        EXPECT_EQ(r["temperature"].toDouble(), 1234.5);
        EXPECT_NE(json.find("1234.5"), std::string::npos) << json;
        if (c.probe == &peak) {
            EXPECT_EQ(r["count"].toInt(), 17);
        }
        if (c.probe == &variance) {
            EXPECT_EQ(r["variance"].toDouble(), 0.25);
        }
    }
}

TEST(ReadingsPayload, MarksCrossoverNoPeakAndNonNumbersAndKeepsTheFloatsValue) {
    ProbeInfo p;
    p.serial = "Q\"1";
    p.link = "COM0@127.0.0.2";
    p.fields = {params::dtTemp};
    std::vector<TimedReading> rs{reading(1, 700.1f), reading(2, NAN), reading(3, 800.f)};
    rs[2].reading.TemperatureValue =
        std::bit_cast<float>(std::bit_cast<uint32_t>(800.f) | 1u); // crossover marker
    std::string json;
    appendReadingsPayload(json, p, rs);
    const QJsonObject o = parse(json);
    EXPECT_EQ(o["probe"].toString(), "Q\"1");
    const QJsonArray a = o["readings"].toArray();
    ASSERT_EQ(a.size(), 3);
    // The shortest text that reads back to the same single-precision value.
    EXPECT_NE(json.find("\"temperature\":700.1,"), std::string::npos) << json;
    EXPECT_TRUE(a[1].toObject()["temperature"].isNull());
    EXPECT_FALSE(a[0].toObject().contains("crossover"));
    EXPECT_TRUE(a[2].toObject()["crossover"].toBool());
    EXPECT_EQ(float(a[2].toObject()["temperature"].toDouble()), rs[2].reading.TemperatureValue);

    ProbeInfo peak = p;
    peak.peakMode = true;
    std::vector<TimedReading> none{reading(4, 900.f)};
    none[0].reading.CurrentValue2 = core::noPeakMarker;
    json.clear();
    appendReadingsPayload(json, peak, none);
    EXPECT_FALSE(parse(json)["readings"].toArray()[0].toObject().contains("peak")) << json;
}

TEST(RemoteCommands, WellFormedOnesAreReadAndEveryOtherGetsItsReason) {
    RemoteCommand c;
    std::string error;
    ASSERT_TRUE(parseCommand(R"({"id": 17, "command": "start", "discard": true})", c, error));
    EXPECT_EQ(c.idJson, "17");
    EXPECT_TRUE(c.discard);
    ASSERT_TRUE(
        parseCommand(R"({"id": "a\"b", "command": "annotate", "text": "charge 4711"})", c, error));
    EXPECT_EQ(c.text, "charge 4711");
    EXPECT_EQ(parse(replyPayload(success(c, "done")))["id"].toString(), "a\"b");

    struct Bad {
        const char* payload;
        const char* idJson; // the id the error reply carries
        const char* reason;
    };
    for (const Bad& b : {
             Bad{"start", "null", "not JSON"},
             Bad{"[1]", "null", "not a JSON object"},
             Bad{R"({"id": 3})", "3", "\"command\""},
             Bad{R"({"id": 4, "command": "reboot"})", "4", "unknown command"},
             Bad{R"({"id": {}, "command": "stop"})", "null", "\"id\""},
             Bad{R"({"id": 5, "command": "annotate"})", "5", "text"},
             Bad{R"({"id": 6, "command": "start", "discard": "yes"})", "6", "discard"},
         }) {
        EXPECT_FALSE(parseCommand(b.payload, c, error)) << b.payload;
        EXPECT_EQ(c.idJson, b.idJson) << b.payload;
        EXPECT_NE(error.find(b.reason), std::string::npos) << b.payload << ": " << error;
    }
    const std::string longText(maxRemoteAnnotation + 1, 'x');
    EXPECT_FALSE(parseCommand(R"({"command":"annotate","text":")" + longText + "\"}", c, error));

    CommandReply r = refusal(c, "a dialog is open");
    const QJsonObject o = parse(replyPayload(r));
    EXPECT_FALSE(o["ok"].toBool());
    EXPECT_EQ(o["error"].toString(), "a dialog is open");
}

TEST(StatusPayloads, SayStateCountsAndRun) {
    StationStatus s;
    s.host = "station-1";
    s.dropped = 12;
    s.buffered = 3;
    const QJsonObject o = parse(stationStatusPayload(s));
    EXPECT_EQ(o["state"].toString(), "online");
    EXPECT_EQ(o["dropped"].toInt(), 12);
    const QJsonObject run = parse(runPayload(RunState::running, 1700000000000));
    EXPECT_EQ(run["state"].toString(), "running");
    EXPECT_EQ(run["start"].toInteger(), 1700000000000);
    EXPECT_FALSE(parse(runPayload(RunState::idle, 0)).contains("start"));
}

} // namespace
