// The station: every unit slud serves, the sessions and reservations on
// them, and one handler per RPC of slu.proto. Plain C++ over the public C API
// of the library: the gRPC layer (grpc_service.h), the tests and the fuzz
// target call the handlers alike.
//
// Locking. Each unit has a mutex that every call on it holds from its first
// library call to its last, the unit's reservations included: calls on one
// unit run one at a time and whole, calls on two units side by side. The
// sessions have a mutex of their own, never held while waiting for a unit's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "change_feed.h"
#include "errors.h"
#include "slu/v1/slu.pb.h"
#include "store.h"
#include "slu/slu.h"

namespace slud {

// What the unit is put into when a reservation lapses.
enum class StopState { kKeep, kSafe };

// Who is calling: filled in by the transport.
struct CallContext {
    std::string peer;      // "unix:/run/slud/slud.sock", "ipv4:127.0.0.1:5000", ...
    std::string identity;  // the client certificate's name, "token", or "" on the Unix socket
};

struct StationOptions {
    std::vector<int> units;  // module indexes; empty: every module FindUSBList reports
    int64_t leaseMs = 10000;
    StopState stop = StopState::kKeep;
    // Bring every unit up afresh (InitSLU), whatever the store recorded.
    bool reset = false;
    // The backend keeps no hardware across processes (the plain simulator):
    // a record could only be wrong, so every unit is brought up.
    bool volatileHardware = false;
    // The most sessions open at once; OpenSession refuses more
    // (REASON_TOO_LARGE), so that no client can fill the station's memory.
    size_t maxSessions = 1024;
    // The station file the library is given (SLUSetStation) before the units
    // open; "" leaves the library's own choice (SLU_STATION).
    std::string stationFile;
    // The station's name, which keys the element counts in the store: the
    // configured one, else the host's name (StationName).
    std::string stationName;
    // How long a changed element count may stay unwritten to the store.
    int64_t countsFlushMs = 250;
};

// The station's name when none is configured: the host's name.
std::string DefaultStationName();

// Request limits: larger requests are refused (REASON_TOO_LARGE).
constexpr int kMaxEntries = 65536;
constexpr int kMaxRegisters = 4096;
constexpr int kMaxSlotsListed = 64;
constexpr size_t kMaxClientName = 64;

class Station {
public:
    using Clock = std::chrono::steady_clock;

    Station(StationOptions options, Store* store);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Opens every unit (ResumeSLU from the store's record, else InitSLU) and
    // starts the lease reaper. A unit that fails is served as failed or
    // changed. Returns a line per unit for the operator.
    std::vector<std::string> Start();
    // Stops the reaper and closes every handle; nothing is written to a unit.
    void Stop();

    // Lapses every lease that has run out by now (the reaper calls it).
    void ExpireLeases();

    Outcome ListUnits(const CallContext&, const slu::v1::ListUnitsRequest&, slu::v1::ListUnitsResponse*);
    Outcome OpenSession(const CallContext&, const slu::v1::OpenSessionRequest&, slu::v1::OpenSessionResponse*);
    Outcome CloseSession(const CallContext&, const slu::v1::SessionRequest&, slu::v1::CloseSessionResponse*);
    Outcome Renew(const CallContext&, const slu::v1::SessionRequest&, slu::v1::RenewResponse*);
    Outcome Reserve(const CallContext&, const slu::v1::ReserveRequest&, slu::v1::ReserveResponse*);
    Outcome Release(const CallContext&, const slu::v1::SessionRequest&, slu::v1::ReleaseResponse*);
    Outcome DescribeUnit(const CallContext&, const slu::v1::SessionRequest&, slu::v1::DescribeUnitResponse*);
    Outcome FindBank(const CallContext&, const slu::v1::FindBankRequest&, slu::v1::FindBankResponse*);
    Outcome ReadInputs(const CallContext&, const slu::v1::SessionRequest&, slu::v1::ReadInputsResponse*);
    Outcome SetOutputs(const CallContext&, const slu::v1::SetOutputsRequest&, slu::v1::OutputsResponse*);
    Outcome GetOutputs(const CallContext&, const slu::v1::SessionRequest&, slu::v1::OutputsResponse*);
    Outcome SetDac(const CallContext&, const slu::v1::SetDacRequest&, slu::v1::DacResponse*);
    Outcome GetDac(const CallContext&, const slu::v1::GetDacRequest&, slu::v1::DacResponse*);
    Outcome SetBankElements(const CallContext&, const slu::v1::BankElementsRequest&,
                            slu::v1::SetBankElementsResponse*);
    Outcome GetBankElements(const CallContext&, const slu::v1::BankElementsRequest&, slu::v1::BankElementsResponse*);
    Outcome CheckBankElements(const CallContext&, const slu::v1::BankElementsRequest&,
                              slu::v1::CheckBankElementsResponse*);
    Outcome Reset(const CallContext&, const slu::v1::SessionRequest&, slu::v1::ResetResponse*);
    Outcome Snapshot(const CallContext&, const slu::v1::SessionRequest&, slu::v1::SnapshotResponse*);
    Outcome SimView(const CallContext&, const slu::v1::SimViewRequest&, slu::v1::SimViewResponse*);

    // ---- The station file: names and dry runs (station_names.cpp)
    Outcome ResolveName(const CallContext&, const slu::v1::NameRequest&, slu::v1::ResolveNameResponse*);
    Outcome SetNamed(const CallContext&, const slu::v1::SetNamedRequest&, slu::v1::NamedWritesResponse*);
    Outcome GetNamed(const CallContext&, const slu::v1::NameRequest&, slu::v1::GetNamedResponse*);
    Outcome CanSetNamed(const CallContext&, const slu::v1::SetNamedRequest&, slu::v1::CanSetResponse*);
    Outcome ConnectRoute(const CallContext&, const slu::v1::RouteRequest&, slu::v1::NamedWritesResponse*);
    Outcome DisconnectRoute(const CallContext&, const slu::v1::RouteRequest&, slu::v1::NamedWritesResponse*);
    Outcome CanSetBankElements(const CallContext&, const slu::v1::BankElementsRequest&, slu::v1::CanSetResponse*);
    // ---- Named states (station_states.cpp)
    Outcome SaveState(const CallContext&, const slu::v1::StateRequest&, slu::v1::SaveStateResponse*);
    Outcome RestoreState(const CallContext&, const slu::v1::StateRequest&, slu::v1::RestoreStateResponse*);
    Outcome ListStates(const CallContext&, const slu::v1::SessionRequest&, slu::v1::ListStatesResponse*);
    Outcome DeleteState(const CallContext&, const slu::v1::StateRequest&, slu::v1::DeleteStateResponse*);
    // ---- Element counts (station_counts.cpp)
    Outcome GetCounts(const CallContext&, const slu::v1::SessionRequest&, slu::v1::GetCountsResponse*);
    // Writes every unit's changed counts to the store now.
    void FlushCounts();

    int64_t LeaseMs() const { return m_options.leaseMs; }

    // ---- The card calls and the change stream (card_calls.cpp)
    Outcome SetCurrentSense(const CallContext&, const slu::v1::CurrentSenseRequest&, slu::v1::CurrentSenseResponse*);
    Outcome GetCurrentSense(const CallContext&, const slu::v1::SlotRequest&, slu::v1::CurrentSenseResponse*);
    Outcome PinOpenAll(const CallContext&, const slu::v1::SlotRequest&, slu::v1::PinOpenAllResponse*);
    Outcome SetDac1Dac2Gnd(const CallContext&, const slu::v1::Dac1Dac2GndRequest&, slu::v1::Dac1Dac2GndResponse*);
    Outcome GetDac1Dac2Gnd(const CallContext&, const slu::v1::SlotRequest&, slu::v1::Dac1Dac2GndResponse*);
    Outcome Peek(const CallContext&, const slu::v1::RegisterRequest&, slu::v1::RegisterResponse*);
    Outcome Poke(const CallContext&, const slu::v1::RegisterRequest&, slu::v1::RegisterResponse*);
    Outcome GetCardConfiguration(const CallContext&, const slu::v1::SlotRequest&,
                                 slu::v1::CardConfigurationResponse*);
    Outcome SetElement(const CallContext&, const slu::v1::ElementRequest&, slu::v1::ElementResponse*);
    Outcome GetElement(const CallContext&, const slu::v1::ElementRequest&, slu::v1::ElementResponse*);
    Outcome SetProtectionBypass(const CallContext&, const slu::v1::BypassRequest&, slu::v1::BypassResponse*);
    Outcome GetProtectionBypass(const CallContext&, const slu::v1::SlotRequest&, slu::v1::BypassResponse*);
    Outcome SetLoadSwitches(const CallContext&, const slu::v1::LoadSwitchesRequest&, slu::v1::WritesResponse*);
    Outcome SetPinRelays(const CallContext&, const slu::v1::PinRelaysRequest&, slu::v1::WritesResponse*);
    // Whether the station serves a unit of that index.
    bool Serves(int unit) const;
    // A unit's inputs read now, for the change stream; false when it is not ready.
    bool SampleInputs(int unit, slu::v1::ReadInputsResponse* out);
    // Samples every unit's inputs into the feed.
    void SampleAll();
    ChangeFeed& Feed() { return m_feed; }

private:
    struct Session {
        std::string id;
        uint64_t number = 0;
        int unit = 0;
        slu::v1::Role role = slu::v1::ROLE_VIEWER;
        std::string client;
        std::string peer;
        std::atomic<int64_t> deadline{0};  // Clock ticks in ms
    };
    struct Reservation {
        std::shared_ptr<Session> session;
        std::vector<int> slots;  // empty: the whole unit
    };
    struct Unit {
        int index = 0;
        std::mutex mutex;
        SLUUnit* handle = nullptr;
        slu::v1::UnitState state = slu::v1::UNIT_STATE_FAILED;
        std::string reason;
        int address = 0;
        int modelCode = -1;
        std::string model;
        int dacs = 0;
        std::vector<Reservation> reservations;
        // The element counts as last written to the store, and whether a
        // change since may have moved them (station_counts.cpp).
        std::vector<CountRow> counted;
        std::atomic<bool> countsDirty{false};
    };
    // What a change touches, for the reservation check.
    struct Touch {
        bool whole = false;      // the unit itself (outputs, DACs)
        bool everything = false; // every slot and the unit (Reset)
        std::vector<int> slots;
    };
    // A call's session and its unit, found and checked.
    struct Bound {
        std::shared_ptr<Session> session;
        Unit* unit = nullptr;
    };

    static int64_t NowMs();
    Outcome Bind(const std::string& id, Bound* bound);
    void Bring(Unit& unit, bool fresh, std::vector<std::string>* lines);
    Outcome Ready(const Unit& unit) const;
    // Under the unit's lock: lapses the reservations whose lease ran out, then
    // refuses the change when another live one covers what it touches.
    void LapseExpired(Unit& unit, int64_t now);
    Outcome CheckReservations(Unit& unit, const Session& self, const Touch& touch, int64_t now);
    void Lapse(Unit& unit, const Reservation& reservation);
    void RemoveReservationsOf(Unit& unit, const Session& session);
    void Record(Unit& unit, const Session* session, const CallContext* context, const std::string& call,
                const std::string& request, const Outcome& outcome, bool stateChanged, const std::string& note = "");
    void FillUnit(Unit& unit, int64_t now, slu::v1::Unit* out);
    void Reaper();
    // Keeps the session (and its reservation, when not null) in the store.
    void Save(const Session& session, const Reservation* reservation);
    void Drop(const Session& session);
    void RestoreSessions();

    // Change with what the call touches found under the unit's lock (a
    // name's slots), and a note for the audit row's outcome (the rules a
    // bypass lifts).
    using TouchOf = std::function<Outcome(Unit&, Touch*)>;
    using ChangeBody = std::function<Outcome(Unit&, const std::shared_ptr<Session>&)>;
    Outcome ChangeResolved(const CallContext& context, const char* call, const std::string& session,
                           const std::string& asked, const TouchOf& touchOf, const ChangeBody& body,
                           const std::string& note = "");
    Outcome ReadUnit(const std::string& session, const std::function<Outcome(Unit&)>& body);

    // The element counts (station_counts.cpp): after a unit opens, the
    // store's totals carried on into its handle; the changed ones written.
    void LoadCounts(Unit& unit);
    void FlushCounts(Unit& unit);
    void Counter();
    // The station file's stop state (SLUGetStationStopState); "" for none.
    static std::string FileStopState();

    // Runs a change: binds the session, takes the unit's lock, checks the
    // role, the unit and the reservations, runs body and records the result.
    template <typename Request, typename Body>
    Outcome Change(const CallContext& context, const char* call, const Request& request, const Touch& touch,
                   Body body);
    // Runs a read: binds the session and takes the unit's lock.
    template <typename Body>
    Outcome Read(const std::string& id, Body body);
    // Change for the handlers of other files (card_calls.cpp), whose touch
    // is known before the lock; they read with ReadUnit.
    Outcome ChangeCall(const CallContext& context, const char* call, const std::string& session,
                       const std::string& asked, const Touch& touch, const std::function<Outcome(Unit&)>& body);

    StationOptions m_options;
    Store* m_store;
    // Why the configured station file could not be chosen; "" when it was.
    std::string m_stationError;
    std::vector<std::unique_ptr<Unit>> m_units;

    std::mutex m_sessionsMutex;
    std::map<std::string, std::shared_ptr<Session>> m_sessions;
    uint64_t m_nextSession = 1;

    std::mutex m_reaperMutex;
    std::condition_variable m_reaperWake;
    bool m_stopping = false;
    std::thread m_counter;  // writes the changed element counts (station_counts.cpp)
    std::thread m_reaper;

    // Last, so that its sampler ends before anything it samples.
    ChangeFeed m_feed;
};

}  // namespace slud
