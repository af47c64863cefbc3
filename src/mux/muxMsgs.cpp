/*
 * Builds the multiplexer endpoints from the configuration's [Global] section, starting from the
 * struct's defaults and passing each default as the read's fallback; the two strings are taken as
 * read.
 */
#include "mux/muxMsgs.h"

#include "core/prbConfig.h"

namespace pyrolog::mux {

namespace {
uint16_t portKey(core::TConfig& config, const char* key, uint16_t def) {
    const int v = config.readInteger("Global", key, def);
    // A port outside 1..65535, such as 0 or 70000, keeps the default rather than being cut to 16
    // bits.
    return v > 0 && v <= 0xFFFF ? uint16_t(v) : def;
}
} // namespace

TMuxEndpoints TMuxEndpoints::fromConfig(core::TConfig& config) {
    TMuxEndpoints e;
    e.muxPort = portKey(config, "MuxPort", e.muxPort);
    e.consolePort = portKey(config, "MuxConsolePort", e.consolePort);
    e.discoveryPort = portKey(config, "MuxDiscoveryPort", e.discoveryPort);
    e.usbAddress = config.readString("Global", "UsbMuxAddress", e.usbAddress);
    e.usbSemaphore = config.readString("Global", "UsbMuxSemaphore", e.usbSemaphore);
    return e;
}

} // namespace pyrolog::mux
