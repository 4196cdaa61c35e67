// What a backend string asks for, as each backend's parser fills it in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "usb/backends/simulator/simulator.h"

namespace slu {

struct BackendChoice {
    enum class Kind { kSimulator, kVendorLibrary };
    Kind kind = Kind::kVendorLibrary;
    std::string libraryPath;  // empty: the library's usual name
    std::vector<sim::UnitConfig> units;
    std::string chassisFile;  // the simulator's hardware kept in this file; empty: in the process
};

struct BackendParseError {
    std::string message;
    std::size_t position = 0;  // of the offending character, counted from 1
};

// The parser of one backend: text starts with the backend's name, and pos is
// the character after it (the end, or a ':'). True with *choice filled, or
// false with *error saying what is wrong and where.
using BackendParser = bool (*)(const std::string& text, std::size_t pos, BackendChoice* choice,
                               BackendParseError* error);

}  // namespace slu
