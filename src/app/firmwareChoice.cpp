/*
 * Derives the firmware file filters and the name check from one extension list, chosen by v9.
 */
#include "app/firmwareChoice.h"

#include "firmware/TekHex.h"

namespace pyrolog::app {

std::string firmwareExtensions(bool v9) {
    return v9 ? ".x00;*.xx0" : ".hex";
}

std::string firmwareFilter(bool v9) {
    const std::string ext = firmwareExtensions(v9);
    return "Probe Firmware Files (*" + ext + ")|*" + ext;
}

// Example: for v9 "*.x00;*.xx0" becomes "Probe Firmware Files (*.x00 *.xx0)".
std::string firmwareDialogFilter(bool v9) {
    std::string patterns = "*" + firmwareExtensions(v9);
    for (char& c : patterns)
        if (c == ';') c = ' ';
    return "Probe Firmware Files (" + patterns + ")";
}

bool firmwareFileAccepted(const std::string& fileName, bool v9) {
    return firmware::extensionAccepted(fileName, firmwareExtensions(v9));
}

} // namespace pyrolog::app
