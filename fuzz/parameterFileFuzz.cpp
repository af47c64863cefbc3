// A parameter file of any content taken into a parameter record as the parameter window's Load
// and `probe store-ram --params` take it. A record that loads saves as text that loads again.
#include "fuzzSupport.h"

#include "operations/paramFields.h"
#include "operations/paramTableEdit.h"

using namespace pyrolog;

namespace {

// The text the parameter window's Save writes for `p`.
std::string fileText(const params::TProbeParams& p) {
    std::string text = "[Parameters]\n";
    for (const app::ParamFieldInfo& f : app::paramFields())
        text += std::string(app::paramFieldKey(f.field)) + "=" +
                app::paramFieldText(p, f.field, true) + "\n";
    text += "[Switches]\n";
    for (const app::ParamFlagInfo& f : app::paramFlags())
        text += std::string(f.caption) + "=" + (p.*f.member ? "1" : "0") + "\n";
    for (app::ParamTable t : app::kParamTables) {
        const params::TLookupTable& table = app::paramTable(p, t);
        text += "[" + std::string(app::tableCaption(t)) +
                "]\nRows=" + std::to_string(table.Count()) + "\n";
        for (int i = 0; i < table.Count(); ++i)
            text += std::to_string(i + 1) + "=" + app::fileNumber(table.Get(i).X) + " " +
                    app::fileNumber(table.Get(i).Y) + "\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    params::TProbeParams p("fuzz");
    try {
        app::readParameterFile(p, text, "params.ini", {});
    } catch (const app::ParamValueError&) {
        return 0;
    }
    params::TProbeParams back("back");
    back.Assign(p);
    try {
        app::readParameterFile(back, fileText(p), "saved.ini", {});
    } catch (const app::ParamValueError&) {
        std::abort();
    }
    return 0;
}
