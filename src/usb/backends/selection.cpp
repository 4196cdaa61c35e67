#include "usb/backends/selection.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "result_code.h"
#include "usb/backends/library/vendor_library.h"
#include "usb/backends/simulator/sim_parse.h"

namespace slu {
namespace {

// The vendor library's part of a backend string: "quickusb" or
// "quickusb:PATH".
bool ParseVendorLibraryBackend(const std::string& text, std::size_t pos, BackendChoice* choice,
                               BackendParseError* error) {
    choice->kind = BackendChoice::Kind::kVendorLibrary;
    if (pos == text.size()) return true;
    choice->libraryPath = text.substr(pos + 1);
    if (!choice->libraryPath.empty()) return true;
    error->message = "expected a library path after '" + text.substr(0, pos + 1) + "'";
    error->position = text.size() + 1;
    return false;
}

const QuickUsbApi* CreateSimulator(const BackendChoice& choice, std::string* info) {
    std::string reason;
    if (!sim::Configure(choice.units, choice.chassisFile, &reason)) {
        *info = reason;
        return nullptr;
    }
    info->clear();
    return &sim::SimulatedQuickUsb();
}

const QuickUsbApi* CreateVendorLibrary(const BackendChoice& choice, std::string* info) {
    info->clear();
    return &VendorLibraryBackend(choice.libraryPath.empty() ? nullptr : choice.libraryPath.c_str(), info);
}

// The backends, as libiio keeps its own: a backend string is NAME or
// NAME:ARGUMENTS, and the backend of that name parses the whole of it.
struct BackendRow {
    const char* name;
    BackendChoice::Kind kind;
    const char* forms[3];  // the forms of its strings, for messages; null after the last
    BackendParser parse;
    // Makes the parsed backend the one in use; *info gets what it says of
    // itself. Null, with *info saying why, when it cannot be made.
    const QuickUsbApi* (*create)(const BackendChoice& choice, std::string* info);
};

const BackendRow kBackends[] = {
    {"sim", BackendChoice::Kind::kSimulator, {"sim", "sim:UNIT[;UNIT...]", "sim:file=PATH[;UNIT...]"}, sim::ParseSimulatorBackend,
     CreateSimulator},
    {"quickusb", BackendChoice::Kind::kVendorLibrary, {"quickusb", "quickusb:PATH"}, ParseVendorLibraryBackend,
     CreateVendorLibrary},
};

// "sim, sim:UNIT[;UNIT...], quickusb or quickusb:PATH"
std::string Forms() {
    std::vector<const char*> forms;
    for (const BackendRow& row : kBackends) {
        for (const char* form : row.forms) {
            if (form != nullptr) forms.push_back(form);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        text += i == 0 ? "" : i + 1 == forms.size() ? " or " : ", ";
        text += forms[i];
    }
    return text;
}

// The row whose name the string starts with, alone or before a ':'.
const BackendRow* RowOf(const std::string& text) {
    for (const BackendRow& row : kBackends) {
        std::size_t n = std::strlen(row.name);
        if (text.compare(0, n, row.name) == 0 && (text.size() == n || text[n] == ':')) return &row;
    }
    return nullptr;
}

// ---- The process's choice ----

enum class Origin { kDefault, kEnvironment, kProgram };

std::mutex g_mutex;
// Null until the first call that needs a backend has resolved one.
std::atomic<const QuickUsbApi*> g_api{nullptr};
BackendChoice::Kind g_kind = BackendChoice::Kind::kVendorLibrary;
std::string g_text;  // the backend string in use
Origin g_origin = Origin::kDefault;
std::string g_libraryInfo;  // what the backend in use says of itself
std::string g_invalid;      // set when SLU_BACKEND did not parse
std::string g_lastError;    // the last SelectBackend that did not parse

std::string Explain(const std::string& text, const BackendParseError& error) {
    return "invalid backend \"" + text + "\": " + error.message + " (at character " + std::to_string(error.position) +
           ")";
}

// False, with *reason, and the backend in use kept, when the backend cannot
// be made (a simulator's chassis file that cannot be taken).
bool ApplyLocked(const BackendChoice& choice, const std::string& text, Origin origin, std::string* reason) {
    for (const BackendRow& row : kBackends) {
        if (row.kind != choice.kind) continue;
        std::string info;
        const QuickUsbApi* api = row.create(choice, &info);
        if (api == nullptr) {
            *reason = info;
            return false;
        }
        g_kind = choice.kind;
        g_text = text;
        g_origin = origin;
        g_invalid.clear();
        g_libraryInfo = info;
        g_api.store(api, std::memory_order_release);
    }
    return true;
}

void ResolveLocked() {
    if (g_api.load(std::memory_order_relaxed) != nullptr) return;
    const char* env = std::getenv("SLU_BACKEND");
    std::string text = env != nullptr ? env : "";
    BackendChoice choice;
    std::string reason;
    if (text.empty()) {
        ApplyLocked(choice, "quickusb", Origin::kDefault, &reason);
        return;
    }
    BackendParseError error;
    bool parsed = ParseBackendString(text, &choice, &error);
    if (parsed && ApplyLocked(choice, text, Origin::kEnvironment, &reason)) return;
    // Without a usable choice there is nothing to talk to.
    g_text = text;
    g_origin = Origin::kEnvironment;
    g_invalid = "SLU_BACKEND: " + (parsed ? "backend \"" + text + "\": " + reason : Explain(text, error)) +
                "; no module attached";
    g_api.store(&NoModuleQuickUsb(), std::memory_order_release);
}

// Whether text is the backend string in use, one that parsed.
bool InUseLocked(const std::string& text) {
    return g_api.load(std::memory_order_relaxed) != nullptr && g_invalid.empty() && text == g_text;
}

std::string DescribeLocked() {
    if (!g_invalid.empty()) return g_invalid;
    std::string origin = g_origin == Origin::kDefault       ? " (the default)"
                         : g_origin == Origin::kEnvironment ? " (from SLU_BACKEND)"
                                                            : "";
    if (g_kind == BackendChoice::Kind::kVendorLibrary) return g_text + origin + ": " + g_libraryInfo;
    int modules = sim::ModuleCount();
    std::string chassis;
    sim::Describe(-1, -1, &chassis);
    std::string file = sim::ChassisFile();
    return g_text + origin + ": built-in simulated chassis, " + std::to_string(modules) +
           (modules == 1 ? " module" : " modules") + (file.empty() ? "" : ", its hardware kept in " + file) + "\n" +
           chassis;
}

}  // namespace

bool ParseBackendString(const std::string& text, BackendChoice* choice, BackendParseError* error) {
    *choice = BackendChoice();
    const BackendRow* row = RowOf(text);
    if (row != nullptr) return row->parse(text, std::strlen(row->name), choice, error);
    error->message = text.empty() ? "empty backend string; expected " + Forms() : "unknown backend; expected " + Forms();
    error->position = 1;
    return false;
}

const QuickUsbApi& ChosenBackendQuickUsb() {
    const QuickUsbApi* api = g_api.load(std::memory_order_acquire);
    if (api != nullptr) return *api;
    std::lock_guard<std::mutex> lock(g_mutex);
    ResolveLocked();
    return *g_api.load(std::memory_order_relaxed);
}

int SelectBackend(const char* text, bool (*inUse)()) {
    if (text == nullptr) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastError = "no backend string given (null); expected " + Forms();
        return kInvalidArgument;
    }
    BackendChoice choice;
    BackendParseError error;
    if (!ParseBackendString(text, &choice, &error)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastError = Explain(text, error);
        return kInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (inUse != nullptr && inUse()) {
        if (!InUseLocked(text)) return kBackendInUse;
        // The open units talk through this very backend, so the choice is
        // made already: nothing changes (a simulated chassis keeps what its
        // units did to it), and a program that opens each unit with its
        // backend string gets its second unit.
        g_lastError.clear();
        return kOk;
    }
    std::string reason;
    if (!ApplyLocked(choice, text, Origin::kProgram, &reason)) {
        g_lastError = "backend \"" + std::string(text) + "\": " + reason;
        return kInvalidArgument;
    }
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
    g_kind = BackendChoice::Kind::kVendorLibrary;
    g_text.clear();
    g_origin = Origin::kDefault;
    g_libraryInfo.clear();
    g_invalid.clear();
    g_lastError.clear();
    sim::Configure({});
}

}  // namespace slu
