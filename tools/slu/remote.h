// The tool's calls sent to slud (api.h): each C function of the tool done
// with the station's RPCs, its result code and detail sentence those the
// station sends, a handle standing for a session.
#pragma once

#include <functional>

#include "api.h"
#include "slu/v1/slu.pb.h"

namespace slutool {

// The refusal StationRefusal reports, set by the calls below.
ServerRefusal& MutableStationRefusal();

namespace remote {

// Follows a unit's change stream (the Watch RPC) and hands each event to
// each, until each returns false or the stream ends; the result of the call.
int Watch(int module, const std::function<bool(const slu::v1::WatchEvent&)>& each);

// Connects to the station of options; "" on success.
std::string Connect(const ServerOptions& options);

#define SLUTOOL_REMOTE_DECLARE(Return, Name, Params, Args) Return Name Params;
SLUTOOL_CALLS(SLUTOOL_REMOTE_DECLARE)
#undef SLUTOOL_REMOTE_DECLARE

}  // namespace remote
}  // namespace slutool
