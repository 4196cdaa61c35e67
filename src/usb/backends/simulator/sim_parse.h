// The simulator's part of a backend string:
//   sim                    the default simulated chassis
//   sim:UNIT[;UNIT...]     one simulated module per UNIT, each
//                          MODEL[@ADDRESS][,SLOT=CARD]...
//   sim:file=PATH[;UNIT...]  the hardware kept in the file PATH (up to the
//                          first ';'), given the units (or the default
//                          chassis) when the file is new
#pragma once

#include "usb/backends/backend_choice.h"

namespace slu::sim {

// The BackendParser of the simulator.
bool ParseSimulatorBackend(const std::string& text, std::size_t pos, BackendChoice* choice, BackendParseError* error);

}  // namespace slu::sim
