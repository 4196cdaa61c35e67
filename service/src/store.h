// What slud keeps across restarts, in one SQLite database (WAL mode): each
// unit's read-backs after its last change (unit_state), every change asked
// for with its result (audit), the open sessions with their reservations
// (session), the states saved through the station (named_state) and every
// element's cycle count (element_count). One transaction per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "slu/slu.h"

namespace slud {

// One row of the audit table.
struct AuditRow {
    std::string client;   // the client name of the session, "" without one
    uint64_t session = 0; // the session's number, 0 without one
    std::string peer;     // where the call came from
    int unit = -1;
    std::string call;     // the RPC ("SetBankElements", "lease lapsed", ...)
    std::string request;  // what was asked, without the session id
    int result = 0;       // the library's result code, 0 for success or a refusal of the station
    std::string outcome;  // "ok", or the refusal's sentence
};

// A session as the store keeps it, so that a restarted slud goes on with
// it (and its reservation) for one more lease.
struct SessionRow {
    std::string id;
    uint64_t number = 0;
    int unit = 0;
    int role = 0;
    std::string client;
    std::string peer;
    bool reserved = false;
    std::vector<int> slots;  // of the reservation; empty: the whole unit
};

// A state saved through the station (SaveState): every element of every
// bank of a unit, with its state.
struct NamedStateRow {
    std::string name;
    std::string saved;                 // UTC, ISO 8601
    std::vector<SLUBankEntry> entries;
};

// One element's cycles, keyed by the card's model (its card ID) in the slot:
// a card replaced by another model starts from 0.
struct CountRow {
    int slot = 0;
    int cardId = 0;
    int bank = 0;
    int element = 0;
    long long cycles = 0;
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (creating) the database at path, ":memory:" for one in memory.
    // full: each transaction reaches the disk before it ends (SQLite's
    // synchronous=FULL); otherwise it is in the write-ahead log, which
    // outlives the process however it ends (synchronous=NORMAL).
    // "" on success, else what went wrong.
    std::string Open(const std::string& path, bool full = false);
    void Close();

    // The unit's recorded read-backs: true when a record of this layout exists.
    bool LoadState(int unit, SLUUnitState* state);
    // In one transaction: the unit's read-backs (when state is not null) and
    // the audit row. "" on success, else SQLite's message.
    std::string Record(const SLUUnitState* state, const AuditRow& row);

    // The open sessions: saved when opened or when their reservation
    // changes, dropped when closed or lapsed. "" on success.
    std::string SaveSession(const SessionRow& row);
    std::string DropSession(const std::string& id);
    std::string DropSessions();
    std::vector<SessionRow> LoadSessions();

    // The states saved through the station (named_state), per unit.
    std::string SaveNamedState(int unit, const std::string& name, const std::vector<SLUBankEntry>& entries);
    bool LoadNamedState(int unit, const std::string& name, NamedStateRow* row);
    std::vector<NamedStateRow> ListNamedStates(int unit);
    // "" when it was deleted, "no such state" when there was none, else SQLite's message.
    std::string DeleteNamedState(int unit, const std::string& name);

    // The element counts (element_count) of a unit of a station.
    std::vector<CountRow> LoadCounts(const std::string& station, int unit);
    // Every row in one transaction. "" on success.
    std::string SaveCounts(const std::string& station, int unit, const std::vector<CountRow>& rows);

private:
    std::string Exec(const char* sql);
    std::string Fail(const char* what);

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
};

}  // namespace slud
