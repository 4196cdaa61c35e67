// The C functions the tool calls, as the commands call them: by unqualified
// name inside namespace slutool. Each name here is an object with the C
// function's signature that sends the call either to the library (::Name)
// or, when the tool works through slud (UseServer), to the station over
// gRPC (remote.cpp), so that no command knows which. Being objects, not
// functions, they hide the library's names from argument-dependent lookup
// too: SLUUnit* arguments would otherwise find both.
#pragma once

#include <string>

#include "slu/slu.h"
#include "slu/slu_sim.h"

// X(return type, name, parameters, arguments)
#define SLUTOOL_CALLS(X)                                                                                              \
    X(int, FindUSBList, (char* list, int* count), (list, count))                                                      \
    X(int, InitSLU, (SLUUnit * *unit, int index, int* address), (unit, index, address))                               \
    X(int, AttachSLU, (SLUUnit * *unit, int index, int* address), (unit, index, address))                             \
    X(int, ResetSLU, (SLUUnit * unit), (unit))                                                                        \
    X(int, CloseSLU, (SLUUnit * unit), (unit))                                                                        \
    X(int, GetUnitCapabilities, (SLUUnit * unit, SLUUnitCapabilities * caps), (unit, caps))                          \
    X(int, GetSLUStatus, (SLUUnit * unit, int* status), (unit, status))                                               \
    X(int, GetSLUFixtureID, (SLUUnit * unit, int* fixture), (unit, fixture))                                          \
    X(int, GetDigitalInput, (SLUUnit * unit, int* input), (unit, input))                                              \
    X(int, SetDigitalOutput, (SLUUnit * unit, int value), (unit, value))                                              \
    X(int, GetDigitalOutput, (SLUUnit * unit, int* value), (unit, value))                                             \
    X(int, SetOpenDrainOutput, (SLUUnit * unit, int value), (unit, value))                                            \
    X(int, GetOpenDrainOutput, (SLUUnit * unit, int* value), (unit, value))                                           \
    X(int, SetDacVoltage, (SLUUnit * unit, int dac, double volts), (unit, dac, volts))                                \
    X(int, GetDacVoltage, (SLUUnit * unit, int dac, double* volts), (unit, dac, volts))                               \
    X(SLU_BOOL, GetSlotCardInfo, (SLUUnit * unit, int slot, int* cardId, char* description),                          \
      (unit, slot, cardId, description))                                                                              \
    X(int, GetSlotCardCapabilities, (SLUUnit * unit, int slot, SLUCardCapabilities* caps), (unit, slot, caps))        \
    X(int, GetSlotBanks, (SLUUnit * unit, int slot, SLUBankInfo* banks, int capacity, int* count),                    \
      (unit, slot, banks, capacity, count))                                                                           \
    X(int, FindSlotBank, (SLUUnit * unit, int slot, const char* name, int* bank), (unit, slot, name, bank))           \
    X(int, SetBankElements, (SLUUnit * unit, const SLUBankEntry* entries, int count, int* writes),                    \
      (unit, entries, count, writes))                                                                                 \
    X(int, CheckBankElements, (SLUUnit * unit, const SLUBankEntry* entries, int count), (unit, entries, count))      \
    X(int, GetBankElements, (SLUUnit * unit, SLUBankEntry * entries, int count), (unit, entries, count))             \
    X(int, SetLoadCardCurrentSense, (SLUUnit * unit, int slot, int channel), (unit, slot, channel))                   \
    X(int, GetLoadCardCurrentSense, (SLUUnit * unit, int slot, int* channel), (unit, slot, channel))                  \
    X(int, PinCardOpenAllRelay, (SLUUnit * unit, unsigned slot), (unit, slot))                                        \
    X(int, SetPinCardDac1Dac2GndRelay, (SLUUnit * unit, unsigned slot, SLU_BOOL dac1, SLU_BOOL dac2, SLU_BOOL gnd),   \
      (unit, slot, dac1, dac2, gnd))                                                                                  \
    X(int, GetPinCardDac1Dac2GndRelay,                                                                                \
      (SLUUnit * unit, unsigned slot, SLU_BOOL* dac1, SLU_BOOL* dac2, SLU_BOOL* gnd), (unit, slot, dac1, dac2, gnd))  \
    X(int, Peek, (SLUUnit * unit, int slot, int reg, int* value), (unit, slot, reg, value))                           \
    X(int, Poke, (SLUUnit * unit, int slot, int reg, int value), (unit, slot, reg, value))                            \
    X(int, GetCardConfiguration, (SLUUnit * unit, int slot, int* value), (unit, slot, value))                         \
    X(int, ResolveName, (SLUUnit * unit, const char* name, SLUBankEntry* entries, int capacity, int* count),          \
      (unit, name, entries, capacity, count))                                                                         \
    X(int, SetNamed, (SLUUnit * unit, const char* name, int state, int* writes), (unit, name, state, writes))        \
    X(int, SetNamedBypass, (SLUUnit * unit, const char* name, int state, const char* bypass, int* writes),            \
      (unit, name, state, bypass, writes))                                                                            \
    X(int, CanSetNamed, (SLUUnit * unit, const char* name, int state), (unit, name, state))                          \
    X(int, GetNamed, (SLUUnit * unit, const char* name, int* on, int* count), (unit, name, on, count))               \
    X(int, ConnectRoute, (SLUUnit * unit, const char* route, int* writes), (unit, route, writes))                    \
    X(int, DisconnectRoute, (SLUUnit * unit, const char* route, int* writes), (unit, route, writes))                 \
    X(int, GetElementCounts, (SLUUnit * unit, SLUElementCount * counts, int count), (unit, counts, count))           \
    X(int, GetCardRatedLife, (SLUUnit * unit, int slot, double* cycles), (unit, slot, cycles))                        \
    X(int, SLUGetLastErrorDetail, (char* text, int size), (text, size))                                               \
    X(int, SLUGetBackendInfo, (char* text, int size), (text, size))                                                   \
    X(int, SLUSimDescribe, (int module, int slot, char* text, int size), (module, slot, text, size))                  \
    X(int, SLUSimGetBanks, (int module, int slot, SLUSimBank* banks, int capacity, int* count),                       \
      (module, slot, banks, capacity, count))                                                                         \
    X(int, SLUSimGetRegister, (int module, int slot, int reg, int* value), (module, slot, reg, value))

namespace slutool {

#define SLUTOOL_DECLARE(Return, Name, Params, Args) \
    struct Name##Call {                             \
        Return operator() Params const;             \
    };                                              \
    inline constexpr Name##Call Name{};
SLUTOOL_CALLS(SLUTOOL_DECLARE)
#undef SLUTOOL_DECLARE

// A call refused by the station itself (no library code: a reservation of
// another client, a viewer's session, an unknown unit) or that could not
// reach it: its reason and sentence are in StationRefusal.
constexpr int kStationRefused = -100000;

// How the tool reaches slud.
struct ServerOptions {
    std::string address;    // "unix:PATH" or "HOST:PORT"
    std::string caFile;     // TLS: the authority the station's certificate is checked against
    std::string tokenFile;  // TLS: the bearer token, its first line
    std::string client;     // the client name the station shows ("slu")
};

// Whether this build of the tool can work through slud (not on Windows).
bool ServerSupported();
// From now on every call goes to the station at options.address; "" on
// success, else why not (a file that cannot be read).
std::string UseServer(const ServerOptions& options);
// The address the calls go to; "" when they go to the library.
const std::string& ServerAddress();
// slud's default socket, where it listens without being told: unix:
// $XDG_RUNTIME_DIR/slud.sock, else unix:/run/slud/slud.sock.
std::string DefaultServerSocket();
// Whether a Unix socket path (from "unix:PATH") has a listener.
bool SocketAnswers(const std::string& address);

// The station's refusal of the last call that ended in kStationRefused:
// the reason's name ("REASON_RESERVED", "UNAVAILABLE") and its sentence.
struct ServerRefusal {
    std::string reason;
    std::string sentence;
};
const ServerRefusal& StationRefusal();

}  // namespace slutool
