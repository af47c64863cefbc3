// What publishing readings on an MQTT broker costs: the JSON of a batch, and the whole way from
// the recorder's hand-over to the broker's acknowledgement for 64 probes at 1000 readings/s
// (6400 readings make 100 ms of them). The second counts the CPU of the whole process (the
// handing thread and the publisher's), not the broker's; readings per CPU second over 64,000 is
// the share of a core that publishing adds on top of recording.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QTcpSocket>
#include <filesystem>
#include <fstream>
#include <thread>

#include "benchApp.h"
#include "publish/payload.h"
#include "publish/publisher.h"

using namespace pyrolog;
using namespace pyrolog::publish;

namespace {

ProbeInfo dualProbe(int n) {
    ProbeInfo p;
    p.serial = "D" + std::to_string(1000 + n);
    p.link = "COM" + std::to_string(n % 16) + "@10.0.0." + std::to_string(n / 16 + 2);
    p.online = true;
    p.state = "Running";
    p.rate = 1000;
    p.fields = {params::dtTemp,    params::dtTemp1,    params::dtTemp2,
                params::dtCurrent, params::dtCurrent2, params::dtAmb};
    return p;
}

TimedReading readingAt(int64_t i) {
    TimedReading r;
    r.t = 1700000000000 + i;
    r.reading.TimeStamp = uint32_t(i);
    r.reading.TemperatureValue = 1000.0f + float(i % 100) * 0.37f;
    r.reading.TemperatureValue1 = 990.5f;
    r.reading.TemperatureValue2 = 1010.25f;
    r.reading.CurrentValue = 1.234e-7f;
    r.reading.CurrentValue2 = 2.345e-7f;
    r.reading.Ambient = 31.5f;
    r.reading.Ambient2 = 33.25f;
    r.reading.emissivity = 0.95f;
    return r;
}

void BM_ReadingsPayload(benchmark::State& state) {
    const ProbeInfo p = dualProbe(0);
    std::vector<TimedReading> batch;
    for (int i = 0; i < 100; ++i)
        batch.push_back(readingAt(i));
    std::string out;
    for (auto _ : state) {
        out.clear();
        appendReadingsPayload(out, p, batch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 100);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_ReadingsPayload);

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

void BM_PublishToBroker64Probes(benchmark::State& state) {
    bench::ensureApplication();
    const auto dir = std::filesystem::temp_directory_path() / "pyrolog-publish-bench";
    std::filesystem::create_directories(dir);
    const int port = freePort();
    std::ofstream(dir / "broker.conf") << "listener " << port << " 127.0.0.1\n"
                                       << "allow_anonymous true\n";
    QProcess broker;
    broker.start("mosquitto", {"-c", QString::fromStdString((dir / "broker.conf").string())});
    if (!broker.waitForStarted(5000)) {
        state.SkipWithError("mosquitto is not installed");
        return;
    }
    for (int i = 0; i < 100; ++i) {
        QTcpSocket s;
        s.connectToHost("127.0.0.1", quint16(port));
        if (s.waitForConnected(100)) break;
    }
    {
        PublisherOptions o;
        o.settings.enabled = true;
        o.settings.url = "mqtt://127.0.0.1:" + std::to_string(port) + "/bench";
        Publisher pub(o);
        for (int i = 0; i < 500 && !pub.status().connected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        constexpr int probes = 64;
        for (int p = 0; p < probes; ++p)
            pub.probeChanged(p, dualProbe(p));
        int64_t next = 0;
        for (auto _ : state) {
            // 100 ms of 64 probes, handed over one reading at a time as the recorder does.
            for (int k = 0; k < 100; ++k, ++next)
                for (int p = 0; p < probes; ++p) {
                    const TimedReading r = readingAt(next);
                    pub.readings(p, {&r, 1});
                }
            while (pub.status().buffered > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * 100 * probes);
        if (pub.status().dropped > 0) state.SkipWithError("readings were dropped");
    }
    broker.terminate();
    broker.waitForFinished(5000);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_PublishToBroker64Probes)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace
