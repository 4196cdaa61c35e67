// Any backend string, and the backend description cut to any size. A string
// either chooses a backend or is refused with -1, leaving the backend in use
// as it was; the description always ends inside the buffer it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fakes/instant_clock.h"
#include "slu/slu.h"
#include "slu/slu_sim.h"

namespace {

[[noreturn]] void Fail(const std::string& backend, const char* what, int rc) {
    std::fprintf(stderr, "backend_fuzz: \"%s\": %s (%d)\n", backend.c_str(), what, rc);
    std::abort();
}

// The description, cut to size bytes of a buffer of exactly that size.
std::string Info(const std::string& backend, int size) {
    std::unique_ptr<char[]> text(new char[static_cast<std::size_t>(size > 0 ? size : 1)]);
    int rc = SLUGetBackendInfo(text.get(), size);
    if (size < 1) {
        if (rc != SLU_ERR_INVALID_ARGUMENT) Fail(backend, "SLUGetBackendInfo took a size below 1", rc);
        return "";
    }
    if (rc != SLU_OK) Fail(backend, "SLUGetBackendInfo failed", rc);
    if (std::memchr(text.get(), '\0', static_cast<std::size_t>(size)) == nullptr) {
        Fail(backend, "SLUGetBackendInfo left the text open", size);
    }
    return text.get();
}

// A chassis file named by the string goes to one file of the fuzzer's own in
// the temporary folder, whatever path it gives: the run must not leave a file
// in the current folder for every path it tries. The parser still sees the
// path's end and what follows.
std::string OwnChassisFile(std::string backend) {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/slu_backend_fuzz_chassis";
    }();
    for (std::size_t at = backend.find("file="); at != std::string::npos; at = backend.find("file=", at + 1)) {
        std::size_t start = at + 5;
        std::size_t end = backend.find(';', start);
        if (end == std::string::npos) end = backend.size();
        if (end > start) backend.replace(start, end - start, path);
    }
    return backend;
}

// What the backend in use answers: its module list.
std::string Modules() {
    char list[512];
    int count = -1;
    int rc = FindUSBList(list, &count);
    return std::to_string(rc) + "/" + std::to_string(rc == SLU_OK ? count : -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    slu::InstallClock(&slu::test::InstantClock());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    int infoSize = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<int>(-2, 3)
                                                              : in.ConsumeIntegralInRange<int>(1, 70000);
    bool startOnSim = in.ConsumeBool();
    std::string backend = OwnChassisFile(in.ConsumeRemainingBytesAsString());
    // A vendor library path is only ever looked for where none can be, so
    // that no system library is loaded by chance.
    const std::string vendor = "quickusb:";
    if (backend.compare(0, vendor.size(), vendor) == 0 && backend.size() > vendor.size()) {
        backend.insert(vendor.size(), "/nonexistent/");
    }

    if (SLUSetBackend(startOnSim ? "sim" : "sim:R1950@3,1=R2401A;R1900B,21=71") != SLU_OK) {
        Fail(backend, "the starting chassis was refused", -1);
    }
    std::string before = Modules();
    int rc = SLUSetBackend(backend.c_str());
    if (rc != SLU_OK && rc != SLU_ERR_INVALID_ARGUMENT) Fail(backend, "SLUSetBackend gave no documented code", rc);
    std::string info = Info(backend, infoSize);
    if (infoSize > 1 && info.empty()) Fail(backend, "SLUGetBackendInfo said nothing", infoSize);
    if (rc != SLU_OK) {
        if (Modules() != before) Fail(backend, "a refused string changed the backend", rc);
        return 0;
    }
    // A chosen simulator answers for its modules and describes them.
    if (backend.compare(0, 3, "sim") == 0) {
        char list[512];
        int count = -1;
        int found = FindUSBList(list, &count);
        if (found != SLU_OK && found != SLU_ERR_NO_MODULE) Fail(backend, "FindUSBList on the simulator", found);
        std::unique_ptr<char[]> view(new char[static_cast<std::size_t>(infoSize > 0 ? infoSize : 1)]);
        int described = SLUSimDescribe(-1, -1, view.get(), infoSize);
        if (described != (infoSize < 1 ? SLU_ERR_INVALID_ARGUMENT : SLU_OK)) {
            Fail(backend, "SLUSimDescribe of every module", described);
        }
    }
    return 0;
}
