// EEPROM writes of the probe thread against stand-in probes: parameters stored in EEPROM, a
// calibration upload and an application written page by page, each checked in the stand-in's
// memory and in what the probe thread reads back after the probe restarted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

#include "firmware/firmwareFiles.h"
#include "params/prbParams.h"
#include "platform/events.h"
#include "probeThreadFixture.h"
#include "support/tempDir.h"

using namespace pyrolog;
using namespace pyrolog::probe;
using namespace pyrolog::probe::fixture;
using Bytes = std::vector<uint8_t>;

namespace {

uint16_t word(const Bytes& m, size_t at) {
    return static_cast<uint16_t>(m[at] << 8 | m[at + 1]);
}

class ProbeUploadTest : public ProbeThreadTest {
protected:
    TProbeComm& startRunning(TSimDevice& dev) {
        TProbeComm& t = startThread("COM1", dev.portPath());
        EXPECT_TRUE(waitState(t, csRunning, 20s)) << t.stateText();
        return t;
    }

    // Runs one request to its end: its failure text, empty when it succeeded.
    static std::string run(TProbeComm& t, uint32_t message, const std::string& filename = {}) {
        platform::TEvent done(true, false);
        TCallbackData request;
        request.evt = &done;
        request.filename = filename;
        t.queue().post(message, 0, reinterpret_cast<intptr_t>(&request));
        EXPECT_TRUE(done.Wait(30000));
        return request.except ? "failed: " + request.result : std::string();
    }

    // After an upload the probe restarts: it is found, identified and read once more.
    static bool restarted(TProbeComm& t) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (t.probe_connect_count < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return t.probe_connect_count >= 2 && waitState(t, csRunning, 30s);
    }

    static int pagesWritten(TSimDevice& d) {
        const auto r = d.log().records();
        return int(std::count_if(r.begin(), r.end(), [](const sim::TSimRecord& x) {
            return x.kind == "eeprom" && x.decoded.rfind("write", 0) == 0;
        }));
    }
};

TEST(ParamTableAddress, EndOfTheEepromAlignedDownToAPage) {
    EXPECT_EQ(paramTableAddress(0x10000, 128, 1000), 0xFC00u); // 0xFC17 aligned down
    EXPECT_EQ(paramTableAddress(0x8000, 64, 1000), 0x7C00u);
    EXPECT_EQ(paramTableAddress(0x10000, 128, 127), 0xFF80u); // one byte to spare
    EXPECT_EQ(paramTableAddress(0x10000, 128, 128), 0xFF00u);
}

TEST_F(ProbeUploadTest, ParametersStoredInEepromAreWhatTheProbeReadsAfterItsRestart) {
    TSimDevice& dev = host.addProbe("swl");
    TProbeComm& t = startRunning(dev);
    params::TProbeParams changed("stored");
    changed.Assign(*t.snapshot()->params);
    changed.FcalFactor = 1.25;
    changed.strings[3] = "Ladle 7";
    t.setDeferredParams(changed);
    ASSERT_EQ(run(t, TM_SAVE_PARAMS_ROM), "");

    // The table sits at the end of EEPROM 1 and the header points at it.
    const Bytes mem = dev.eeprom(1);
    const uint16_t parAddr = word(mem, 4), parSize = word(mem, 6);
    EXPECT_GT(parSize, 100);
    EXPECT_EQ(parAddr, paramTableAddress(0x10000, 128, parSize));
    EXPECT_GE(pagesWritten(dev), parSize / 128 + 1);

    ASSERT_TRUE(restarted(t)) << t.stateText();
    EXPECT_DOUBLE_EQ(dev.params().calFactor, 1.25); // the stand-in loaded it from its EEPROM
    EXPECT_DOUBLE_EQ(t.snapshot()->params->FcalFactor, 1.25); // and the thread read it back
    EXPECT_EQ(t.snapshot()->params->strings[3], "Ladle 7");
}

TEST_F(ProbeUploadTest, CalibrationUploadRefusesTheWrongMagicAndRestoresTheTable) {
    TSimDevice& dev = host.addProbe("swl");
    TProbeComm& t = startRunning(dev);
    const int rows = t.CalTablesY->chans[0]->I2T->Count();
    const Bytes original = dev.eeprom(1);
    const uint16_t calAddr = word(original, 0), calSize = word(original, 2);
    ASSERT_EQ(calAddr, 8);
    // The upload file: N, then room for the header and the calibration image.
    Bytes image(8, 0xEE);
    image.insert(image.end(), original.begin() + calAddr, original.begin() + calAddr + calSize);
    auto file = [&](const Bytes& im) {
        std::string s{char(im.size() & 0xFF), char(im.size() >> 8)};
        return s + std::string(im.begin(), im.end());
    };
    test::TempDir dir;
    Bytes wrongMagic = image;
    wrongMagic[8] = 0xDE;
    wrongMagic[9] = 0xAD;
    dir.write("wrong.cal", file(wrongMagic));
    dir.write("good.cal", file(image));
    dir.write("short.cal", file(image).substr(0, 40));
    dir.write("long.cal", file(image) + "xx");

    Bytes noMagic = image;
    noMagic[8] = 0x12;
    noMagic[9] = 0x34;
    dir.write("nomagic.cal", file(noMagic));

    for (const char* bad : {"wrong.cal", "short.cal", "long.cal", "missing.cal", "nomagic.cal"})
        EXPECT_NE(run(t, TM_UPLOAD_CALIBRATION, dir.file(bad)).find("The upload file is invalid"),
                  std::string::npos)
            << bad;
    // Not a calibration at all is not the wrong kind of probe.
    const std::string noCal = run(t, TM_UPLOAD_CALIBRATION, dir.file("nomagic.cal"));
    EXPECT_NE(noCal.find("no calibration tables (its magic number is 1234h"), std::string::npos)
        << noCal;
    // A file far larger than any calibration is refused by its size, not read; a FIFO is not
    // waited on.
    dir.write("huge.cal", "");
    std::filesystem::resize_file(dir.file("huge.cal"), 300u << 20); // sparse: costs no disk
    ASSERT_EQ(::mkfifo(dir.file("fifo.cal").c_str(), 0600), 0);
    EXPECT_EQ(run(t, TM_UPLOAD_CALIBRATION, dir.file("huge.cal")),
              "failed: The upload file is invalid. The file " + dir.file("huge.cal") +
                  " is 300 MB; a calibration file is at most 64 KB.");
    EXPECT_EQ(run(t, TM_UPLOAD_CALIBRATION, dir.file("fifo.cal")),
              "failed: The upload file is invalid. The file " + dir.file("fifo.cal") +
                  " is a FIFO, not a regular file.");
    EXPECT_EQ(pagesWritten(dev), 0) << "a refused file never reaches the probe";
    EXPECT_EQ(t.getState(), csRunning);

    // Clobber the table and mark the byte after the image: the upload restores the one and
    // keeps the other, which shares the image's last page.
    dev.writeEeprom(1, calAddr, Bytes(calSize, 0));
    const auto after = static_cast<uint16_t>(image.size());
    ASSERT_NE(after % 128, 0);
    dev.writeEeprom(1, after, {0x5A});
    ASSERT_EQ(run(t, TM_UPLOAD_CALIBRATION, dir.file("good.cal")), "");
    const Bytes mem = dev.eeprom(1);
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + after, mem.begin()))
        << "the header words and the image as they were";
    EXPECT_EQ(mem[after], 0x5A);
    ASSERT_TRUE(restarted(t)) << t.stateText();
    EXPECT_EQ(t.CalTablesY->chans[0]->I2T->Count(), rows);
}

TEST_F(ProbeUploadTest, ApplicationOfAnOlderProbeGoesIntoItsCodeEeprom) {
    TSimDevice& dev = host.addProbe("legacy"); // application at 1000h, no flash loader
    TProbeComm& t = startRunning(dev);
    Bytes app(300);
    for (size_t i = 0; i < app.size(); ++i)
        app[i] = static_cast<uint8_t>(i * 7 + 1);
    test::TempDir dir;
    dir.write("app.hex", fwtest::srecFile(0x1000, app));
    dir.write("elsewhere.hex", fwtest::srecFile(0x2000, app));
    const uint8_t beyond = dev.eeprom(0)[0x1000 + app.size()];

    EXPECT_NE(run(t, TM_UPDATE_FIRMWARE, dir.file("elsewhere.hex")), "");
    EXPECT_EQ(t.getState(), csRunning);
    ASSERT_EQ(run(t, TM_UPDATE_FIRMWARE, dir.file("app.hex")), "");
    const Bytes code = dev.eeprom(0);
    EXPECT_TRUE(std::equal(app.begin(), app.end(), code.begin() + 0x1000));
    EXPECT_EQ(code[0x1000 + app.size()], beyond);
    EXPECT_TRUE(restarted(t)) << t.stateText();
}

// ---- feature records of dual-EEPROM probes

// A crossover record (enabled, track channel 1, threshold 10, window 1) and a record of a kind
// the program does not know.
const Bytes kCrossover{0x01, 0x09, 0x05, 0x41, 0x20, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00};
const Bytes kOther{0x07, 0x03, 0xAA, 0xBB, 0xCC};

class ProbeFeatureTest : public ProbeUploadTest {
protected:
    void TearDown() override {
        ProbeUploadTest::TearDown();
        core::globals().noFeatureRecords = true;
    }

    // A dual-wavelength probe: two channels, so that the crossover can run.
    TSimDevice& probeWithRecords(const std::string& profile = "dwl") {
        sim::TSimDeviceOptions o;
        o.probe = sim::probeProfile(profile);
        o.probe->featureRecords = kCrossover;
        o.probe->featureRecords.insert(o.probe->featureRecords.end(), kOther.begin(), kOther.end());
        return host.addProbe(profile, std::move(o));
    }

    static int featureCommands(TSimDevice& d) {
        const auto c = commands(d);
        return int(std::count_if(
            c.begin(), c.end(), [](const std::string& x) { return x.rfind("command:J", 0) == 0; }));
    }
};

TEST_F(ProbeFeatureTest, KeptOffByDefaultNothingIsReadAppliedOrWritten) {
    TSimDevice& dev = probeWithRecords();
    TProbeComm& t = startRunning(dev);
    EXPECT_FALSE(t.supports_features);
    EXPECT_FALSE(t.snapshot()->params->FSwlXo);
    params::TProbeParams changed("stored");
    changed.Assign(*t.snapshot()->params);
    changed.FcalFactor = 1.25;
    t.setDeferredParams(changed);
    ASSERT_EQ(run(t, TM_SAVE_PARAMS_RAM), "");
    ASSERT_EQ(run(t, TM_SAVE_PARAMS_ROM), "");
    ASSERT_TRUE(restarted(t)) << t.stateText();
    EXPECT_EQ(featureCommands(dev), 0);
    EXPECT_TRUE(dev.featuresApplied().empty());
}

TEST_F(ProbeFeatureTest, ReadAtStartAppliedWithARamStoreAndRewrittenWithAnEepromStore) {
    core::globals().noFeatureRecords = false;
    TSimDevice& dev = probeWithRecords();
    TProbeComm& t = startRunning(dev);
    ASSERT_TRUE(t.supports_features);
    EXPECT_TRUE(t.snapshot()->params->FSwlXo);
    EXPECT_TRUE(t.snapshot()->params->FSwlXoTrack1);
    EXPECT_FALSE(t.snapshot()->params->FSwlXoMix);
    EXPECT_EQ(t.snapshot()->params->FSwlXoThreshold, 10.0);
    EXPECT_EQ(t.snapshot()->params->FSwlXoWindow, 1.0);
    EXPECT_EQ(featureCommands(dev), 1) << "one block holds the whole list";

    params::TProbeParams changed("stored");
    changed.Assign(*t.snapshot()->params);
    changed.FSwlXoThreshold = 20;
    t.setDeferredParams(changed);
    ASSERT_EQ(run(t, TM_SAVE_PARAMS_RAM), "");
    const Bytes crossover20{0x01, 0x09, 0x07, 0x41, 0xA0, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00};
    EXPECT_EQ(dev.featuresApplied(), (std::vector<Bytes>{crossover20, kOther}));
    EXPECT_EQ(dev.featureArea()[4], 0x20) << "a RAM store leaves the feature area alone";

    ASSERT_EQ(run(t, TM_SAVE_PARAMS_ROM), "");
    Bytes expected = crossover20;
    expected.insert(expected.end(), kOther.begin(), kOther.end());
    expected.resize(128, 0xFF);
    const Bytes area = dev.featureArea();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), area.begin()));
    ASSERT_TRUE(restarted(t)) << t.stateText();
    EXPECT_EQ(t.snapshot()->params->FSwlXoThreshold, 20.0);
    EXPECT_TRUE(t.snapshot()->params->FSwlXo);
}

TEST_F(ProbeFeatureTest, CrossoverRecordOnAProbeWithOneChannelLeavesTheCrossoverOff) {
    core::globals().noFeatureRecords = false;
    TSimDevice& dev = probeWithRecords("swl");
    TProbeComm& t = startRunning(dev);
    EXPECT_TRUE(t.supports_features);
    EXPECT_FALSE(t.snapshot()->params->FSwlXo);
    EXPECT_EQ(t.features.Count(), 2);
}

} // namespace

namespace {

// The probe refuses every page (it answers NAK at once, so the eleven tries take no time).
TEST_F(ProbeUploadTest, AWriteTheProbeRefusesSaysHowFarItGot) {
    TSimDevice& dev = host.addProbe("legacy");
    TProbeComm& t = startRunning(dev);
    test::TempDir dir;
    dir.write("app.hex", fwtest::srecFile(0x1000, Bytes(300, 0x42)));
    dev.setFault({sim::TFaultKind::Nak, 'A', -1, 0});
    const std::string failure = run(t, TM_UPDATE_FIRMWARE, dir.file("app.hex"));
    EXPECT_NE(failure.find("timeout waiting write ack"), std::string::npos) << failure;
    EXPECT_NE(failure.find("0 of 300 bytes from address 4096 were written"), std::string::npos)
        << failure;
}

} // namespace

namespace {

// A store the probe takes only in part names what it holds and what it does not; never success.
TEST_F(ProbeUploadTest, AStoreCutShortSaysWhatWasAndWasNotWritten) {
    TSimDevice& dev = host.addProbe("swl");
    TProbeComm& t = startRunning(dev);
    params::TProbeParams changed("stored");
    changed.Assign(*t.snapshot()->params);
    changed.SetUserRate(5);
    t.setDeferredParams(changed);

    // RAM: the fit table's end is refused; the later tables are not sent, the probe runs on.
    const size_t tableEnds = dev.log().count(sim::hostSent("Z"));
    dev.setFault({sim::TFaultKind::Nak, 'Z', 1, 0});
    std::string failure = run(t, TM_SAVE_PARAMS_RAM);
    EXPECT_NE(failure.find("The store in RAM on COM1"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Written: parameters. Not written: fit table (not acknowledged), "
                           "averaging depth table (not sent), emissivity table (not sent)"),
              std::string::npos)
        << failure;
    EXPECT_EQ(dev.log().count(sim::hostSent("Z")), tableEnds + 1);
    EXPECT_TRUE(waitState(t, csRunning, 5s));
    const uint64_t before = dev.samplesSent();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (dev.samplesSent() <= before + 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(dev.samplesSent(), before + 3);  // streaming again
    EXPECT_EQ(t.probe_connect_count, 1);       // the thread went on, it did not reconnect
    EXPECT_EQ(run(t, TM_SAVE_PARAMS_RAM), ""); // taken whole once the probe answers again
    EXPECT_DOUBLE_EQ(dev.params().userRate, 5);

    // EEPROM: every page refused; the report says none was taken.
    changed.SetUserRate(2);
    t.setDeferredParams(changed);
    dev.setFault({sim::TFaultKind::Nak, 'A', -1, 0});
    failure = run(t, TM_SAVE_PARAMS_ROM);
    const std::regex report("The store in EEPROM on COM1 \\(SN12345\\) was not completed\\. "
                            "Written: nothing\\. Not written: EEPROM 1 parameter table \\(timeout "
                            "waiting write ack \\(EEPROM 1: 0 of [0-9]+ bytes from address [0-9]+ "
                            "were written\\)\\), EEPROM 1 data header\\.");
    EXPECT_TRUE(std::regex_search(failure, report)) << failure;
    // The store stopped after '0' and 'G': the probe was started again with what its EEPROM
    // holds, and the thread read that and goes on.
    EXPECT_NE(failure.find("The probe measures again with what its EEPROM holds."),
              std::string::npos)
        << failure;
    EXPECT_EQ(t.getState(), csRunning);
    EXPECT_DOUBLE_EQ(t.Params1->FuserRate, dev.params().userRate);
    const uint64_t streamed = dev.samplesSent();
    EXPECT_TRUE(dev.log().waitFor(
        [&](const sim::TSimRecord&) { return dev.samplesSent() > streamed + 3; }, 10s));
    EXPECT_TRUE(t.Started() && !t.Finished());
}

// A port that hangs up in the middle of a transfer is opened again once it is back, and the
// transfer goes on from the exchange it lost; the probe measures afterwards.
TEST_F(ProbeUploadTest, TransfersGoOnAfterThePortHangsUpAndTheProbeMeasuresAgain) {
    TSimDevice& dev = host.addProbe("swl");
    TProbeComm& t = startRunning(dev);

    // An EEPROM dump, cut after its 20th block for a second.
    platform::TEvent done(true, false);
    TCallbackData request;
    request.evt = &done;
    request.eep_num = 1;
    const auto reads = [&] { return dev.log().count(sim::hostSent("R e=1 addr=")); };
    const size_t before = reads();
    const auto start = std::chrono::steady_clock::now();
    t.queue().post(TM_DUMP_EEPROM, 0, reinterpret_cast<intptr_t>(&request));
    while (reads() < before + 20 && std::chrono::steady_clock::now() - start < 10s)
        std::this_thread::sleep_for(1ms);
    dev.setFault({sim::TFaultKind::DropLink, 0, 1, 1000});
    ASSERT_TRUE(done.Wait(30000));
    EXPECT_FALSE(request.except) << request.result;
    EXPECT_EQ(request.image, dev.eeprom(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "no retries into a dead port";
    EXPECT_EQ(dev.state(), sim::TSimState::AppRun) << "measuring again after the dump";
    EXPECT_EQ(t.getState(), csRunning);

    // A calibration upload whose link drops while its last page waits for the acknowledgement:
    // the page goes again once the port is back, and the probe starts with the tables.
    const Bytes mem = dev.eeprom(1);
    const uint16_t calSize = word(mem, 2);
    Bytes image(8, 0);
    image.insert(image.end(), mem.begin() + 8, mem.begin() + 8 + calSize);
    test::TempDir dir;
    dir.write("cal.cal", std::string{char(image.size() & 0xFF), char(image.size() >> 8)} +
                             std::string(image.begin(), image.end()));
    const std::string lastPage = "A e=1 addr=" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "0x%04X", unsigned(image.size() - image.size() % 128));
        return std::string(b);
    }();
    dev.setFault({sim::TFaultKind::Late, 'A', -1, 300});
    std::string failure;
    std::thread upload([&] { failure = run(t, TM_UPLOAD_CALIBRATION, dir.file("cal.cal")); });
    const bool reached = dev.log().waitFor(sim::hostSent(lastPage), 20s);
    if (reached) dev.setFault({sim::TFaultKind::DropLink, 0, 1, 1000});
    upload.join();
    ASSERT_TRUE(reached) << lastPage;
    EXPECT_EQ(failure, "");
    EXPECT_EQ(dev.log().count(sim::hostSent(lastPage)), 2u) << "the lost page went again";
    EXPECT_TRUE(std::equal(image.begin() + 8, image.end(), dev.eeprom(1).begin() + 8));
    EXPECT_TRUE(restarted(t)) << t.stateText();
}

} // namespace
