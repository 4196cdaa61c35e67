// The station file of the process: chosen by SLUSetStation, or else by the
// environment variable SLU_STATION, read once at the first need.
#pragma once

#include <memory>
#include <string>

#include "station/station_file.h"

namespace slu {

// The station in use (null for none); kStationFile with *error when
// SLU_STATION names a file that cannot be read.
int StationInUse(std::shared_ptr<const CStation>* station, std::string* error);

// Chooses the station file; null or "" clears it. inUse: unit handles
// exist, so only the path in use passes (and changes nothing).
// kOk, kStationFile with *error, or kStationInUse.
int SelectStation(const char* path, bool inUse, std::string* error);

// For tests: no choice made and SLU_STATION not yet read.
void ResetStationForTests();

}  // namespace slu
