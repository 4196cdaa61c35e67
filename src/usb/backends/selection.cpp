#include "usb/backends/selection.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "result_code.h"
#include "usb/backends/library/vendor_library.h"
#include "usb/backends/simulator/sim_models.h"

namespace slu {
namespace {

const char kForms[] = "sim, sim:UNIT[;UNIT...], quickusb or quickusb:PATH";
const char kSimPrefix[] = "sim:";
const char kLibraryPrefix[] = "quickusb:";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Recursive-descent reading of the sim: part, one unit at a time.
class SimParser {
public:
    SimParser(const std::string& text, BackendParseError* error) : m_text(text), m_error(error) {}

    bool Units(std::size_t pos, std::vector<sim::UnitConfig>* units) {
        m_pos = pos;
        for (;;) {
            if (units->size() == static_cast<std::size_t>(sim::kMaxUnits)) {
                return Fail(m_pos, "more than " + std::to_string(sim::kMaxUnits) + " units");
            }
            sim::UnitConfig unit;
            if (!Unit(&unit)) return false;
            units->push_back(unit);
            if (AtEnd()) return true;
            ++m_pos;  // the ';' that Unit stopped at
        }
    }

private:
    bool Unit(sim::UnitConfig* unit) {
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
            unit->modelCode = sim::UnitCodeFromName(token);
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
        int slotCount = sim::SlotCountOf(unit->modelCode);
        while (Peek() == ',') {
            ++m_pos;
            if (!Card(unit, slotCount)) return false;
        }
        if (!AtEnd() && Peek() != ';') {
            return Fail(m_pos, "unexpected " + Found() + " after the unit; expected '@', ',', ';' or the end");
        }
        return true;
    }

    bool Card(sim::UnitConfig* unit, int slotCount) {
        std::size_t at = m_pos;
        std::string token = Token();
        if (!IsNumber(token)) return Fail(at, "expected a slot number after ',', found " + Found(token, at));
        if (!InRange(token, slotCount) || std::atoi(token.c_str()) < 1) {
            std::string text = "slot " + token + " is outside 1.." + std::to_string(slotCount);
            const sim::UnitModel* model = sim::FindUnitModel(unit->modelCode);
            if (slotCount != sim::kSlotCount && model != nullptr)
                text += std::string(", the slots of an ") + model->name;
            return Fail(at, text);
        }
        int slot = std::atoi(token.c_str());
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
            id = sim::CardIdFromName(token);
            if (id < 0) return Fail(at, "unknown card model \"" + token + "\" (known: " + sim::CardNames() + ")");
        }
        unit->cards[slot - 1] = id;
        m_given[slot - 1] = true;
        return true;
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

    // A run of letters and digits.
    std::string Token() {
        std::size_t start = m_pos;
        while (!AtEnd() && std::isalnum(static_cast<unsigned char>(m_text[m_pos])) != 0) ++m_pos;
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
        std::size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos) return true;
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

    bool Fail(std::size_t at, std::string message) {
        m_error->message = std::move(message);
        m_error->position = at + 1;
        return false;
    }

    const std::string& m_text;
    BackendParseError* m_error;
    std::size_t m_pos = 0;
    bool m_given[sim::kSlotCount] = {};
};

// ---- The process's choice ----

enum class Origin { kDefault, kEnvironment, kProgram };

std::mutex g_mutex;
// Null until the first call that needs a backend has resolved one.
std::atomic<const QuickUsbApi*> g_api{nullptr};
BackendSpec::Kind g_kind = BackendSpec::Kind::kVendorLibrary;
std::string g_text;  // the backend string in use
Origin g_origin = Origin::kDefault;
std::string g_libraryInfo;  // what the vendor library backend says of itself
std::string g_invalid;      // set when SLU_BACKEND did not parse
std::string g_lastError;    // the last SelectBackend that did not parse

std::string Explain(const std::string& text, const BackendParseError& error) {
    return "invalid backend \"" + text + "\": " + error.message + " (at character " + std::to_string(error.position) +
           ")";
}

void ApplyLocked(const BackendSpec& spec, const std::string& text, Origin origin) {
    g_kind = spec.kind;
    g_text = text;
    g_origin = origin;
    g_invalid.clear();
    if (spec.kind == BackendSpec::Kind::kSimulator) {
        sim::Configure(spec.units);
        g_api.store(&sim::SimulatedQuickUsb(), std::memory_order_release);
    } else {
        g_libraryInfo.clear();
        const QuickUsbApi& api =
            VendorLibraryBackend(spec.libraryPath.empty() ? nullptr : spec.libraryPath.c_str(), &g_libraryInfo);
        g_api.store(&api, std::memory_order_release);
    }
}

void ResolveLocked() {
    if (g_api.load(std::memory_order_relaxed) != nullptr) return;
    const char* env = std::getenv("SLU_BACKEND");
    std::string text = env != nullptr ? env : "";
    BackendSpec spec;
    if (text.empty()) {
        ApplyLocked(spec, "quickusb", Origin::kDefault);
        return;
    }
    BackendParseError error;
    if (ParseBackendString(text, &spec, &error)) {
        ApplyLocked(spec, text, Origin::kEnvironment);
        return;
    }
    // Without a usable choice there is nothing to talk to.
    g_text = text;
    g_origin = Origin::kEnvironment;
    g_invalid = "SLU_BACKEND: " + Explain(text, error) + "; no module attached";
    g_api.store(&NoModuleQuickUsb(), std::memory_order_release);
}

std::string DescribeLocked() {
    if (!g_invalid.empty()) return g_invalid;
    std::string origin = g_origin == Origin::kDefault       ? " (the default)"
                         : g_origin == Origin::kEnvironment ? " (from SLU_BACKEND)"
                                                            : "";
    if (g_kind == BackendSpec::Kind::kVendorLibrary) return g_text + origin + ": " + g_libraryInfo;
    int modules = sim::ModuleCount();
    std::string chassis;
    sim::Describe(-1, -1, &chassis);
    return g_text + origin + ": built-in simulated chassis, " + std::to_string(modules) +
           (modules == 1 ? " module\n" : " modules\n") + chassis;
}

}  // namespace

bool ParseBackendString(const std::string& text, BackendSpec* spec, BackendParseError* error) {
    *spec = BackendSpec();
    if (text == "sim") {
        spec->kind = BackendSpec::Kind::kSimulator;
        spec->units.push_back(sim::DefaultUnit());
        return true;
    }
    if (StartsWith(text, kSimPrefix)) {
        spec->kind = BackendSpec::Kind::kSimulator;
        return SimParser(text, error).Units(std::strlen(kSimPrefix), &spec->units);
    }
    if (text == "quickusb") return true;
    if (StartsWith(text, kLibraryPrefix)) {
        spec->libraryPath = text.substr(std::strlen(kLibraryPrefix));
        if (!spec->libraryPath.empty()) return true;
        error->message = "expected a library path after 'quickusb:'";
        error->position = text.size() + 1;
        return false;
    }
    error->message = text.empty() ? std::string("empty backend string; expected ") + kForms
                                  : "unknown backend; expected " + std::string(kForms);
    error->position = 1;
    return false;
}

const QuickUsbApi& SelectedQuickUsb() {
    const QuickUsbApi* api = g_api.load(std::memory_order_acquire);
    if (api != nullptr) return *api;
    std::lock_guard<std::mutex> lock(g_mutex);
    ResolveLocked();
    return *g_api.load(std::memory_order_relaxed);
}

int SelectBackend(const char* text, bool (*inUse)()) {
    if (text == nullptr) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastError = "no backend string given (null); expected " + std::string(kForms);
        return kInvalidArgument;
    }
    BackendSpec spec;
    BackendParseError error;
    if (!ParseBackendString(text, &spec, &error)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastError = Explain(text, error);
        return kInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (inUse != nullptr && inUse()) return kBackendInUse;
    ApplyLocked(spec, text, Origin::kProgram);
    g_lastError.clear();
    return kOk;
}

std::string SelectionInfo() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ResolveLocked();
    if (!g_lastError.empty()) return g_lastError + "\nthe backend in use stays: " + DescribeLocked();
    return DescribeLocked();
}

void ResetBackendSelectionForTests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_api.store(nullptr, std::memory_order_release);
    g_kind = BackendSpec::Kind::kVendorLibrary;
    g_text.clear();
    g_origin = Origin::kDefault;
    g_libraryInfo.clear();
    g_invalid.clear();
    g_lastError.clear();
    sim::Configure({});
}

}  // namespace slu
