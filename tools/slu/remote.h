// The tool's calls sent to slud (api.h): each C function of the tool done
// with the station's RPCs, its result code and detail sentence those the
// station sends, a handle standing for a session.
#pragma once

#include "api.h"

namespace slutool {

// The refusal StationRefusal reports, set by the calls below.
ServerRefusal& MutableStationRefusal();

namespace remote {

// Connects to the station of options; "" on success.
std::string Connect(const ServerOptions& options);

#define SLUTOOL_REMOTE_DECLARE(Return, Name, Params, Args) Return Name Params;
SLUTOOL_CALLS(SLUTOOL_REMOTE_DECLARE)
#undef SLUTOOL_REMOTE_DECLARE

}  // namespace remote
}  // namespace slutool
