// The feature records of dual-EEPROM probes on the probe thread: read from the feature area at
// start-up, applied to the running probe record by record ('J' 'U'), written back to the area
// block by block ('J' 'W').
#include "probe/prbCommThread.h"

#include "core/globals.h"
#include "probe/ProbeCommConstants.h"

namespace pyrolog::probe {

namespace {

bool featuresKept() {
    return !core::globals().noFeatureRecords;
}

} // namespace

void TProbeCommBase::readFeatures() {
    supports_features = false;
    if (!Params1->Fv9Probe || !featuresKept()) return;
    features.Clear();
    TFeatureAreaReader reader;
    bool complete = true;
    for (;;) {
        parser->reset();
        commPort->FeatureRead(0, static_cast<uint16_t>(reader.fill()));
        // A probe without a feature area does not answer; one whose area ends at its last block
        // may refuse the next offset.
        if (!waitMonPacket(500) || lastMonHeader() != STX) {
            complete = !reader.pending();
            if (!complete)
                logError(PortName + ": the feature area ended inside a record at offset " +
                         std::to_string(reader.fill()));
            break;
        }
        supports_features = true;
        const auto block = lastMonPayload();
        TFeatureAreaReader::TStep step;
        {
            auto g = parser->lock(); // the decoder reads Params1
            step = reader.addBlock(block, features, *Params1);
        }
        if (step == TFeatureAreaReader::TStep::End) break;
        if (step == TFeatureAreaReader::TStep::Error) {
            logError(PortName + ": feature records not read further: " + reader.error());
            complete = false;
            break;
        }
    }
    // Writing a list that was not read whole back would cut off what followed: the records read
    // stay in force, but the stores leave the area alone.
    if (!complete) supports_features = false;

    // A record may switch on an algorithm this probe's calibration cannot serve: the probe still
    // starts, without that algorithm.
    auto g = parser->lock();
    if (Params1->FSwlXo) {
        try {
            dwl.swlxo.assign_chans(*Params1, *CalTablesY,
                                   Params1->GetBB_Z_Enabled() ? CalTablesZ.get() : nullptr);
        } catch (const std::exception& e) {
            logError(PortName + ": crossover record not used: " + e.what());
            Params1->FSwlXo = false;
        }
    }
    if (Params1->Dwlq_enabled) {
        try {
            dwl.dwlq.new_params(*CalTablesY, *Params1);
        } catch (const std::exception& e) {
            logError(PortName + ": quality record not used: " + e.what());
            Params1->Dwlq_enabled = false;
        }
    }
}

void TProbeCommBase::applyFeatures() {
    if (!supports_features || !featuresKept()) return;
    for (int i = 0; i < features.Count(); ++i) {
        std::vector<uint8_t> record;
        features.Get(i)->compress(record, *Params1);
        parser->reset();
        commPort->FeatureApply(record.data(), record.size());
        if (!waitAck(3000)) throw TWaitAckTimeout("timeout waiting feature apply ack");
    }
}

void TProbeCommBase::writeFeatures() {
    if (!supports_features || !featuresKept()) return;
    const auto area = composeFeatureArea(features, *Params1);
    if (area.size() > kFeatureAreaMax)
        throw TEepromOverrrunError("The feature records do not fit into the feature area.");
    prepareTransfer();
    for (size_t offset = 0; offset < area.size(); offset += kFeatureBlockSize) {
        kickWatchdog();
        parser->reset();
        parser->SetState(psMon);
        commPort->FeatureWrite(
            0, static_cast<uint16_t>(offset),
            std::span<const uint8_t, kFeatureBlockSize>(area.data() + offset, kFeatureBlockSize));
        if (!waitAck(3000)) throw TWaitAckTimeout("timeout waiting feature write ack");
    }
}

} // namespace pyrolog::probe
