/*
 * Keeps the one station of the process, with its path and any error, behind a mutex. Both entry
 * points resolve the environment variable under that lock first, so whichever is called first
 * settles the default, and later calls reuse the outcome, a failure included. A successful
 * selection replaces station, path and error together; a failed load leaves them as they were.
 */
#include "station/station_choice.h"

#include <cstdlib>
#include <mutex>

#include "result_code.h"

namespace slu {
namespace {

std::mutex g_mutex;
bool g_resolved = false;  // a choice was made, or SLU_STATION was read
std::string g_path;       // of the station in use, or of the SLU_STATION that failed
std::shared_ptr<const CStation> g_station;
std::string g_error;      // why SLU_STATION could not be used

void ResolveLocked() {
    if (g_resolved) return;
    g_resolved = true;
    const char* env = std::getenv("SLU_STATION");
    if (env == nullptr || env[0] == '\0') return;
    g_path = env;
    std::string error;
    g_station = LoadStation(g_path, &error);
    if (!g_station) g_error = "SLU_STATION: " + error;
}

}  // namespace

int StationInUse(std::shared_ptr<const CStation>* station, std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ResolveLocked();
    if (!g_error.empty()) {
        *error = g_error;
        return kStationFile;
    }
    *station = g_station;
    return kOk;
}

int SelectStation(const char* path, bool inUse, std::string* error) {
    std::string wanted = path != nullptr ? path : "";
    std::lock_guard<std::mutex> lock(g_mutex);
    ResolveLocked();
    if (inUse) {
        // With no station in use, only a null or empty path counts as the same. After a failed
        // SLU_STATION no path does, not even the one that failed.
        bool same = g_error.empty() && (g_station ? g_station->m_path == wanted : wanted.empty());
        return same ? kOk : kStationInUse;
    }
    std::shared_ptr<const CStation> loaded;
    if (!wanted.empty()) {
        loaded = LoadStation(wanted, error);
        if (!loaded) return kStationFile;
    }
    g_station = loaded;
    g_path = wanted;
    g_error.clear();
    return kOk;
}

void ResetStationForTests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_resolved = false;
    g_path.clear();
    g_station.reset();
    g_error.clear();
}

}  // namespace slu
