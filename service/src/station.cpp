/*
 * Carries out clients' calls on switching units, each guarded by its own mutex, and keeps
 * sessions, reservations and an audit trail around them. Bind ties a call to its session and
 * renews the lease. Reads then run under the unit's mutex through Read; changes pass through
 * ChangeResolved, which checks role, unit state and reservations, runs the handler's body and
 * records the result. A reservation ends with its session's lease: the reaper thread or a later
 * call on the unit, whichever comes first, applies the stop state. Start must run before the
 * calls, since handlers walk the list of units without a lock.
 */
#include "station.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include <openssl/evp.h>
#include <set>

#include "slu/slu_sim.h"
#include "station_util.h"

namespace slud {

using slu::v1::Reason;

namespace {

// Slots are numbered from 1, so the loops run from 1 to kSlots inclusive. Reserve's refusal spells
// the range out as text, so a change here needs one there too.
constexpr int kSlots = 21;
// The size of the arrays handed to the library for one slot's banks. SlotBanks and SimView both
// cut a larger count down to it before they index.
constexpr int kMaxBanks = 32;

// A session id: 128 bits of the system's randomness, in hex.
std::string NewSessionId() {
    std::random_device random;
    char text[40];
    // Four draws of eight hex digits make 32 characters and a NUL, which fit in the 40 bytes. The
    // draws may be evaluated in any order, which does not matter as all are random.
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

// What slud keeps of a session id, in memory and in its database: its
// SHA-256, so that the id, which is the client's secret, is never stored. A
// call's id is looked up by the same hash.
std::string SessionKey(const std::string& id) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key means failure. OpenSession refuses to open a session with one and
    // RestoreSessions drops such rows, so a lookup with an empty key in Bind finds nothing.
    if (EVP_Digest(id.data(), id.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first, so 0x3A becomes "3a"; the 32 bytes of a SHA-256
        // give 64 characters.
        key += kHex[digest[i] >> 4];
        key += kHex[digest[i] & 0x0F];
    }
    return key;
}

// A client name as it may be shown and logged: printable ASCII, cut short.
std::string CleanName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (out.size() >= kMaxClientName) break;
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out.empty() ? "unnamed" : out;
}

// What was asked, for the audit table: the request without its session id.
template <typename Request>
std::string Describe(const char* call, const Request& request) {
    // The request is const and clearing the session changes it, so the work is done on a copy.
    Request copy = request;
    copy.clear_session();
    std::string text = std::string(call) + " " + copy.ShortDebugString();
    // 1021 bytes and the three dots make exactly 1024, the longest text this returns.
    if (text.size() > 1024) text = text.substr(0, 1021) + "...";
    return text;
}

std::string HolderText(const slu::v1::Holder& holder) {
    return "client \"" + holder.client() + "\" (session " + std::to_string(holder.session()) + ")";
}

// The banks of a slot's card, in GetSlotBanks order; rc of the call.
int SlotBanks(SLUUnit* unit, int slot, std::vector<SLUBankInfo>* banks) {
    banks->assign(kMaxBanks, SLUBankInfo{});
    (*banks)[0].size = sizeof(SLUBankInfo);
    int count = 0;
    int rc = GetSlotBanks(unit, slot, banks->data(), kMaxBanks, &count);
    // A failed call leaves the list empty, so a caller that ignores rc, as DescribeUnit does,
    // simply loops over nothing. On success a count of 40 would be cut to the 32 entries that
    // exist.
    banks->resize(rc == SLU_OK ? static_cast<size_t>(std::min(count, kMaxBanks)) : 0);
    return rc;
}

}  // namespace

Station::Station(StationOptions options, Store* store) : m_options(std::move(options)), m_store(store) {
    // With a lease of zero or less a session would be past its deadline as soon as it was opened,
    // or a millisecond later, and no call could use it.
    if (m_options.leaseMs < 1) m_options.leaseMs = 1;
}

// Destroying a thread that is still joinable ends the process, so the threads are joined here at
// the latest. After an earlier Stop they are no longer joinable and the handles are null.
Station::~Station() { Stop(); }

// Session deadlines and the times they are compared with all come from this function. A SessionRow
// holds no deadline, so RestoreSessions has to work out a new one.
int64_t Station::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The order matters: the station file is applied before a unit is opened, the units are listed
// before sessions are restored, because a session without its unit is dropped, and the threads
// start last, when m_units no longer changes. The returned lines tell the operator what happened,
// with one for each distinct unit.
std::vector<std::string> Station::Start() {
    std::vector<std::string> lines;
    if (m_options.stationName.empty()) m_options.stationName = DefaultStationName();
    if (!m_options.stationFile.empty()) {
        int rc = SLUSetStation(m_options.stationFile.c_str());
        if (rc != SLU_OK) {
            // No unit is served without the rules of its station.
            char detail[512] = "";
            SLUGetLastErrorDetail(detail, sizeof detail);
            m_stationError = std::string("station file ") + m_options.stationFile + ": " + SLUErrorName(rc) + ": " +
                             detail;
            lines.push_back(m_stationError);
        }
    }
    std::vector<int> indexes = m_options.units;
    // Units named in the options are taken as they are; the bus is searched when none is named.
    if (indexes.empty()) {
        char list[512] = {0};
        int count = 0;
        int rc = FindUSBList(list, &count);
        if (rc != SLU_OK) {
            lines.push_back(std::string("no units: FindUSBList: ") + SLUErrorName(rc) + ": " + SLUErrorText(rc));
        }
        // Names are "QUSB-N", each ended by a NUL.
        const char* name = list;
        // The walk ends at the reported count, at the end of the buffer or at an empty name,
        // whichever comes first. With "QUSB-0" and "QUSB-1" each step is 7 bytes, six characters
        // and the NUL, and the indexes become 0 and 1.
        for (int i = 0; rc == SLU_OK && i < count && name < list + sizeof list && *name != '\0'; ++i) {
            int index = 0;
            if (std::sscanf(name, "QUSB-%d", &index) == 1) indexes.push_back(index);
            name += std::strlen(name) + 1;
        }
    }
    std::set<int> seen;
    for (int index : indexes) {
        // A unit named twice is opened once: 0, 1, 0 gives units 0 and 1, in the order of first
        // mention.
        if (!seen.insert(index).second) continue;
        auto unit = std::make_unique<Unit>();
        unit->index = index;
        // Bring expects the unit's mutex to be held. The Unit lives on the heap, so moving its
        // pointer into m_units leaves the mutex in place and the lock can still release it at the
        // end of the loop body.
        std::lock_guard<std::mutex> lock(unit->mutex);
        Bring(*unit, m_options.reset || m_options.volatileHardware, &lines);
        // A unit that could not be opened is listed too, so that ListUnits can show the reason and
        // Reset can try to bring it up again.
        m_units.push_back(std::move(unit));
    }
    // After a fresh bring-up the sessions of the last run are forgotten, and their clients have to
    // open new ones. Otherwise they go on with their reservations.
    if (m_options.reset || m_options.volatileHardware) {
        m_store->DropSessions();
    } else {
        RestoreSessions();
    }
    {
        // The flag is cleared before the threads start, because a Reaper that found it still set
        // from an earlier Stop would return at once.
        std::lock_guard<std::mutex> lock(m_reaperMutex);
        m_stopping = false;
    }
    m_reaper = std::thread([this] { Reaper(); });
    m_counter = std::thread([this] { Counter(); });
    return lines;
}

// Both threads are joined before a handle is closed, so neither can be using it. Sessions are not
// dropped and reservations do not lapse here, which leaves their rows for RestoreSessions at the
// next start.
void Station::Stop() {
    {
        // Setting the flag under the mutex keeps the reaper from missing it between testing the
        // flag and going to sleep, which would delay the join by up to a whole period.
        std::lock_guard<std::mutex> lock(m_reaperMutex);
        m_stopping = true;
    }
    m_reaperWake.notify_all();
    if (m_reaper.joinable()) m_reaper.join();
    if (m_counter.joinable()) m_counter.join();
    for (auto& unit : m_units) {
        std::lock_guard<std::mutex> lock(unit->mutex);
        FlushCounts(*unit);
        // CloseSLU closes the module and writes nothing: the unit keeps what
        // it holds, and the store's record of it stands for the next start.
        if (unit->handle != nullptr) CloseSLU(unit->handle);
        // With a null handle and a failed state, Ready refuses a call that gets the unit's mutex
        // after this.
        unit->handle = nullptr;
        unit->state = slu::v1::UNIT_STATE_FAILED;
        unit->reason = "the station stopped";
    }
}

// Writes the session's whole row, so a null reservation records that it now holds none. A failure
// is printed and the caller carries on: the session works, but the next start may not know it or
// may see an older row.
void Station::Save(const Session& session, const Reservation* reservation) {
    SessionRow row;
    row.id = session.id;
    row.number = session.number;
    row.unit = session.unit;
    row.role = session.role;
    row.client = session.client;
    row.peer = session.peer;
    // The flag is needed beside the slot list, because an empty list alone could mean either no
    // reservation or one of the whole unit.
    row.reserved = reservation != nullptr;
    if (reservation != nullptr) row.slots = reservation->slots;
    std::string error = m_store->SaveSession(row);
    if (!error.empty()) std::fprintf(stderr, "slud: session %" PRIu64 " not recorded: %s\n", session.number, error.c_str());
}

// Removes the row by its hashed id. If that fails the row stays behind, and RestoreSessions would
// take the session up again at the next start.
void Station::Drop(const Session& session) {
    std::string error = m_store->DropSession(session.id);
    if (!error.empty()) std::fprintf(stderr, "slud: session %" PRIu64 " not dropped: %s\n", session.number, error.c_str());
}

// The sessions of the last run go on, each with a lease from now: a client
// that renews keeps its reservation across slud's restart, one that has gone
// lets it lapse into the stop state as it would have.
void Station::RestoreSessions() {
    int64_t deadline = NowMs() + m_options.leaseMs;
    for (const SessionRow& row : m_store->LoadSessions()) {
        Unit* unit = nullptr;
        for (auto& u : m_units)
            if (u->index == row.unit) unit = u.get();
        bool role = row.role == slu::v1::ROLE_CONTROLLER || row.role == slu::v1::ROLE_VIEWER;
        // A row is of no use when its unit is no longer served, its role is neither of the two
        // known ones, or its id is empty; the last would also match the key of a failed hash in
        // Bind.
        if (unit == nullptr || !role || row.id.empty()) {
            m_store->DropSession(row.id);
            continue;
        }
        auto session = std::make_shared<Session>();
        session->id = row.id;
        session->number = row.number;
        session->unit = row.unit;
        session->role = static_cast<slu::v1::Role>(row.role);
        session->client = row.client;
        session->peer = row.peer;
        session->deadline.store(deadline);
        {
            // The sessions' lock is given up before the unit's is taken below. The two are not
            // nested here or in the handlers, so they cannot deadlock against each other.
            std::lock_guard<std::mutex> lock(m_sessionsMutex);
            m_sessions[session->id] = session;
            // New numbers start above every restored one: rows numbered 4, 9 and 7 leave the next
            // at 10 or higher, so a number in the audit rows does not come to mean two open
            // sessions.
            m_nextSession = std::max(m_nextSession, row.number + 1);
        }
        if (row.reserved) {
            std::lock_guard<std::mutex> lock(unit->mutex);
            unit->reservations.push_back({session, row.slots});
        }
    }
}

// Wakes at intervals to end leases whose clients have gone quiet, so that a stop state is applied
// even when no other call reaches the unit.
void Station::Reaper() {
    // A quarter of the lease, held between 10 ms and one second: a lease of 2000 ms is checked
    // every 500 ms, one of 20 ms every 10 ms and one of a minute every second.
    auto period = std::chrono::milliseconds(std::clamp<int64_t>(m_options.leaseMs / 4, 10, 1000));
    std::unique_lock<std::mutex> lock(m_reaperMutex);
    while (!m_stopping) {
        m_reaperWake.wait_for(lock, period, [this] { return m_stopping; });
        if (m_stopping) break;
        // ExpireLeases may wait for a unit and write to it, and Stop needs this mutex to set the
        // flag, so it is not held meanwhile. A flag set during the pass is seen by the loop's test
        // before the next wait.
        lock.unlock();
        ExpireLeases();
        lock.lock();
    }
}

// Opens a unit: resumed from its record, else (or when fresh) brought up.
void Station::Bring(Unit& unit, bool fresh, std::vector<std::string>* lines) {
    // The caller holds the unit's mutex. Counts are flushed while the old handle is still open,
    // then the handle is closed before the unit is opened again.
    if (unit.handle != nullptr) FlushCounts(unit);
    if (unit.handle != nullptr) CloseSLU(unit.handle);
    unit.handle = nullptr;
    // A bad station file keeps every unit closed, and a later Reset ends here too, since the error
    // is set once in Start and not cleared.
    if (!m_stationError.empty()) {
        unit.state = slu::v1::UNIT_STATE_FAILED;
        unit.reason = m_stationError;
        lines->push_back("unit " + std::to_string(unit.index) + " not opened: " + m_stationError);
        return;
    }
    SLUUnitState recorded;
    std::memset(&recorded, 0, sizeof recorded);
    // A fresh start does not look at the record at all; without a record the unit is brought up
    // just the same.
    bool haveRecord = !fresh && m_store->LoadState(unit.index, &recorded);
    int address = 0;
    int rc;
    std::string how;
    if (haveRecord) {
        rc = ResumeSLU(&unit.handle, unit.index, &address, &recorded);
        how = "taken over from its record";
    } else {
        rc = InitSLU(&unit.handle, unit.index, &address);
        how = "brought up";
    }
    char detail[512] = "";
    // The detail is fetched straight after the open, before CloseSLU or another library call could
    // replace it.
    SLUGetLastErrorDetail(detail, sizeof detail);
    std::string codeName = SLUErrorName(rc);
    std::string name = "unit " + std::to_string(unit.index) + " (QUSB-" + std::to_string(unit.index) + ")";
    if (rc != SLU_OK) {
        // A failed open may still have set the handle, so it is closed here; the null that follows
        // is what Ready and Lapse test.
        if (unit.handle != nullptr) CloseSLU(unit.handle);
        unit.handle = nullptr;
        // A changed chassis is kept apart from other failures so that Ready can tell the client
        // that the unit differs from its record. In both cases calls are refused until a Reset
        // succeeds.
        unit.state = rc == SLU_ERR_CHASSIS_CHANGED ? slu::v1::UNIT_STATE_CHANGED : slu::v1::UNIT_STATE_FAILED;
        unit.reason = codeName + ": " + (detail[0] != '\0' ? detail : SLUErrorText(rc));
        lines->push_back(name + (rc == SLU_ERR_CHASSIS_CHANGED ? " changed since its record, not taken over: "
                                                               : " could not be opened: ") +
                         unit.reason);
        return;
    }
    unit.state = slu::v1::UNIT_STATE_READY;
    unit.reason.clear();
    unit.address = address;
    SLUUnitCapabilities caps;
    std::memset(&caps, 0, sizeof caps);
    caps.size = sizeof caps;
    // Failure here does not fail the unit: the model fields keep the values they had, and without
    // a model name the line below falls back on the form "model 7".
    if (GetUnitCapabilities(unit.handle, &caps) == SLU_OK) {
        unit.modelCode = caps.modelCode;
        unit.model = caps.model;
        unit.dacs = caps.dacs;
    }
    lines->push_back(name + " " + how + ": " + (unit.model.empty() ? "model " + std::to_string(unit.modelCode)
                                                                   : unit.model) +
                     " at unit address " + std::to_string(address));
    LoadCounts(unit);
    Outcome ok;
    // No client asked for this, so the row has neither session nor context. A bring-up has its
    // read-backs stored as the new record; a resumed unit was opened from its record, which is
    // left as it is.
    Record(unit, nullptr, nullptr, haveRecord ? "resume" : "bring-up", "", ok, !haveRecord);
}

// Needs no unit mutex and takes the sessions' lock only for the lookup. On success the caller has
// the session and its unit, and must lock the unit before it touches its handle or reservations.
Outcome Station::Bind(const std::string& id, Bound* bound) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(m_sessionsMutex);
        auto it = m_sessions.find(SessionKey(id));
        if (it != m_sessions.end()) session = it->second;
    }
    int64_t now = NowMs();
    // A session past its deadline is refused even while it is still in the map, so a late call
    // cannot revive a lease before the reaper gets to it. A deadline equal to now still counts as
    // open.
    if (!session || session->deadline.load() < now)
        return Refuse(Code::kNotFound, slu::v1::REASON_UNKNOWN_SESSION,
                      "no open session has this id: it was never opened, was closed, or its lease ran out");
    // Every call in a session renews its lease.
    session->deadline.store(now + m_options.leaseMs);
    for (auto& unit : m_units)
        if (unit->index == session->unit) bound->unit = unit.get();
    if (bound->unit == nullptr)
        return Refuse(Code::kInternal, slu::v1::REASON_UNKNOWN_UNIT, "the session's unit is gone");
    // The shared pointer keeps the session alive for the rest of the call, even if the reaper or
    // CloseSession takes it out of the map meanwhile.
    bound->session = std::move(session);
    return Outcome::Ok();
}

// The gate in front of the library calls, which need an open handle. ChangeResolved skips it for
// Reset, the one call that can bring a failed or changed unit back.
Outcome Station::Ready(const Unit& unit) const {
    if (unit.state == slu::v1::UNIT_STATE_READY && unit.handle != nullptr) return Outcome::Ok();
    return Refuse(Code::kFailedPrecondition, slu::v1::REASON_UNIT_CHANGED,
                  "unit " + std::to_string(unit.index) +
                      (unit.state == slu::v1::UNIT_STATE_CHANGED ? " differs from the station's record"
                                                                 : " is not open") +
                      " (" + unit.reason + "): an operator must reset it (Reset, or slud --reset)");
}

// The caller holds the unit's mutex. Only reservations end here; the expired session itself stays
// in m_sessions until ExpireLeases removes it.
void Station::LapseExpired(Unit& unit, int64_t now) {
    for (size_t i = 0; i < unit.reservations.size();) {
        if (unit.reservations[i].session->deadline.load() < now) {
            // Copied first, because the erase destroys the element that Lapse still needs; the
            // copy's pointer also keeps the session alive.
            Reservation lapsed = unit.reservations[i];
            unit.reservations.erase(unit.reservations.begin() + static_cast<long>(i));
            Lapse(unit, lapsed);
            Save(*lapsed.session, nullptr);
            // The erase moved the next reservation into position i, so i must not advance or that
            // one would be skipped.
            continue;
        }
        ++i;
    }
}

// The caller holds the unit's mutex. Expired reservations go first, so a client that has gone
// cannot block others, and the caller's own reservation does not stand in its way.
Outcome Station::CheckReservations(Unit& unit, const Session& self, const Touch& touch, int64_t now) {
    LapseExpired(unit, now);
    for (const Reservation& r : unit.reservations) {
        if (r.session.get() == &self) continue;
        // A whole-unit reservation covers the unit and every slot; one of
        // slots covers those slots' banks; Reset touches everything.
        bool covers = touch.everything || (r.slots.empty() && (touch.whole || !touch.slots.empty()));
        for (int slot : touch.slots)
            if (std::find(r.slots.begin(), r.slots.end(), slot) != r.slots.end()) covers = true;
        if (!covers) continue;
        slu::v1::Holder holder;
        holder.set_client(r.session->client);
        holder.set_session(r.session->number);
        holder.set_peer(r.session->peer);
        Outcome refused = Refuse(Code::kAborted, slu::v1::REASON_RESERVED,
                                 "unit " + std::to_string(unit.index) + " is reserved by " + HolderText(holder));
        *refused.error.mutable_holder() = holder;
        return refused;
    }
    return Outcome::Ok();
}

// Applies the stop state and audits it. The caller holds the unit's mutex and has already taken
// the reservation out of the list, so that it cannot lapse twice.
void Station::Lapse(Unit& unit, const Reservation& reservation) {
    Outcome outcome;
    std::string request;
    bool changed = false;
    // Without an open handle there is nothing to write to, so both stop states are passed over and
    // the lapse is recorded as "keep".
    std::string fileStop = unit.handle != nullptr ? FileStopState() : "";
    if (!fileStop.empty()) {
        // The station file's stop state wins over the configured one: the
        // whole unit, in one batch.
        int writes = 0;
        int rc = ::RestoreUnitState(unit.handle, fileStop.c_str(), &writes);
        if (rc != SLU_OK) outcome = LibraryFailure("RestoreUnitState", rc);
        request = "stop state " + fileStop + " (station file): " + std::to_string(writes) + " writes";
        changed = true;
    } else if (m_options.stop == StopState::kSafe && unit.handle != nullptr) {
        // Every load off and every relay open, of what the reservation
        // covered, in one batch.
        std::vector<SLUBankEntry> entries;
        for (int slot = 1; slot <= kSlots; ++slot) {
            // An empty slot list stands for the whole unit, so no slot is skipped then; with slots
            // 2 and 5 reserved, the other 19 are left as they are.
            if (!reservation.slots.empty() &&
                std::find(reservation.slots.begin(), reservation.slots.end(), slot) == reservation.slots.end())
                continue;
            std::vector<SLUBankInfo> banks;
            // A slot whose banks cannot be listed is passed over, so that the rest of the
            // reservation still goes off.
            if (SlotBanks(unit.handle, slot, &banks) != SLU_OK) continue;
            // Banks count from 0 and elements from 1. Bank 0 of slot 2 with two elements gives the
            // entries {2, 0, 1, 0} and {2, 0, 2, 0}, the last figure being the off state.
            for (size_t b = 0; b < banks.size(); ++b)
                for (int e = 1; e <= banks[b].elements; ++e) entries.push_back({slot, static_cast<int>(b), e, 0});
        }
        int writes = 0;
        int rc = ::SetBankElements(unit.handle, entries.data(), static_cast<int>(entries.size()), &writes);
        if (rc != SLU_OK) outcome = LibraryFailure("SetBankElements", rc);
        request = "stop state safe: " + std::to_string(entries.size()) + " elements off, " + std::to_string(writes) +
                  " writes";
        // Set after a failed call as well, since part of the batch may have been written; Record
        // then reads back what the unit holds.
        changed = true;
    } else {
        request = "stop state keep";
    }
    Record(unit, reservation.session.get(), nullptr, "lease lapsed", request, outcome, changed);
}

// Compares session objects, not names or numbers. No stop state is applied, so a reservation given
// up on purpose leaves the unit as it stands. The caller holds the unit's mutex.
void Station::RemoveReservationsOf(Unit& unit, const Session& session) {
    unit.reservations.erase(std::remove_if(unit.reservations.begin(), unit.reservations.end(),
                                           [&](const Reservation& r) { return r.session.get() == &session; }),
                            unit.reservations.end());
}

// Hands the audit row and, after a change, the unit's read-backs to the store in one call. The
// caller holds the unit's mutex, so the state read is the one this call left. A store failure is
// printed and does not alter the outcome the client gets.
void Station::Record(Unit& unit, const Session* session, const CallContext* context, const std::string& call,
                     const std::string& request, const Outcome& outcome, bool stateChanged, const std::string& note) {
    AuditRow row;
    if (session != nullptr) {
        row.client = session->client;
        row.session = session->number;
        row.peer = session->peer;
    }
    // The peer of this very call replaces the one noted when the session was opened, as a session
    // may be used from another connection. A lapse has no context and keeps the session's.
    if (context != nullptr) row.peer = context->peer + (context->identity.empty() ? "" : " " + context->identity);
    row.unit = unit.index;
    row.call = call;
    row.request = request;
    row.result = outcome.error.code();
    row.outcome = outcome.ok() ? "ok" : outcome.message;
    if (!note.empty()) row.outcome += "; " + note;
    if (stateChanged) unit.countsDirty = true;
    SLUUnitState state;
    std::memset(&state, 0, sizeof state);
    state.size = sizeof state;
    bool haveState = false;
    // The handle can be null here after a Reset that failed to open the unit. The audit row is
    // then written without a state.
    if (stateChanged && unit.handle != nullptr) {
        int rc = GetUnitState(unit.handle, &state);
        haveState = rc == SLU_OK;
        if (!haveState) row.outcome += std::string("; read-backs not recorded: ") + SLUErrorName(rc);
    }
    std::string error = m_store->Record(haveState ? &state : nullptr, row);
    if (!error.empty())
        std::fprintf(stderr, "slud: unit %d: %s not recorded: %s\n", unit.index, call.c_str(), error.c_str());
    // Refused calls are audited but not announced; a call whose body ran is announced even if it
    // failed, because it may have changed something.
    if (stateChanged) m_feed.Change(row);
}

// The short way into ChangeResolved for calls that know what they touch before the unit is locked:
// the fixed touch is wrapped in a function that merely hands it over.
template <typename Request, typename Body>
Outcome Station::Change(const CallContext& context, const char* call, const Request& request, const Touch& touch,
                        Body body) {
    return ChangeResolved(
        context, call, request.session(), Describe(call, request),
        [&](Unit&, Touch* out) {
            *out = touch;
            return Outcome::Ok();
        },
        body);
}

// A call that Bind refuses returns without an audit row, having no session or unit to file it
// under. Refusals after that are recorded like successes, with the reason as the outcome.
Outcome Station::ChangeResolved(const CallContext& context, const char* call, const std::string& session,
                                const std::string& asked, const TouchOf& touchOf, const ChangeBody& body,
                                const std::string& note) {
    Bound bound;
    Outcome outcome = Bind(session, &bound);
    if (!outcome.ok()) return outcome;
    Unit& unit = *bound.unit;
    // Held from the checks through the body to the record, so no other call can reserve or change
    // the unit between being checked and being carried out.
    std::lock_guard<std::mutex> lock(unit.mutex);
    if (bound.session->role != slu::v1::ROLE_CONTROLLER) {
        outcome = Refuse(Code::kPermissionDenied, slu::v1::REASON_VIEWER,
                         "session " + std::to_string(bound.session->number) + " is a viewer's: it reads only");
    } else if (std::string(call) != "Reset") {
        outcome = Ready(unit);
    }
    Touch touch;
    // Runs under the mutex and after the state check, so it may look at the unit to work out what
    // the call touches.
    if (outcome.ok()) outcome = touchOf(unit, &touch);
    // The time is taken afresh, because waiting for the mutex may have outlasted other sessions'
    // leases.
    if (outcome.ok()) outcome = CheckReservations(unit, *bound.session, touch, NowMs());
    bool changed = false;
    if (outcome.ok()) {
        outcome = body(unit, bound.session);
        changed = true;  // a failed call may have written part of its change
    }
    // The audit row's request names the rules asked to be lifted; its
    // outcome says they were, once the call was done.
    Record(unit, bound.session.get(), &context, call, asked, outcome, changed, outcome.ok() ? note : std::string());
    return outcome;
}

// Read is a template defined in this source file; this plain function offers the same path to
// callers that cannot instantiate it.
Outcome Station::ReadUnit(const std::string& session, const std::function<Outcome(Unit&)>& body) {
    return Read(session, body);
}

// Viewers may read as well as controllers, and other sessions' reservations do not hinder it. The
// read itself leaves no audit row, though a lapse it sets off does.
template <typename Body>
Outcome Station::Read(const std::string& id, Body body) {
    Bound bound;
    Outcome outcome = Bind(id, &bound);
    if (!outcome.ok()) return outcome;
    std::lock_guard<std::mutex> lock(bound.unit->mutex);
    // What a reader sees is never a lapsed reservation's unit before its stop state.
    LapseExpired(*bound.unit, NowMs());
    outcome = Ready(*bound.unit);
    if (!outcome.ok()) return outcome;
    return body(*bound.unit);
}

// Works in two stages: expired sessions are taken out of the map under its lock, then dealt with
// after it is released, so that opening and binding sessions need not wait for writes to a unit.
void Station::ExpireLeases() {
    int64_t now = NowMs();
    std::vector<std::shared_ptr<Session>> expired;
    {
        std::lock_guard<std::mutex> lock(m_sessionsMutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->second->deadline.load() < now) {
                expired.push_back(it->second);
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& session : expired) {
        Drop(*session);
        for (auto& unit : m_units) {
            if (unit->index != session->unit) continue;
            std::lock_guard<std::mutex> lock(unit->mutex);
            // LapseExpired may have been here first, in which case nothing is found. Whoever
            // removes a reservation under the unit's mutex is the one to call Lapse, so its stop
            // state is applied once.
            for (size_t i = 0; i < unit->reservations.size();) {
                if (unit->reservations[i].session == session) {
                    Reservation lapsed = unit->reservations[i];
                    unit->reservations.erase(unit->reservations.begin() + static_cast<long>(i));
                    Lapse(*unit, lapsed);
                    continue;
                }
                ++i;
            }
        }
    }
}

// The caller holds the unit's mutex, since state, reason and reservations can change under a Reset
// or a lapse.
void Station::FillUnit(Unit& unit, int64_t now, slu::v1::Unit* out) {
    out->set_unit(unit.index);
    out->set_state(unit.state);
    out->set_reason(unit.reason);
    out->set_unit_address(unit.address);
    out->set_model_code(unit.modelCode);
    out->set_model(unit.model);
    for (const Reservation& r : unit.reservations) {
        // A deadline can pass between the sweep and this line, so one that is 30 ms gone is shown
        // as 0, not as a negative time.
        int64_t remaining = std::max<int64_t>(0, r.session->deadline.load() - now);
        auto* reservation = out->add_reservations();
        reservation->mutable_holder()->set_client(r.session->client);
        reservation->mutable_holder()->set_session(r.session->number);
        reservation->mutable_holder()->set_peer(r.session->peer);
        for (int slot : r.slots) reservation->add_slots(slot);
        reservation->set_lease_remaining_ms(remaining);
    }
}

// ---- Handlers -----------------------------------------------------------------

Outcome Station::ListUnits(const CallContext&, const slu::v1::ListUnitsRequest&, slu::v1::ListUnitsResponse* out) {
    int64_t now = NowMs();
    std::map<int, int> sessions;
    {
        std::lock_guard<std::mutex> lock(m_sessionsMutex);
        // Sessions past their deadline that the reaper has not yet removed are left out of the
        // count.
        for (auto& entry : m_sessions)
            if (entry.second->deadline.load() >= now) ++sessions[entry.second->unit];
    }
    for (auto& unit : m_units) {
        std::lock_guard<std::mutex> lock(unit->mutex);
        LapseExpired(*unit, now);
        auto* u = out->add_units();
        FillUnit(*unit, now, u);
        // A unit without sessions has no entry in the map; the lookup makes one with 0.
        u->set_sessions(sessions[unit->index]);
    }
    out->set_lease_ms(m_options.leaseMs);
    // The station file's stop state, when it names one, is the one a lapse leaves.
    std::string fileStop = FileStopState();
    out->set_stop_state(!fileStop.empty() ? fileStop : m_options.stop == StopState::kSafe ? "safe" : "keep");
    char backend[256] = "";
    SLUGetBackendInfo(backend, sizeof backend);
    std::string text = backend;
    // Keeps the first line of the text. Without a line break find returns npos, and substr then
    // keeps it all.
    out->set_backend(text.substr(0, text.find('\n')));
    out->set_station_file(StationFileInUse(m_options.stationFile));
    char info[1024] = "";
    if (SLUGetStationInfo(info, sizeof info) == SLU_OK) out->set_station_info(info);
    out->set_station(m_options.stationName);
    return Outcome::Ok();
}

Outcome Station::OpenSession(const CallContext& context, const slu::v1::OpenSessionRequest& request,
                             slu::v1::OpenSessionResponse* out) {
    bool known = false;
    for (auto& unit : m_units) known = known || unit->index == request.unit();
    if (!known)
        return Refuse(Code::kNotFound, slu::v1::REASON_UNKNOWN_UNIT,
                      "unit " + std::to_string(request.unit()) + " is not served by this station");
    if (request.role() != slu::v1::ROLE_CONTROLLER && request.role() != slu::v1::ROLE_VIEWER)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_INVALID_REQUEST,
                      "role must be ROLE_CONTROLLER or ROLE_VIEWER");
    if (request.client().size() > kMaxClientName)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_TOO_LARGE,
                      "the client name is longer than " + std::to_string(kMaxClientName) + " bytes");
    auto session = std::make_shared<Session>();
    // The plain id exists in this call alone and leaves in the response. The session object and
    // its row get the hash, so a lost id cannot be recovered from them.
    const std::string secret = NewSessionId();
    session->id = SessionKey(secret);
    if (session->id.empty()) return Refuse(Code::kInternal, slu::v1::REASON_NONE, "no session id could be made");
    session->unit = request.unit();
    session->role = request.role();
    session->client = CleanName(request.client());
    session->peer = context.peer + (context.identity.empty() ? "" : " " + context.identity);
    session->deadline.store(NowMs() + m_options.leaseMs);
    {
        // Counting and inserting under one lock keeps two calls from both taking the last free
        // place. Expired sessions count until the reaper has removed them. The number is drawn
        // after the check, so a refused call uses none up.
        std::lock_guard<std::mutex> lock(m_sessionsMutex);
        if (m_sessions.size() >= m_options.maxSessions)
            return Refuse(Code::kResourceExhausted, slu::v1::REASON_TOO_LARGE,
                          std::to_string(m_sessions.size()) + " sessions are open, the most this station keeps: "
                                                              "close one, or let its lease run out");
        session->number = m_nextSession++;
        m_sessions[session->id] = session;
    }
    Save(*session, nullptr);
    out->set_session(secret);
    out->set_number(session->number);
    out->set_lease_ms(m_options.leaseMs);
    return Outcome::Ok();
}

Outcome Station::CloseSession(const CallContext&, const slu::v1::SessionRequest& request,
                              slu::v1::CloseSessionResponse*) {
    Bound bound;
    Outcome outcome = Bind(request.session(), &bound);
    if (!outcome.ok()) return outcome;
    {
        std::lock_guard<std::mutex> lock(m_sessionsMutex);
        // Taken out of the map first, so that no later call can bind to the session while its
        // reservations and row are being removed.
        m_sessions.erase(bound.session->id);
    }
    std::lock_guard<std::mutex> lock(bound.unit->mutex);
    // Closing is a deliberate end, so the reservations go without a stop state and the unit keeps
    // its outputs and relays as they are.
    RemoveReservationsOf(*bound.unit, *bound.session);
    Drop(*bound.session);
    return Outcome::Ok();
}

// Bind does the renewing; this only reports the new lease. The unit is not locked or checked, so a
// lease can be kept up while a long call holds the unit or while it is not open.
Outcome Station::Renew(const CallContext&, const slu::v1::SessionRequest& request, slu::v1::RenewResponse* out) {
    Bound bound;
    Outcome outcome = Bind(request.session(), &bound);
    if (outcome.ok()) out->set_lease_ms(m_options.leaseMs);
    return outcome;
}

Outcome Station::Reserve(const CallContext& context, const slu::v1::ReserveRequest& request,
                         slu::v1::ReserveResponse* out) {
    // The list's length is checked first, so that the search for duplicates below stays short.
    if (request.slots_size() > kMaxSlotsListed)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_TOO_LARGE,
                      "at most " + std::to_string(kMaxSlotsListed) + " slots may be listed");
    std::vector<int> slots;
    for (int slot : request.slots()) {
        if (slot < 1 || slot > kSlots)
            return Refuse(Code::kInvalidArgument, slu::v1::REASON_INVALID_REQUEST,
                          "slot " + std::to_string(slot) + " is outside 1..21");
        // Repeated slots are kept once: 5, 3, 5 becomes 5, 3 and, after the sort, 3, 5.
        if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
    }
    std::sort(slots.begin(), slots.end());
    Touch touch;
    // An empty list asks for the whole unit. It is marked as touching everything, so that another
    // session's reservation of even a single slot refuses it; a touch of the whole unit alone
    // would slip past that.
    touch.whole = slots.empty();
    touch.everything = slots.empty();
    touch.slots = slots;
    return Change(context, "Reserve", request, touch, [&](Unit& unit, const std::shared_ptr<Session>& session) {
        // A new reservation replaces the session's old one: holding slot 3 and reserving slot 5
        // leaves slot 5 alone. This runs after the checks, so a refused Reserve keeps the old one.
        RemoveReservationsOf(unit, *session);
        unit.reservations.push_back({session, slots});
        Save(*session, &unit.reservations.back());
        auto* reservation = out->mutable_reservation();
        reservation->mutable_holder()->set_client(session->client);
        reservation->mutable_holder()->set_session(session->number);
        reservation->mutable_holder()->set_peer(session->peer);
        for (int slot : slots) reservation->add_slots(slot);
        // The full lease, because Bind renewed it at the start of this call.
        reservation->set_lease_remaining_ms(m_options.leaseMs);
        return Outcome::Ok();
    });
}

// Does not go through Change: it needs no open unit and writes no audit row. No stop state is
// applied, and the session stays open, its row saved without a reservation.
Outcome Station::Release(const CallContext&, const slu::v1::SessionRequest& request, slu::v1::ReleaseResponse*) {
    Bound bound;
    Outcome outcome = Bind(request.session(), &bound);
    if (!outcome.ok()) return outcome;
    std::lock_guard<std::mutex> lock(bound.unit->mutex);
    RemoveReservationsOf(*bound.unit, *bound.session);
    Save(*bound.session, nullptr);
    return Outcome::Ok();
}

// A failure to read the unit's own capabilities ends the call, but a slot's failure does not: its
// result code is sent with the zeroed fields and the other slots still follow.
Outcome Station::DescribeUnit(const CallContext&, const slu::v1::SessionRequest& request,
                              slu::v1::DescribeUnitResponse* out) {
    return Read(request.session(), [&](Unit& unit) {
        SLUUnitCapabilities caps;
        std::memset(&caps, 0, sizeof caps);
        caps.size = sizeof caps;
        int rc = GetUnitCapabilities(unit.handle, &caps);
        if (rc != SLU_OK) return LibraryFailure("GetUnitCapabilities", rc);
        auto* u = out->mutable_unit();
        u->set_model_code(caps.modelCode);
        u->set_model(caps.model);
        u->set_model_text(caps.modelText);
        u->set_slots(caps.slots);
        u->set_dacs(caps.dacs);
        u->set_status(caps.status);
        out->set_station_file(StationFileInUse(m_options.stationFile));
        for (int slot = 1; slot <= kSlots; ++slot) {
            auto* s = out->add_slots();
            s->set_slot(slot);
            int cardId = 0;
            char description[128] = "";
            s->set_readable(GetSlotCardInfo(unit.handle, slot, &cardId, description) != 0);
            s->set_card_id(cardId);
            s->set_description(description);
            SLUCardCapabilities card;
            std::memset(&card, 0, sizeof card);
            card.size = sizeof card;
            s->set_result(GetSlotCardCapabilities(unit.handle, slot, &card));
            s->set_kind(card.kind);
            s->set_family(card.family);
            s->set_channels(card.channels);
            s->set_loads_per_channel(card.loadsPerChannel);
            s->set_channel_code_rule(card.channelCodeRule);
            s->set_power_switches(card.powerSwitches);
            s->set_current_sense(card.currentSense);
            s->set_aux_relays(card.auxRelays);
            s->set_uut_to_inst_bus_relays(card.uutToInstBusRelays);
            s->set_abus_to_row_relays(card.aBusToRowRelays);
            s->set_abus_to_inst_bus_relays(card.aBusToInstBusRelays);
            s->set_protection_bypass_relays(card.protectionBypassRelays);
            s->set_dac1_dac2_gnd(card.dac1Dac2Gnd);
            s->set_settle_ticks(card.settleTicks);
            std::vector<SLUBankInfo> banks;
            // The return code is left aside on purpose of the loop below: on failure the list is
            // empty and the slot is sent without banks.
            SlotBanks(unit.handle, slot, &banks);
            for (size_t b = 0; b < banks.size(); ++b) {
                auto* bank = s->add_banks();
                // Counted from 0, the same numbering that the entries of SetBankElements and
                // GetBankElements use.
                bank->set_index(static_cast<int>(b));
                bank->set_name(banks[b].name);
                bank->set_kind(banks[b].kind);
                bank->set_bus(banks[b].bus);
                bank->set_elements(banks[b].elements);
                bank->set_element(banks[b].element);
                bank->set_first_register(banks[b].firstRegister);
                bank->set_bit_offset(banks[b].bitOffset);
                bank->set_settle_ticks(banks[b].settleTicks);
                bank->set_settle_rule(banks[b].settleRule);
            }
        }
        return Outcome::Ok();
    });
}

Outcome Station::FindBank(const CallContext&, const slu::v1::FindBankRequest& request, slu::v1::FindBankResponse* out) {
    return Read(request.session(), [&](Unit& unit) {
        int bank = 0;
        int rc = FindSlotBank(unit.handle, request.slot(), request.name().c_str(), &bank);
        if (rc != SLU_OK) return LibraryFailure("FindSlotBank", rc);
        out->set_bank(bank);
        return Outcome::Ok();
    });
}

// The three reads share one hold of the unit's mutex, so no other call's change falls between
// them. The first that fails ends the call with the library's error.
Outcome Station::ReadInputs(const CallContext&, const slu::v1::SessionRequest& request,
                            slu::v1::ReadInputsResponse* out) {
    return Read(request.session(), [&](Unit& unit) {
        int value = 0;
        int rc = GetSLUStatus(unit.handle, &value);
        if (rc != SLU_OK) return LibraryFailure("GetSLUStatus", rc);
        out->set_status(value);
        rc = GetSLUFixtureID(unit.handle, &value);
        if (rc != SLU_OK) return LibraryFailure("GetSLUFixtureID", rc);
        out->set_fixture_id(value);
        rc = GetDigitalInput(unit.handle, &value);
        if (rc != SLU_OK) return LibraryFailure("GetDigitalInput", rc);
        out->set_digital_input(value);
        return Outcome::Ok();
    });
}

namespace {

// Reads both outputs back from the unit, for GetOutputs and for the reply of SetOutputs. The
// caller holds the unit's mutex.
Outcome Outputs(SLUUnit* handle, slu::v1::OutputsResponse* out) {
    int value = 0;
    int rc = GetDigitalOutput(handle, &value);
    if (rc != SLU_OK) return LibraryFailure("GetDigitalOutput", rc);
    out->set_digital_output(value);
    rc = GetOpenDrainOutput(handle, &value);
    if (rc != SLU_OK) return LibraryFailure("GetOpenDrainOutput", rc);
    out->set_open_drain_output(value);
    return Outcome::Ok();
}

}  // namespace

Outcome Station::SetOutputs(const CallContext& context, const slu::v1::SetOutputsRequest& request,
                            slu::v1::OutputsResponse* out) {
    Touch touch;
    // Names no slots, so another session's reservation of the whole unit refuses this call, while
    // one of single slots does not.
    touch.whole = true;
    return Change(context, "SetOutputs", request, touch, [&](Unit& unit, const std::shared_ptr<Session>&) {
        // Presence is tested, not the value: an output left out of the request stays as it is,
        // while one sent as 0 is written. If the second write fails, the first has already been
        // made.
        if (request.has_digital_output()) {
            int rc = SetDigitalOutput(unit.handle, request.digital_output());
            if (rc != SLU_OK) return LibraryFailure("SetDigitalOutput", rc);
        }
        if (request.has_open_drain_output()) {
            int rc = SetOpenDrainOutput(unit.handle, request.open_drain_output());
            if (rc != SLU_OK) return LibraryFailure("SetOpenDrainOutput", rc);
        }
        return Outputs(unit.handle, out);
    });
}

Outcome Station::GetOutputs(const CallContext&, const slu::v1::SessionRequest& request,
                            slu::v1::OutputsResponse* out) {
    return Read(request.session(), [&](Unit& unit) { return Outputs(unit.handle, out); });
}

Outcome Station::SetDac(const CallContext& context, const slu::v1::SetDacRequest& request, slu::v1::DacResponse* out) {
    Touch touch;
    touch.whole = true;
    return Change(context, "SetDac", request, touch, [&](Unit& unit, const std::shared_ptr<Session>&) {
        int rc = SetDacVoltage(unit.handle, request.dac(), request.volts());
        if (rc != SLU_OK) return LibraryFailure("SetDacVoltage", rc);
        double volts = 0.0;
        // The reply carries the voltage read back from the unit, which need not equal the one
        // asked for.
        rc = GetDacVoltage(unit.handle, request.dac(), &volts);
        if (rc != SLU_OK) return LibraryFailure("GetDacVoltage", rc);
        out->set_dac(request.dac());
        out->set_volts(volts);
        return Outcome::Ok();
    });
}

Outcome Station::GetDac(const CallContext&, const slu::v1::GetDacRequest& request, slu::v1::DacResponse* out) {
    return Read(request.session(), [&](Unit& unit) {
        double volts = 0.0;
        int rc = GetDacVoltage(unit.handle, request.dac(), &volts);
        if (rc != SLU_OK) return LibraryFailure("GetDacVoltage", rc);
        out->set_dac(request.dac());
        out->set_volts(volts);
        return Outcome::Ok();
    });
}

namespace {

// Turns the request into the library's entries, with states as 1 or 0. Slot, bank and element
// numbers are passed on unchecked, for the library to judge. The slots named are gathered once
// each, so entries for 4, 4 and 9 give 4 and 9; reads pass null, as they need no reservation
// check.
Outcome Entries(const slu::v1::BankElementsRequest& request, std::vector<SLUBankEntry>* entries,
                std::vector<int>* slots) {
    if (request.entries_size() > kMaxEntries)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_TOO_LARGE,
                      std::to_string(request.entries_size()) + " entries: at most " + std::to_string(kMaxEntries) +
                          " are taken in one call");
    entries->reserve(static_cast<size_t>(request.entries_size()));
    for (const auto& e : request.entries()) {
        entries->push_back({e.slot(), e.bank(), e.element(), e.state() ? 1 : 0});
        if (slots != nullptr && std::find(slots->begin(), slots->end(), e.slot()) == slots->end())
            slots->push_back(e.slot());
    }
    return Outcome::Ok();
}

}  // namespace

Outcome Station::SetBankElements(const CallContext& context, const slu::v1::BankElementsRequest& request,
                                 slu::v1::SetBankElementsResponse* out) {
    std::vector<SLUBankEntry> entries;
    Touch touch;
    // Entries and bypass list are checked before the session is bound, so a malformed request is
    // refused without renewing the lease or leaving an audit row.
    Outcome outcome = Entries(request, &entries, &touch.slots);
    if (!outcome.ok()) return outcome;
    std::string bypass;
    outcome = BypassList(request.bypass(), &bypass);
    if (!outcome.ok()) return outcome;
    // This out is the touch to fill in and hides the response of the same name.
    auto touched = [&](Unit&, Touch* out) {
        *out = touch;
        return Outcome::Ok();
    };
    auto set = [&](Unit& unit, const std::shared_ptr<Session>&) {
        int writes = 0;
        // The leading :: picks the library's function; without it the name would mean this class's
        // own method.
        int rc = bypass.empty()
                     ? ::SetBankElements(unit.handle, entries.data(), static_cast<int>(entries.size()), &writes)
                     : ::SetBankElementsBypass(unit.handle, entries.data(), static_cast<int>(entries.size()),
                                               bypass.c_str(), &writes);
        out->set_writes(writes);
        if (rc != SLU_OK) return LibraryFailure(bypass.empty() ? "SetBankElements" : "SetBankElementsBypass", rc);
        return Outcome::Ok();
    };
    // Calls ChangeResolved directly because Change has no parameter for the note about the
    // bypassed rules.
    return ChangeResolved(context, "SetBankElements", request.session(), Describe("SetBankElements", request),
                          touched, set, BypassNote(bypass));
}

Outcome Station::GetBankElements(const CallContext&, const slu::v1::BankElementsRequest& request,
                                 slu::v1::BankElementsResponse* out) {
    std::vector<SLUBankEntry> entries;
    Outcome outcome = Entries(request, &entries, nullptr);
    if (!outcome.ok()) return outcome;
    // The library fills in the states of the same entries, so the reply keeps the order of the
    // request; the states the client sent are overwritten.
    return Read(request.session(), [&](Unit& unit) {
        int rc = ::GetBankElements(unit.handle, entries.data(), static_cast<int>(entries.size()));
        if (rc != SLU_OK) return LibraryFailure("GetBankElements", rc);
        for (const SLUBankEntry& e : entries) {
            auto* entry = out->add_entries();
            entry->set_slot(e.slot);
            entry->set_bank(e.bank);
            entry->set_element(e.element);
            entry->set_state(e.state != 0);
        }
        return Outcome::Ok();
    });
}

// Goes through Read, so a viewer may ask and nothing is switched. Reservations are not consulted:
// entries that pass here can still be refused by SetBankElements because another session holds
// their slots.
Outcome Station::CheckBankElements(const CallContext&, const slu::v1::BankElementsRequest& request,
                                   slu::v1::CheckBankElementsResponse*) {
    std::vector<SLUBankEntry> entries;
    Outcome outcome = Entries(request, &entries, nullptr);
    if (!outcome.ok()) return outcome;
    return Read(request.session(), [&](Unit& unit) {
        int rc = ::CheckBankElements(unit.handle, entries.data(), static_cast<int>(entries.size()));
        if (rc != SLU_OK) return LibraryFailure("CheckBankElements", rc);
        return Outcome::Ok();
    });
}

Outcome Station::Reset(const CallContext& context, const slu::v1::SessionRequest& request,
                       slu::v1::ResetResponse* out) {
    Touch touch;
    // A reservation of any size held by another session refuses a Reset, since it reaches every
    // slot.
    touch.everything = true;
    return Change(context, "Reset", request, touch, [&](Unit& unit, const std::shared_ptr<Session>&) {
        Outcome result;
        if (unit.state == slu::v1::UNIT_STATE_READY && unit.handle != nullptr) {
            int rc = ResetSLU(unit.handle);
            if (rc != SLU_OK) result = LibraryFailure("ResetSLU", rc);
        } else {
            // A changed or failed unit: brought up afresh, its record replaced.
            std::vector<std::string> lines;
            // Asking for a fresh start keeps Bring from resuming the old record, which a changed
            // unit would fail again. Bring writes its own audit row on success, ahead of the one
            // for this Reset.
            Bring(unit, true, &lines);
            for (const auto& line : lines) std::fprintf(stderr, "slud: %s\n", line.c_str());
            if (unit.state != slu::v1::UNIT_STATE_READY)
                result = Refuse(Code::kUnavailable, slu::v1::REASON_UNIT_CHANGED,
                                "unit " + std::to_string(unit.index) + " could not be brought up: " + unit.reason);
        }
        // Filled in on failure too, so the unit's state and reason are those that hold after the
        // attempt.
        FillUnit(unit, NowMs(), out->mutable_unit());
        return result;
    });
}

// Everything is read under one hold of the unit's mutex, so the outputs, voltages and bank states
// belong to the same moment between changes.
Outcome Station::Snapshot(const CallContext&, const slu::v1::SessionRequest& request, slu::v1::SnapshotResponse* out) {
    return Read(request.session(), [&](Unit& unit) {
        int value = 0;
        int rc = GetDigitalOutput(unit.handle, &value);
        if (rc != SLU_OK) return LibraryFailure("GetDigitalOutput", rc);
        out->set_digital_output(value);
        rc = GetOpenDrainOutput(unit.handle, &value);
        if (rc != SLU_OK) return LibraryFailure("GetOpenDrainOutput", rc);
        out->set_open_drain_output(value);
        // Converters count from 1, and their number is the one Bring noted; if it is 0, no
        // voltages are sent.
        for (int dac = 1; dac <= unit.dacs; ++dac) {
            double volts = 0.0;
            rc = GetDacVoltage(unit.handle, dac, &volts);
            if (rc != SLU_OK) return LibraryFailure("GetDacVoltage", rc);
            out->add_dac_volts(volts);
        }
        for (int slot = 1; slot <= kSlots; ++slot) {
            std::vector<SLUBankInfo> banks;
            // A slot whose banks cannot be listed is left out, whereas a listed bank that cannot
            // be read fails the whole call. A client must therefore go by the slot and bank
            // numbers, not by position.
            if (SlotBanks(unit.handle, slot, &banks) != SLU_OK) continue;
            for (size_t b = 0; b < banks.size(); ++b) {
                std::vector<SLUBankEntry> entries;
                for (int e = 1; e <= banks[b].elements; ++e) entries.push_back({slot, static_cast<int>(b), e, 0});
                rc = ::GetBankElements(unit.handle, entries.data(), static_cast<int>(entries.size()));
                if (rc != SLU_OK) return LibraryFailure("GetBankElements", rc);
                auto* bank = out->add_banks();
                bank->set_slot(slot);
                bank->set_bank(static_cast<int>(b));
                bank->set_name(banks[b].name);
                // States follow the order of the entries, so position 0 belongs to element 1.
                for (const SLUBankEntry& e : entries) bank->add_states(e.state != 0);
            }
        }
        return Outcome::Ok();
    });
}

Outcome Station::SimView(const CallContext&, const slu::v1::SimViewRequest& request, slu::v1::SimViewResponse* out) {
    // Both lists are limited before the session is bound, so an oversized request does not renew
    // the lease.
    if (request.registers_size() > kMaxRegisters || request.bank_slots_size() > kMaxSlotsListed)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_TOO_LARGE,
                      "at most " + std::to_string(kMaxRegisters) + " registers and " +
                          std::to_string(kMaxSlotsListed) + " slots are taken in one call");
    return Read(request.session(), [&](Unit& unit) {
        std::vector<char> text(65536);
        // The simulator is addressed by the unit's index, not its handle, yet Read still requires
        // the unit to be open.
        int rc = SLUSimDescribe(unit.index, request.describe_slot(), text.data(), static_cast<int>(text.size()));
        if (rc != SLU_OK) return LibraryFailure("SLUSimDescribe", rc);
        out->set_description(text.data());
        for (int slot : request.bank_slots()) {
            std::vector<SLUSimBank> banks(kMaxBanks);
            banks[0].size = sizeof(SLUSimBank);
            int count = 0;
            rc = SLUSimGetBanks(unit.index, slot, banks.data(), kMaxBanks, &count);
            if (rc != SLU_OK) return LibraryFailure("SLUSimGetBanks", rc);
            for (int b = 0; b < std::min(count, kMaxBanks); ++b) {
                auto* bank = out->add_banks();
                bank->set_slot(slot);
                bank->set_name(banks[b].name);
                bank->set_elements(banks[b].elements);
                bank->set_first_register(banks[b].firstRegister);
                bank->set_bit_offset(banks[b].bitOffset);
                // The element count is held to the size of the struct's state array, so the loop
                // cannot run past it even if the bank reports more elements.
                for (int e = 0; e < std::min(banks[b].elements, SLU_SIM_BANK_MAX_ELEMENTS); ++e)
                    bank->add_states(banks[b].state[e] != 0);
            }
        }
        for (const auto& reg : request.registers()) {
            int value = 0;
            rc = SLUSimGetRegister(unit.index, reg.slot(), reg.reg(), &value);
            if (rc != SLU_OK) return LibraryFailure("SLUSimGetRegister", rc);
            auto* r = out->add_registers();
            r->set_slot(reg.slot());
            r->set_reg(reg.reg());
            r->set_value(value);
        }
        return Outcome::Ok();
    });
}

}  // namespace slud
