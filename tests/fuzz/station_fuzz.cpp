// Any station file. A file either compiles, with every name, rule and state
// pointing at elements it holds and a chassis the simulator takes, or is
// refused with a sentence that starts with the file's name and, for what
// the parser or the checks found, its line and column.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "station/station_file.h"
#include "usb/backends/selection.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "station_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

bool Indices(const std::vector<int>& elements, std::size_t count) {
    for (int e : elements) {
        if (e < 0 || static_cast<std::size_t>(e) >= count) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::shared_ptr<const slu::CStation> station = slu::ParseStation(text, "fuzz.toml", &error);
    if (!station) {
        if (error.rfind("fuzz.toml:", 0) != 0) Fail("a refusal that does not name the file", error);
        return 0;
    }
    if (!error.empty()) Fail("a compiled file with an error", error);
    const std::size_t elements = station->m_elements.size();
    for (const auto& [name, named] : station->m_names) {
        if (named.elements.empty() || !Indices(named.elements, elements)) Fail("a name without its elements", name);
    }
    for (const slu::StationRule& rule : station->m_rules) {
        if (!Indices(rule.sideA, elements) || !Indices(rule.sideB, elements)) Fail("a rule outside", rule.name);
        for (int e : rule.sideA) station->ElementText(e);
    }
    for (const slu::StationState& state : station->m_states) {
        if (!Indices(state.on, elements)) Fail("a state outside", state.name);
    }
    if (station->FindState("safe") == nullptr) Fail("no safe state", "");
    // The file's chassis is one the simulator takes.
    slu::BackendChoice choice;
    slu::BackendParseError parse;
    if (!slu::ParseBackendString(station->SimulatorString(), &choice, &parse)) {
        Fail("a chassis the simulator refuses", station->SimulatorString() + ": " + parse.message);
    }
    return 0;
}
