/*
 * Turns the simulator's part of a backend string into a BackendChoice: an optional chassis file,
 * then units separated by ';'. ParseSimulatorBackend handles the file and the defaults and leaves
 * the units to SimParser, whose methods share one read position, m_pos, and move it forward only.
 * The first error ends the parse through Fail, and each caller passes the false on. The choice may
 * then be partly filled.
 */
#include "usb/backends/simulator/sim_parse.h"

#include <cctype>
#include <cstdlib>

#include "usb/backends/simulator/sim_models.h"

namespace slu::sim {
namespace {

// Recursive-descent reading of the sim: part, one unit at a time.
class SimParser {
public:
    SimParser(const std::string& text, BackendParseError* error) : m_text(text), m_error(error) {}

    bool Units(std::size_t pos, std::vector<UnitConfig>* units) {
        m_pos = pos;
        for (;;) {
            // Checked before the next unit is read, so the error points at the first surplus unit.
            if (units->size() == static_cast<std::size_t>(kMaxUnits)) {
                return Fail(m_pos, "more than " + std::to_string(kMaxUnits) + " units");
            }
            UnitConfig unit;
            if (!Unit(&unit)) return false;
            units->push_back(unit);
            // A ';' always calls for another unit: after a trailing one, Unit finds no token and
            // fails.
            if (AtEnd()) return true;
            ++m_pos;  // the ';' that Unit stopped at
        }
    }

private:
    // Reads MODEL[@ADDRESS][,SLOT=CARD...]. For "R1950@2,3=R2401A" modelCode becomes 40, address 2
    // and cards[2] 1, the ID of the R2401A. Without '@' the address keeps the value UnitConfig
    // starts with.
    bool Unit(UnitConfig* unit) {
        // Slot numbers may recur from one unit to the next, so the marks start afresh here.
        for (bool& given : m_given) given = false;
        std::size_t at = m_pos;
        std::string token = Token();
        if (token.empty()) {
            return Fail(at, "expected a unit model (a model code 0..255 or R1900A, R1900B, R1950), found " + Found());
        }
        if (IsNumber(token)) {
            if (!InRange(token, 255)) return Fail(at, "unit model code " + token + " is outside 0..255");
            unit->modelCode = std::atoi(token.c_str());
        } else {
            unit->modelCode = UnitCodeFromName(token);
            if (unit->modelCode < 0) {
                return Fail(at, "unknown unit model \"" + token + "\" (known: R1900A, R1900B, R1950)");
            }
        }
        if (Peek() == '@') {
            ++m_pos;
            at = m_pos;
            token = Token();
            if (!IsNumber(token)) return Fail(at, "expected a unit address 0..7 after '@', found " + Found(token, at));
            if (!InRange(token, 7)) return Fail(at, "unit address " + token + " is outside 0..7");
            unit->address = std::atoi(token.c_str());
        }
        // A numeric code that no model has is accepted and gets 21 slots. The model must be
        // settled first, as it bounds the slot numbers below.
        int slotCount = SlotCountOf(unit->modelCode);
        while (Peek() == ',') {
            ++m_pos;
            if (!Card(unit, slotCount)) return false;
        }
        if (!AtEnd() && Peek() != ';') {
            return Fail(m_pos, "unexpected " + Found() + " after the unit; expected '@', ',', ';' or the end");
        }
        return true;
    }

    bool Card(UnitConfig* unit, int slotCount) {
        std::size_t at = m_pos;
        std::string token = Token();
        if (!IsNumber(token)) return Fail(at, "expected a slot number after ',', found " + Found(token, at));
        // InRange has no lower bound, so slot 0 needs its own test. It runs first to keep overlong
        // digits away from atoi.
        if (!InRange(token, slotCount) || std::atoi(token.c_str()) < 1) {
            std::string text = "slot " + token + " is outside 1.." + std::to_string(slotCount);
            const UnitModel* model = FindUnitModel(unit->modelCode);
            // Names the model only where its slot count is the unusual one: "slot 7 is outside
            // 1..6, the slots of an R1950".
            if (slotCount != kSlotCount && model != nullptr)
                text += std::string(", the slots of an ") + model->name;
            return Fail(at, text);
        }
        int slot = std::atoi(token.c_str());
        // Indexing by slot - 1 relies on SlotCountOf giving no more than kSlotCount.
        if (m_given[slot - 1]) return Fail(at, "slot " + token + " is given twice");
        if (Peek() != '=') return Fail(m_pos, "expected '=' after slot " + token + ", found " + Found());
        ++m_pos;
        at = m_pos;
        token = Token();
        if (token.empty()) {
            return Fail(
                at, "expected a card (a card ID 0..255 or a model name such as R2401A) after '=', found " + Found());
        }
        int id = -1;
        if (IsNumber(token)) {
            if (!InRange(token, 255)) return Fail(at, "card ID " + token + " is outside 0..255");
            id = std::atoi(token.c_str());
        } else {
            id = CardIdFromName(token);
            if (id < 0) return Fail(at, "unknown card model \"" + token + "\" (known: " + CardNames() + ")");
        }
        unit->cards[slot - 1] = id;
        m_given[slot - 1] = true;
        return true;
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // At the end this gives '\0', which matches none of the separators, so callers can compare
    // without testing AtEnd first.
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

    // A run of letters and digits.
    std::string Token() {
        std::size_t start = m_pos;
        while (!AtEnd() && std::isalnum(static_cast<unsigned char>(m_text[m_pos])) != 0) ++m_pos;
        // May be empty, with m_pos unmoved; a sign or a space is no part of a token, so "-1"
        // yields an empty one.
        return m_text.substr(start, m_pos - start);
    }

    static bool IsNumber(const std::string& token) {
        for (char c : token) {
            if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
        }
        return !token.empty();
    }

    // Decimal digits, compared without converting long ones.
    static bool InRange(const std::string& digits, int max) {
        // Leading zeros don't count: "0007" is compared as 7, and a string of zeros alone is 0 and
        // passes.
        std::size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos) return true;
        // Four or more significant digits exceed any max used here, so atoi can't overflow; max
        // must stay below 1000.
        if (digits.size() - first > 3) return false;
        return std::atoi(digits.c_str() + first) <= max;
    }

    std::string Found() const { return Found(m_pos); }
    std::string Found(const std::string& token, std::size_t at) const {
        return token.empty() ? Found(at) : "\"" + token + "\"";
    }
    std::string Found(std::size_t at) const {
        if (at >= m_text.size()) return "the end";
        return std::string("'") + m_text[at] + "'";
    }

    // Positions are reported from 1, so index 0 becomes 1. Returns false so that callers can fail
    // in one statement.
    bool Fail(std::size_t at, std::string message) {
        m_error->message = std::move(message);
        m_error->position = at + 1;
        return false;
    }

    // Held by reference: the text must outlive the parser.
    const std::string& m_text;
    BackendParseError* m_error;
    std::size_t m_pos = 0;
    bool m_given[kSlotCount] = {};
};

}  // namespace

// pos is the index just past the backend's name, where the text either ends or has its ':'. A bare
// name gives one default unit, whereas a ':' with nothing after it is an error from Units.
bool ParseSimulatorBackend(const std::string& text, std::size_t pos, BackendChoice* choice, BackendParseError* error) {
    choice->kind = BackendChoice::Kind::kSimulator;
    if (pos == text.size()) {
        choice->units.push_back(DefaultUnit());
        return true;
    }
    // The ':' after the name.
    ++pos;
    static const std::string kFile = "file=";
    if (text.compare(pos, kFile.size(), kFile) == 0) {
        std::size_t start = pos + kFile.size();
        // The path runs to the next ';' and so can't contain one, while ':' is allowed. In
        // "sim:file=/tmp/a;R1950" start is 9, end is 15 and the units begin at 16.
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        choice->chassisFile = text.substr(start, end - start);
        if (choice->chassisFile.empty()) {
            error->message = "expected the path of the chassis file after \"file=\"";
            error->position = start + 1;
            return false;
        }
        // A file without units gets the default unit; a ';' after the path makes at least one unit
        // compulsory.
        if (end == text.size()) {
            choice->units.push_back(DefaultUnit());
            return true;
        }
        pos = end + 1;
    }
    // The parser gets the whole text and an index rather than a substring, so error positions
    // count from the start of the backend string.
    return SimParser(text, error).Units(pos, &choice->units);
}

}  // namespace slu::sim
