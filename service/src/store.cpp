/*
 * Keeps the service's lasting data in one SQLite database: the last state of each unit, an audit
 * trail, sessions, named states and cycle counts per element. Open creates the tables and must
 * succeed first; without it, loads return nothing and writes return "no database". Every public
 * method takes m_mutex for its whole run, so calls from several threads go one at a time, while
 * Exec and Fail count on the caller holding it. Writes return an empty string for success and an
 * error text otherwise. Those that must succeed or fail together run in one transaction.
 */
#include "store.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include <sys/stat.h>

namespace slud {

namespace {

// UTC with milliseconds, ISO 8601: sorts as text.
std::string Now() {
    using namespace std::chrono;
    // The seconds and the milliseconds come from the same reading, so they belong together. For
    // 1500 ms after the epoch the seconds are 1 and the remainder 500, giving
    // 1970-01-01T00:00:01.500Z.
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // gmtime_r fills the local tm; plain gmtime returns a buffer shared between threads.
    gmtime_r(&seconds, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    // The padding to three digits keeps the text order equal to the time order: 7 ms is written
    // .007, which sorts before .012.
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms));
    return out;
}

// Frees a statement however its scope is left.
struct Statement {
    // Null until a prepare succeeds, and sqlite3_finalize does nothing on null, so a failed
    // prepare needs no special case. The methods declare it after their lock_guard, so it is
    // finalized while the mutex is still held and no statement is left for Close to trip over.
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

Store::~Store() { Close(); }

// May be called again, and the destructor does so: the null handle makes the second call do
// nothing. Later calls then report "no database" or return nothing, and Open may be used anew.
void Store::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db != nullptr) sqlite3_close(m_db);
    m_db = nullptr;
}

// Reads SQLite's message for the latest failed call on the connection, so it must come before any
// other call on m_db, ROLLBACK included. The caller holds m_mutex.
std::string Store::Fail(const char* what) {
    return std::string(what) + ": " + (m_db != nullptr ? sqlite3_errmsg(m_db) : "no database");
}

// Runs one or more statements separated by semicolons and stops at the first that fails. It takes
// no lock, because its callers hold m_mutex already and a std::mutex cannot be locked twice by one
// thread. m_db must not be null.
std::string Store::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return "";
    std::string text = message != nullptr ? message : sqlite3_errmsg(m_db);
    // SQLite allocated the message, so it goes back through sqlite3_free, after the copy into
    // text; null is allowed.
    sqlite3_free(message);
    return text;
}

std::string Store::Open(const std::string& path, bool full) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Open is refused, since overwriting m_db would leak the open connection.
    if (m_db != nullptr) return "the database is open already";
    int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails: it holds the error text and still
        // has to be closed. So the text is taken first, and m_db is then reset to mark the store
        // as closed.
        std::string text = Fail(path.c_str());
        sqlite3_close(m_db);
        m_db = nullptr;
        return text;
    }
    // A statement that meets another connection's lock retries for up to 2 seconds before it fails
    // as busy. Set before the setup below, so that it covers that too.
    sqlite3_busy_timeout(m_db, 2000);
    // The database is slud's alone (SQLite gives its -wal and -shm files the
    // same mode); of the session ids, the clients' secrets, it keeps only
    // their hashes.
    if (path != ":memory:") chmod(path.c_str(), 0600);
    // WAL: a reader (an operator's sqlite3) never blocks a change, and a
    // change that committed outlives slud however it ends. NORMAL leaves the
    // flush to the disk to the log's checkpoints; FULL waits for it in every
    // change (database_sync = "full").
    const std::string setup = std::string(full ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;") +
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS unit_state ("
        "  unit INTEGER PRIMARY KEY, layout INTEGER NOT NULL, state BLOB NOT NULL, recorded TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS audit ("
        "  id INTEGER PRIMARY KEY, time TEXT NOT NULL, client TEXT NOT NULL, session INTEGER NOT NULL,"
        "  peer TEXT NOT NULL, unit INTEGER NOT NULL, call TEXT NOT NULL, request TEXT NOT NULL,"
        "  result INTEGER NOT NULL, outcome TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS session ("
        "  id TEXT PRIMARY KEY, number INTEGER NOT NULL, unit INTEGER NOT NULL, role INTEGER NOT NULL,"
        "  client TEXT NOT NULL, peer TEXT NOT NULL, reserved INTEGER NOT NULL, slots TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS named_state ("
        "  unit INTEGER NOT NULL, name TEXT NOT NULL, saved TEXT NOT NULL, entries TEXT NOT NULL,"
        "  PRIMARY KEY (unit, name));"
        "CREATE TABLE IF NOT EXISTS element_count ("
        "  station TEXT NOT NULL, unit INTEGER NOT NULL, slot INTEGER NOT NULL, card_id INTEGER NOT NULL,"
        "  bank INTEGER NOT NULL, element INTEGER NOT NULL, cycles INTEGER NOT NULL, updated TEXT NOT NULL,"
        "  PRIMARY KEY (station, unit, slot, card_id, bank, element));";
    // IF NOT EXISTS keeps the tables and rows of earlier runs. It also means that a column changed
    // in the text above does not reach a database that already has the table; that takes a
    // migration of its own.
    std::string error = Exec(setup.c_str());
    if (!error.empty()) {
        // A failed setup closes the database again, so the store is either open with its tables or
        // not open at all.
        sqlite3_close(m_db);
        m_db = nullptr;
        return path + ": " + error;
    }
    return "";
}

// Returns false alike for no database, no row, a failed query or a record that does not fit, so
// the caller can only treat the state as unknown.
bool Store::LoadState(int unit, SLUUnitState* state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) return false;
    Statement s;
    if (sqlite3_prepare_v2(m_db, "SELECT layout, state FROM unit_state WHERE unit = ?", -1, &s.stmt, nullptr) !=
        SQLITE_OK)
        return false;
    sqlite3_bind_int(s.stmt, 1, unit);
    if (sqlite3_step(s.stmt) != SQLITE_ROW) return false;
    // A record of another layout (another library's SLUUnitState) is no record.
    if (sqlite3_column_int(s.stmt, 0) != static_cast<int>(sizeof(SLUUnitState))) return false;
    // The blob belongs to the statement and is gone once that is finalized, hence the copy. Its
    // length is checked apart from the layout column, because memcpy reads exactly
    // sizeof(SLUUnitState) bytes.
    const void* blob = sqlite3_column_blob(s.stmt, 1);
    if (blob == nullptr || sqlite3_column_bytes(s.stmt, 1) != static_cast<int>(sizeof(SLUUnitState))) return false;
    std::memcpy(state, blob, sizeof(SLUUnitState));
    // The struct's own size field has to agree as well. By now *state is already overwritten, so
    // its content counts only when true is returned.
    return state->size == static_cast<int>(sizeof(SLUUnitState));
}

// Writes the unit's state and the audit row in one transaction, so neither is stored without the
// other. A null state writes the audit row alone. The unit number of both comes from row.unit.
std::string Store::Record(const SLUUnitState* state, const AuditRow& row) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) return "no database";
    // IMMEDIATE takes the write lock at once, so a wait for another writer happens here and not
    // halfway through the inserts.
    std::string error = Exec("BEGIN IMMEDIATE");
    if (!error.empty()) return error;
    // One reading for both rows: the state's recorded and the audit row's time are equal.
    std::string now = Now();
    if (state != nullptr) {
        // The unit is the primary key, so REPLACE keeps a single row per unit, the latest. The
        // statement's scope ends before COMMIT, so it is finalized by then.
        Statement s;
        if (sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO unit_state (unit, layout, state, recorded) VALUES (?, ?, ?, ?)",
                               -1, &s.stmt, nullptr) != SQLITE_OK) {
            error = Fail("unit_state");
        } else {
            sqlite3_bind_int(s.stmt, 1, row.unit);
            sqlite3_bind_int(s.stmt, 2, static_cast<int>(sizeof(SLUUnitState)));
            sqlite3_bind_blob(s.stmt, 3, state, sizeof(SLUUnitState), SQLITE_TRANSIENT);
            sqlite3_bind_text(s.stmt, 4, now.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s.stmt) != SQLITE_DONE) error = Fail("unit_state");
        }
    }
    // Skipped once the state insert has failed. The id is not given, so SQLite assigns it.
    if (error.empty()) {
        Statement s;
        if (sqlite3_prepare_v2(m_db,
                               "INSERT INTO audit (time, client, session, peer, unit, call, request, result, outcome)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               -1, &s.stmt, nullptr) != SQLITE_OK) {
            error = Fail("audit");
        } else {
            sqlite3_bind_text(s.stmt, 1, now.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s.stmt, 2, row.client.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s.stmt, 3, static_cast<sqlite3_int64>(row.session));
            sqlite3_bind_text(s.stmt, 4, row.peer.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(s.stmt, 5, row.unit);
            sqlite3_bind_text(s.stmt, 6, row.call.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s.stmt, 7, row.request.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(s.stmt, 8, row.result);
            sqlite3_bind_text(s.stmt, 9, row.outcome.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s.stmt) != SQLITE_DONE) error = Fail("audit");
        }
    }
    if (!error.empty()) {
        Exec("ROLLBACK");
        return error;
    }
    error = Exec("COMMIT");
    // A COMMIT that fails, as when busy, can leave the transaction open, and the next BEGIN would
    // then be refused. The rollback ends it, while error keeps the text of the COMMIT.
    if (!error.empty()) Exec("ROLLBACK");
    return error;
}

// Inserts the session or replaces the row with the same id. The id is stored as passed; nothing
// here hashes it.
std::string Store::SaveSession(const SessionRow& row) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) return "no database";
    Statement s;
    if (sqlite3_prepare_v2(m_db,
                           "INSERT OR REPLACE INTO session (id, number, unit, role, client, peer, reserved, slots)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &s.stmt, nullptr) != SQLITE_OK)
        return Fail("session");
    std::string slots;
    // Slots are kept as words in one column: 3, 7 and 12 become "3 7 12". LoadSessions reads this
    // form back, so the two must change together.
    for (int slot : row.slots) slots += (slots.empty() ? "" : " ") + std::to_string(slot);
    sqlite3_bind_text(s.stmt, 1, row.id.c_str(), -1, SQLITE_TRANSIENT);
    // SQLite integers are signed 64 bit; LoadSessions casts back to unsigned, so a number above
    // the signed range returns unchanged.
    sqlite3_bind_int64(s.stmt, 2, static_cast<sqlite3_int64>(row.number));
    sqlite3_bind_int(s.stmt, 3, row.unit);
    sqlite3_bind_int(s.stmt, 4, row.role);
    sqlite3_bind_text(s.stmt, 5, row.client.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.stmt, 6, row.peer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s.stmt, 7, row.reserved ? 1 : 0);
    sqlite3_bind_text(s.stmt, 8, slots.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(s.stmt) == SQLITE_DONE ? "" : Fail("session");
}

// Deleting an id that is not stored is a success too, as the number of rows changed is not looked
// at.
std::string Store::DropSession(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) return "no database";
    Statement s;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM session WHERE id = ?", -1, &s.stmt, nullptr) != SQLITE_OK)
        return Fail("session");
    sqlite3_bind_text(s.stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(s.stmt) == SQLITE_DONE ? "" : Fail("session");
}

std::string Store::DropSessions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) return "no database";
    return Exec("DELETE FROM session");
}

// Gives an empty list both when there are no sessions and when they cannot be read. The rows come
// in no set order, since the query has no ORDER BY.
std::vector<SessionRow> Store::LoadSessions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SessionRow> rows;
    if (m_db == nullptr) return rows;
    Statement s;
    if (sqlite3_prepare_v2(m_db, "SELECT id, number, unit, role, client, peer, reserved, slots FROM session", -1,
                           &s.stmt, nullptr) != SQLITE_OK)
        return rows;
    while (sqlite3_step(s.stmt) == SQLITE_ROW) {
        SessionRow row;
        auto text = [&](int column) {
            const unsigned char* t = sqlite3_column_text(s.stmt, column);
            // SQLite returns null for a NULL column, and a std::string must not be built from
            // null.
            return std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "");
        };
        row.id = text(0);
        row.number = static_cast<uint64_t>(sqlite3_column_int64(s.stmt, 1));
        row.unit = sqlite3_column_int(s.stmt, 2);
        row.role = sqlite3_column_int(s.stmt, 3);
        row.client = text(4);
        row.peer = text(5);
        row.reserved = sqlite3_column_int(s.stmt, 6) != 0;
        std::istringstream slots(text(7));
        // Reads numbers until the text ends or a word is not a number, and drops those outside
        // 1..21: "3 22 7" gives 3 and 7.
        for (int slot = 0; slots >> slot;)
            if (slot >= 1 && slot <= 21) row.slots.push_back(slot);
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// A saved state's elements as text: "slot/bank/element=state" words.
std::string EntriesText(const std::vector<SLUBankEntry>& entries) {
    // An element 5 of bank 0 in slot 3 that is on becomes "3/0/5=1", with a space before the next
    // one. Every state but 0 is written as 1. EntriesOf parses this form, and rows already stored
    // rely on it.
    std::string text;
    for (const SLUBankEntry& e : entries) {
        if (!text.empty()) text += ' ';
        text += std::to_string(e.slot) + "/" + std::to_string(e.bank) + "/" + std::to_string(e.element) + "=" +
                (e.state != 0 ? "1" : "0");
    }
    return text;
}

std::vector<SLUBankEntry> EntriesOf(const std::string& text) {
    std::vector<SLUBankEntry> entries;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        SLUBankEntry e{0, 0, 0, 0};
        // A word counts only if all four numbers are read, so "3/0/5" without a state is skipped
        // and the rest is still taken. The order of the entries is kept, and ranges are not
        // checked.
        if (std::sscanf(word.c_str(), "%d/%d/%d=%d", &e.slot, &e.bank, &e.element, &e.state) == 4)
            entries.push_back(e);
    }
    return entries;
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* t = sqlite3_column_text(stmt, column);
    return std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "");
}

}  // namespace

// The key is unit and name, so saving under a name in use on the same unit replaces its entries
// and time, while other units keep theirs. Names of the station file are not known here;
// Station::SaveState refuses those beforehand.
std::string Store::SaveNamedState(int unit, const std::string& name, const std::vector<SLUBankEntry>& entries) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) return "no database";
    Statement s;
    if (sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO named_state (unit, name, saved, entries) VALUES (?, ?, ?, ?)",
                           -1, &s.stmt, nullptr) != SQLITE_OK)
        return Fail("named_state");
    std::string now = Now();
    std::string text = EntriesText(entries);
    sqlite3_bind_int(s.stmt, 1, unit);
    sqlite3_bind_text(s.stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.stmt, 3, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.stmt, 4, text.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(s.stmt) == SQLITE_DONE ? "" : Fail("named_state");
}

bool Store::LoadNamedState(int unit, const std::string& name, NamedStateRow* row) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) return false;
    Statement s;
    if (sqlite3_prepare_v2(m_db, "SELECT saved, entries FROM named_state WHERE unit = ? AND name = ?", -1, &s.stmt,
                           nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int(s.stmt, 1, unit);
    sqlite3_bind_text(s.stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    // False covers a missing state and a failed query alike, and leaves row untouched.
    // RestoreState takes it as the sign to turn to the library's own states.
    if (sqlite3_step(s.stmt) != SQLITE_ROW) return false;
    row->name = name;
    row->saved = ColumnText(s.stmt, 0);
    row->entries = EntriesOf(ColumnText(s.stmt, 1));
    return true;
}

std::vector<NamedStateRow> Store::ListNamedStates(int unit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<NamedStateRow> rows;
    if (m_db == nullptr) return rows;
    Statement s;
    if (sqlite3_prepare_v2(m_db, "SELECT name, saved, entries FROM named_state WHERE unit = ? ORDER BY name", -1,
                           &s.stmt, nullptr) != SQLITE_OK)
        return rows;
    sqlite3_bind_int(s.stmt, 1, unit);
    while (sqlite3_step(s.stmt) == SQLITE_ROW)
        rows.push_back({ColumnText(s.stmt, 0), ColumnText(s.stmt, 1), EntriesOf(ColumnText(s.stmt, 2))});
    return rows;
}

// Tells a deletion from a miss by the rows changed.
std::string Store::DeleteNamedState(int unit, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) return "no database";
    Statement s;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM named_state WHERE unit = ? AND name = ?", -1, &s.stmt, nullptr) !=
        SQLITE_OK)
        return Fail("named_state");
    sqlite3_bind_int(s.stmt, 1, unit);
    sqlite3_bind_text(s.stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) return Fail("named_state");
    // Read under the same lock as the DELETE, so no other call on this store can change the count
    // in between. DeleteState compares with the exact text "no such state" to choose its answer,
    // so the wording must not change on one side only.
    return sqlite3_changes(m_db) > 0 ? "" : "no such state";
}

// Counts are filed per station and unit. The card's id is part of the key, so a slot whose card
// was exchanged has separate rows for each card. The columns are selected in the order of
// CountRow's fields, which the braces below depend on.
std::vector<CountRow> Store::LoadCounts(const std::string& station, int unit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CountRow> rows;
    if (m_db == nullptr) return rows;
    Statement s;
    if (sqlite3_prepare_v2(m_db,
                           "SELECT slot, card_id, bank, element, cycles FROM element_count"
                           " WHERE station = ? AND unit = ?",
                           -1, &s.stmt, nullptr) != SQLITE_OK)
        return rows;
    sqlite3_bind_text(s.stmt, 1, station.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s.stmt, 2, unit);
    while (sqlite3_step(s.stmt) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int(s.stmt, 0), sqlite3_column_int(s.stmt, 1), sqlite3_column_int(s.stmt, 2),
                        sqlite3_column_int(s.stmt, 3), static_cast<long long>(sqlite3_column_int64(s.stmt, 4))});
    return rows;
}

// Stores all the rows or none. The cycles given replace the stored value and are not added to it:
// with 100 stored, a row of 5 leaves 5, so callers pass totals.
std::string Store::SaveCounts(const std::string& station, int unit, const std::vector<CountRow>& rows) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_db == nullptr) return "no database";
    // Nothing to save is a success, without taking the write lock.
    if (rows.empty()) return "";
    std::string error = Exec("BEGIN IMMEDIATE");
    if (!error.empty()) return error;
    Statement s;
    if (sqlite3_prepare_v2(m_db,
                           "INSERT OR REPLACE INTO element_count"
                           " (station, unit, slot, card_id, bank, element, cycles, updated)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &s.stmt, nullptr) != SQLITE_OK) {
        error = Fail("element_count");
    } else {
        std::string now = Now();
        for (const CountRow& row : rows) {
            // The statement is prepared once and used for each row. It must be reset after a step
            // before SQLite accepts new bindings.
            sqlite3_reset(s.stmt);
            sqlite3_bind_text(s.stmt, 1, station.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(s.stmt, 2, unit);
            sqlite3_bind_int(s.stmt, 3, row.slot);
            sqlite3_bind_int(s.stmt, 4, row.cardId);
            sqlite3_bind_int(s.stmt, 5, row.bank);
            sqlite3_bind_int(s.stmt, 6, row.element);
            sqlite3_bind_int64(s.stmt, 7, static_cast<sqlite3_int64>(row.cycles));
            sqlite3_bind_text(s.stmt, 8, now.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s.stmt) != SQLITE_DONE) {
                // The text is taken before the ROLLBACK below, which would replace the
                // connection's message. The break leaves the remaining rows untried, since the
                // rollback undoes the earlier ones anyway.
                error = Fail("element_count");
                break;
            }
        }
    }
    if (!error.empty()) {
        Exec("ROLLBACK");
        return error;
    }
    error = Exec("COMMIT");
    if (!error.empty()) Exec("ROLLBACK");
    return error;
}

}  // namespace slud
