// A lookup table file, plain or enciphered, read into each kind of table and looked up.
#include "fuzzSupport.h"

#include "params/lookupTables.h"
#include "params/paramsError.h"
#include "params/xxbtea.h"

#include <memory>

using namespace pyrolog::params;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t opts = pyrolog::fuzz::takeByte(data, size);
    const std::string path = pyrolog::fuzz::writeScratch(
        "table.tbl", std::string_view(reinterpret_cast<const char*>(data), size));
    std::unique_ptr<TLookupTable> table;
    // The option byte modulo 4 picks the table kind; for example 6 gives 2, an averaging table,
    // while 3 and 7 give an I2T table.
    switch (opts % 4) {
    case 0:
        table = std::make_unique<TTransferTable>("transfer");
        break;
    case 1:
        table = std::make_unique<TEmissivityTable>("emissivity");
        break;
    case 2:
        table = std::make_unique<TAveragingTable>("averaging");
        break;
    default:
        table = std::make_unique<TI2TTable>("I2T");
        break;
    }
    // A file the table rejects with EParamsError ends the input; any other exception is not caught
    // here.
    try {
        table->ReadFromFile(path, defaultTableKey());
    } catch (const EParamsError&) {
        return 0;
    }
    // Extremes, zero, a tiny value and two middle values each go through the bounded, unbounded
    // and reverse lookups, with results discarded.
    for (double x : {-1e300, -1.0, 0.0, 1e-9, 0.5, 700.0, 1e300}) {
        (void)table->LookUp(x);
        (void)table->LookUpUnBounded(x);
        (void)table->ReverseLookUp(x);
    }
    return 0;
}
