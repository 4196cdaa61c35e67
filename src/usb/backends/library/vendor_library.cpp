#include "usb/backends/library/vendor_library.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "usb/backends/library/shared_library.h"

namespace slu {
namespace {

// One driver table per library file, built once and kept for the life of
// the process: unit handles hold a reference to the table and call through
// its pointers, so neither the table nor the library may ever go away. A
// file that could not serve is not remembered: the next call tries it again,
// so a library installed while the process runs is picked up.
struct Registry {
    std::mutex mutex;
    struct Loaded {
        QuickUsbApi api;
        std::string info;
    };
    // Keyed by (found by the system's search, file name or path).
    std::map<std::pair<bool, std::string>, Loaded> loaded;
};

Registry& TheRegistry() {
    // Allocated once and never freed, so that units closed from other
    // static destructors at exit still find their table.
    static Registry* registry = new Registry;
    return *registry;
}

class Binder {
public:
    explicit Binder(void* library) : m_library(library) {}

    template <typename Fn>
    void Bind(const char* name, Fn* slot) {
        std::string error;
        void* symbol = FindSharedLibrarySymbol(m_library, name, &error);
        if (symbol == nullptr) {
            if (m_missing.empty()) m_firstError = error;
            m_missing += m_missing.empty() ? name : std::string(", ") + name;
            return;
        }
        if (m_anySymbol == nullptr) m_anySymbol = symbol;
        *slot = reinterpret_cast<Fn>(symbol);
    }

    bool Complete() const { return m_missing.empty(); }
    const std::string& Missing() const { return m_missing; }
    const std::string& FirstError() const { return m_firstError; }
    void* AnySymbol() const { return m_anySymbol; }

private:
    void* m_library;
    void* m_anySymbol = nullptr;
    std::string m_missing;
    std::string m_firstError;
};

const QuickUsbApi& NotLoaded(std::string* info, const std::string& why) {
    if (info != nullptr) *info = why + "; no module can be reached";
    return NotLoadedQuickUsb();
}

}  // namespace

const QuickUsbApi& VendorLibraryBackend(const char* path, std::string* info) {
    const bool search = path == nullptr;
    const std::string file = search ? kVendorLibraryName : path;
    const std::string label = "QuickUSB library " + file;
    // dlopen would hand out the program itself for an empty name.
    if (file.empty()) return NotLoaded(info, "QuickUSB library path is empty");

    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto key = std::make_pair(search, file);
    auto found = registry.loaded.find(key);
    if (found == registry.loaded.end()) {
        std::string error;
        void* library = OpenSharedLibrary(file.c_str(), search, &error);
        if (library == nullptr) return NotLoaded(info, label + " could not be loaded: " + error);

        // All seven calls or none: a table with holes would fail at the
        // first transfer that needs the missing one.
        QuickUsbApi api{};
        Binder binder(library);
        binder.Bind("QuickUsbFindModules", &api.FindModules);
        binder.Bind("QuickUsbOpen", &api.Open);
        binder.Bind("QuickUsbClose", &api.Close);
        binder.Bind("QuickUsbWriteSetting", &api.WriteSetting);
        binder.Bind("QuickUsbWriteData", &api.WriteData);
        binder.Bind("QuickUsbReadData", &api.ReadData);
        binder.Bind("QuickUsbGetLastError", &api.GetLastError);
        if (!binder.Complete()) {
            // Nothing refers to it yet, so it may go again.
            CloseSharedLibrary(library);
            return NotLoaded(info, label + " lacks " + binder.Missing() + ": " + binder.FirstError());
        }
        std::string location = SharedLibraryLocation(library, binder.AnySymbol());
        std::string loaded = location.empty() || location == file ? label + " loaded" : label + " loaded from " + location;
        found = registry.loaded.emplace(key, Registry::Loaded{api, std::move(loaded)}).first;
    }
    if (info != nullptr) *info = found->second.info;
    return found->second.api;
}

}  // namespace slu
