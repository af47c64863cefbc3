/*
 * Sizes the caller's buffer to the probe's EEPROM and has the operation window fill it through
 * dump_eeprom; a ProbeRef without a connection gives a failure with mrNone and leaves the buffer
 * untouched.
 */
#include "operations/eepromImage.h"

#include <algorithm>

#include "probe/prbCommThread.h"

namespace pyrolog::app {

OperationResult readEepromImage(TProbeOperationStatus& operations,
                                const acquisition::ProbeRef& probe, int eeprom,
                                std::vector<uint8_t>& image) {
    probe::TProbeComm* connection = probe.connection();
    if (!connection) return {ModalResult::mrNone, {"The probe's connection was closed."}};
    // A negative EEPROM_SIZE is clamped to 0, giving an empty buffer; the image is zero-filled
    // before the dump writes into it.
    image.assign(size_t(std::max(connection->EEPROM_SIZE, 0)), 0);
    return operations.dump_eeprom(*connection, eeprom, image.data(), image.size());
}

} // namespace pyrolog::app
