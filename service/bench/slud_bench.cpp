// What a call costs through slud, side by side in one run: a read-back and a
// 64-relay batch in process (the library called directly), through slud on
// its Unix socket, and through TCP with TLS and a token on loopback, beside
// the floor: a gRPC server of the same shapes that does no work. And eight
// clients side by side, against eight on the floor.
//
// slud runs in this process (its Station and Server, as slud's main starts
// them) on the default simulated chassis, with its database in a temporary
// folder, so that every call records its change as slud does.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "server.h"
#include "slu/slu.h"
#include "slu/v1/slu.grpc.pb.h"
#include "station.h"
#include "store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace v1 = slu::v1;

// The pin matrix card of the default chassis whose aux and UUT-to-instrument
// banks hold 40 + 24 = 64 relays.
constexpr int kPinSlot = 13;
// Two units: slud holds the first, the in-process case drives the second.
constexpr const char kChassis[] = "sim:R1900A,1=R2401A,13=R4610A;R1900A,1=R2401A,13=R4610A";
// With 2000 samples, Percentile picks sorted index 1000 for the median, 1979 for p99 and 1997 for
// p99.9, so just two samples lie above the last. Fewer samples would turn that figure into the
// maximum.
constexpr int kSamples = 2000;
constexpr int kParallelClients = 8;
constexpr int kParallelCalls = 1000;  // per client

// Takes the values by copy because it sorts them; the caller's samples keep the order they were
// taken in. No samples give 0, which is what the figures of a failed run may show.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cast rounds to the nearest index instead of down: 0.99 * 1999 is
    // 1979.01, plus 0.5 is 1979.51, so index 1979.
    size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// A file that cannot be opened reads as an empty string, without an error of its own.
std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The floor: the same RPCs as slud's read-back and batch, answered at once.
class FloorService final : public v1::Station::Service {
public:
    // Echoes the entries, so the reply grows with the request and the floor pays for building and
    // sending a message of that size too.
    grpc::Status GetBankElements(grpc::ServerContext*, const v1::BankElementsRequest* request,
                                 v1::BankElementsResponse* response) override {
        for (const v1::BankEntry& entry : request->entries()) *response->add_entries() = entry;
        return grpc::Status::OK;
    }
    // The count is made up from the request's size, 64 entries giving 8; nothing is switched.
    grpc::Status SetBankElements(grpc::ServerContext*, const v1::BankElementsRequest* request,
                                 v1::SetBankElementsResponse* response) override {
        response->set_writes(request->entries_size() / 8);
        return grpc::Status::OK;
    }
    // A fixed session name lets the same Client class open its session here as it does with slud.
    grpc::Status OpenSession(grpc::ServerContext*, const v1::OpenSessionRequest*,
                             v1::OpenSessionResponse* response) override {
        response->set_session("floor");
        return grpc::Status::OK;
    }
};

// The test certificates, a token, slud and the floor, made once for the run.
class Fixture {
public:
    // The static local is built on the first call and destroyed at process exit. The benchmarks
    // call this before their measuring loops, so the set-up is in none of the samples.
    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }

    // Empty when the set-up succeeded. The constructor stops early on some failures and leaves the
    // reason here, so a benchmark must look at it before it uses any other member.
    std::string error;
    std::string slud_unix, slud_tcp, floor_unix, floor_tcp;
    std::string ca, token;
    std::vector<v1::BankEntry> readBack;  // one element
    std::vector<v1::BankEntry> batch;     // the 64 relays
    // The longest settle time among the batch's banks, in microseconds; BM_Through subtracts it
    // from slud's median.
    double settleUs = 0;

    // The address must suit the transport: Unix sockets are used without TLS or token, TCP with
    // both. The channel connects lazily, so an unreachable server shows only at the first call,
    // which is Client's OpenSession.
    std::shared_ptr<grpc::Channel> Channel(bool tcp, const std::string& address) const {
        if (!tcp) return grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
        grpc::SslCredentialsOptions options;
        options.pem_root_certs = ca;
        // The channel part checks the server against the run's own CA, and the call part adds the
        // token to the metadata of each RPC. gRPC sends such a token only over a secure channel.
        auto credentials = grpc::CompositeChannelCredentials(grpc::SslCredentials(options),
                                                             grpc::AccessTokenCredentials(token));
        return grpc::CreateChannel(address, credentials);
    }

private:
    Fixture() {
        // The process id keeps the folders of two runs at the same time apart.
        m_folder = std::filesystem::temp_directory_path() / ("slud_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
        // The key, certificate and token files come first, because both slud's server and the
        // floor are started from them.
        if (!MakeCredentials()) return;
        // The backend is chosen before the station starts and before a unit is opened, so that
        // module 0 and module 1 are those of kChassis.
        if (SLUSetBackend(kChassis) != SLU_OK) {
            error = "the simulated chassis cannot be chosen";
            return;
        }
        // Open answers with an empty string on success and otherwise with the text of the failure;
        // Start of the server below does the same.
        std::string stored = m_store.Open((m_folder / "slud.db").string());
        if (!stored.empty()) {
            error = "database: " + stored;
            return;
        }
        slud::StationOptions options;
        // Only module 0 goes to the station; module 1 stays free for InitSLU in BM_InProcess.
        options.units = {0};
        options.volatileHardware = true;
        m_station = std::make_unique<slud::Station>(options, &m_store);
        m_station->Start();
        slud::Config config;
        slud_unix = "unix:" + (m_folder / "slud.sock").string();
        // Port 0 lets the system pick a free port, so the real TCP address is known only after
        // Start and is taken from Addresses().
        config.listen = {slud_unix, "127.0.0.1:0"};
        config.tlsCert = (m_folder / "server.pem").string();
        config.tlsKey = (m_folder / "server.key").string();
        config.tokenFile = (m_folder / "token").string();
        m_server = std::make_unique<slud::Server>(m_station.get());
        std::string started = m_server->Start(config);
        if (!started.empty()) {
            error = "slud: " + started;
            return;
        }
        for (const std::string& address : m_server->Addresses()) {
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the prefix; what lacks it is the TCP address.
            if (address.rfind("unix:", 0) != 0) slud_tcp = address;
        }
        StartFloor();
        MakeEntries();
    }

    // Runs after a set-up that stopped early too, hence the null checks. The server is shut down
    // before the station it points to, and the folder goes last; the error code keeps a failed
    // removal from throwing out of a destructor.
    ~Fixture() {
        if (m_floor) m_floor->Shutdown();
        if (m_server) m_server->Shutdown();
        if (m_station) m_station->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    bool MakeCredentials() {
        const std::string dir = m_folder.string();
        const std::string commands =
            "cd '" + dir + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=bench-ca -keyout ca.key -out ca.pem && "
            "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr && "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext "
            "-out server.pem";
        if (std::system((commands + " >/dev/null 2>&1").c_str()) != 0) {
            error = "openssl could not make the test certificates";
            return false;
        }
        token = "bench-token-0123456789abcdef";
        // The temporary stream closes at the end of this statement, so the whole token is in the
        // file before its permissions change and the server starts. The line break is only in the
        // file, not in the token the clients send.
        std::ofstream(m_folder / "token") << token << "\n";
        std::filesystem::permissions(m_folder / "token", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
        ca = ReadText((m_folder / "ca.pem").string());
        return true;
    }

    // Listens on the same two transports as slud, with the same certificate, so that the
    // difference between the two is the work behind the call. The token arrives here as well but
    // is not looked at.
    void StartFloor() {
        grpc::ServerBuilder builder;
        floor_unix = "unix:" + (m_folder / "floor.sock").string();
        builder.AddListeningPort(floor_unix, grpc::InsecureServerCredentials());
        grpc::SslServerCredentialsOptions options;
        options.pem_key_cert_pairs.push_back(
            {ReadText((m_folder / "server.key").string()), ReadText((m_folder / "server.pem").string())});
        // BuildAndStart fills this in, so it may be read only afterwards; 0 then means that the
        // TCP port could not be bound.
        int port = 0;
        builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(options), &port);
        builder.RegisterService(&m_floorService);
        m_floor = builder.BuildAndStart();
        floor_tcp = "127.0.0.1:" + std::to_string(port);
        if (!m_floor || port == 0) error = "the floor server did not start";
    }

    // Slot 13's aux and UUT-to-instrument banks, from the library's banks.
    void MakeEntries() {
        SLUUnit* unit = nullptr;
        int address = -1;
        if (AttachSLU(&unit, 0, &address) != SLU_OK) {
            error = "the unit cannot be attached";
            return;
        }
        SLUBankInfo banks[16];
        // Only the first entry's size is set: it tells the library how far apart the entries are.
        banks[0].size = sizeof banks[0];
        int count = 0;
        GetSlotBanks(unit, kPinSlot, banks, 16, &count);
        CloseSLU(unit);
        // The index b is itself the bank number the requests carry, so unwanted banks are skipped
        // without renumbering. The second bound keeps the loop inside the array if the card has
        // more than 16 banks.
        for (int b = 0; b < count && b < 16; ++b) {
            const std::string name = banks[b].name;
            if (name != "aux" && name != "uut-instbus") continue;
            // Ten ticks make a microsecond, so 5000 ticks are 500 us. The maximum is kept, not the
            // sum, because the batch waits once for its slowest bank.
            settleUs = std::max(settleUs, banks[b].settleTicks / 10.0);
            for (int n = 1; n <= banks[b].elements; ++n) {
                v1::BankEntry entry;
                entry.set_slot(kPinSlot);
                entry.set_bank(b);
                entry.set_element(n);
                batch.push_back(entry);
            }
        }
        if (batch.size() != 64) error = "slot 13 does not hold the 64 relays the batch needs";
        // Slot 1, bank 0, element 3 is also what BM_InProcess reads, so the read-back cases can be
        // compared.
        v1::BankEntry one;
        one.set_slot(1);
        one.set_bank(0);
        one.set_element(3);
        readBack.push_back(one);
    }

    // The order of these members matters: they are destroyed from last to first, so each object
    // goes before the one it holds a plain pointer to, the server before the station, the station
    // before the store, and the floor's server before its service.
    std::filesystem::path m_folder;
    slud::Store m_store;
    std::unique_ptr<slud::Station> m_station;
    std::unique_ptr<slud::Server> m_server;
    FloorService m_floorService;
    std::unique_ptr<grpc::Server> m_floor;
};

// A client with a controller's session of unit 0.
struct Client {
    std::unique_ptr<v1::Station::Stub> stub;
    std::string session;
    std::string error;

    // Opening the session also sets up the connection. A constructor cannot return the failure, so
    // it is left in error with an empty session, and the caller must check it before making calls.
    Client(const Fixture& f, bool tcp, const std::string& address) : stub(v1::Station::NewStub(f.Channel(tcp, address))) {
        grpc::ClientContext context;
        v1::OpenSessionRequest request;
        request.set_unit(0);
        request.set_role(v1::ROLE_CONTROLLER);
        request.set_client("bench");
        v1::OpenSessionResponse response;
        grpc::Status status = stub->OpenSession(&context, request, &response);
        if (!status.ok()) error = "OpenSession: " + status.error_message();
        session = response.session();
    }

    // The request is built inside the call, so its cost is in the timing of slud and the floor
    // alike. Only the status counts; the states read are not compared with anything.
    bool ReadBack(const std::vector<v1::BankEntry>& entries) {
        grpc::ClientContext context;
        v1::BankElementsRequest request;
        request.set_session(session);
        for (const v1::BankEntry& e : entries) *request.add_entries() = e;
        v1::BankElementsResponse response;
        return stub->GetBankElements(&context, request, &response).ok();
    }

    // The state is set on the request's copies, so one shared list of entries serves both on and
    // off.
    bool Set(const std::vector<v1::BankEntry>& entries, bool on) {
        grpc::ClientContext context;
        v1::BankElementsRequest request;
        request.set_session(session);
        for (const v1::BankEntry& e : entries) {
            v1::BankEntry* entry = request.add_entries();
            *entry = e;
            entry->set_state(on);
        }
        v1::SetBankElementsResponse response;
        return stub->SetBankElements(&context, request, &response).ok();
    }
};

// Times kSamples calls of call(i); false when one failed.
template <typename Call>
bool Time(std::vector<double>* us, Call call) {
    // Results are ignored here, since a lasting failure shows in the timed loop. The even number
    // matters to the batches: the last warm call has i = 19 and the first timed one i = 0, so that
    // one switches the relays over too.
    for (int i = 0; i < 20; ++i) call(i);  // the channel and the caches warm
    us->clear();
    for (int i = 0; i < kSamples; ++i) {
        auto start = Clock::now();
        if (!call(i)) return false;
        // The end time is read before the vector stores the value, so growing the vector falls
        // outside the samples.
        us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return true;
}

// The prefix keeps two sets of figures apart in one state. The goal texts in the labels refer to
// these counter names, so they must change together.
void Figures(benchmark::State& state, const std::string& prefix, const std::vector<double>& us) {
    state.counters[prefix + "median_us"] = Percentile(us, 0.5);
    state.counters[prefix + "p99_us"] = Percentile(us, 0.99);
    state.counters[prefix + "p999_us"] = Percentile(us, 0.999);
}

// The library called directly, on a unit of this process.
void BM_InProcess(benchmark::State& state) {
    const bool batch = state.range(0) == 1;
    // The label has three fields parted by bars: the title, the case and its goals, which are
    // empty here.
    state.SetLabel(std::string("slud: a call through the station against its floor|") +
                   (batch ? "64-relay batch" : "read-back") + ", in process|");
    // This must come before InitSLU, because the fixture's constructor chooses the simulated
    // chassis.
    Fixture& f = Fixture::Get();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    SLUUnit* unit = nullptr;
    int address = -1;
    if (InitSLU(&unit, 1, &address) != SLU_OK) {
        // The station holds module 0; a second module serves this case.
        state.SkipWithError("no unit to call in process");
        return;
    }
    std::vector<SLUBankEntry> entries;
    if (batch) {
        for (const v1::BankEntry& e : f.batch) entries.push_back({e.slot(), e.bank(), e.element(), 0});
    } else {
        entries.push_back({1, 0, 3, 0});
    }
    std::vector<double> us;
    bool ok = true;
    for (auto _ : state) {
        ok = Time(&us, [&](int i) {
            int writes = 0;
            if (!batch) return GetBankElements(unit, entries.data(), 1) == SLU_OK;
            // The state alternates with i, so that each batch has relays to switch instead of
            // finding them as wanted.
            for (SLUBankEntry& e : entries) e.state = i % 2;
            return SetBankElements(unit, entries.data(), static_cast<int>(entries.size()), &writes) == SLU_OK;
        });
    }
    CloseSLU(unit);
    if (!ok) state.SkipWithError("a call failed");
    Figures(state, "", us);
}

// Through slud and through the floor on one transport, side by side.
void BM_Through(benchmark::State& state) {
    const bool batch = state.range(0) == 1;
    const bool tcp = state.range(1) == 1;
    Fixture& f = Fixture::Get();
    const std::string what = batch ? "64-relay batch" : "read-back";
    const std::string where = tcp ? "TCP with TLS and a token, loopback" : "Unix socket";
    // Only the Unix read-back is held to ratios. A batch is judged by what remains after the round
    // trip and the settle time, and the TCP read-back has no goal.
    std::string goals;
    if (!tcp && !batch) goals = "median_ratio <= 1.25; p99_ratio <= 1.5";
    if (batch) goals = "beyond_one_trip_and_settle_us <= floor_median_us";
    state.SetLabel("slud: a call through the station against its floor|" + what + ", " + where + "|" + goals);
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    Client slud(f, tcp, tcp ? f.slud_tcp : f.slud_unix);
    Client floor(f, tcp, tcp ? f.floor_tcp : f.floor_unix);
    if (!slud.error.empty() || !floor.error.empty()) {
        state.SkipWithError((slud.error + floor.error).c_str());
        return;
    }
    std::vector<double> sludUs, floorUs;
    bool ok = true;
    for (auto _ : state) {
        auto run = [&](Client& c, std::vector<double>* us) {
            return Time(us, [&](int i) { return batch ? c.Set(f.batch, i % 2 == 0) : c.ReadBack(f.readBack); });
        };
        // The floor runs first; if it fails, slud is not measured and its samples stay empty.
        ok = run(floor, &floorUs) && run(slud, &sludUs);
    }
    if (!ok) state.SkipWithError("a call failed");
    Figures(state, "", sludUs);
    Figures(state, "floor_", floorUs);
    // This divides the two medians rather than pairing calls: 120 us against 100 us gives 1.2,
    // within the goal of 1.25.
    state.counters["median_ratio"] = Percentile(sludUs, 0.5) / Percentile(floorUs, 0.5);
    state.counters["p99_ratio"] = Percentile(sludUs, 0.99) / Percentile(floorUs, 0.99);
    if (batch) {
        // One round trip is the floor's; the batch's one settle wait is the
        // card's. What is left is the library's writes and slud's record.
        state.counters["settle_us"] = f.settleUs;
        // With medians of 680 us for slud and 100 us for the floor and a settle time of 500 us, 80
        // us are left, which meets the goal of at most 100.
        state.counters["beyond_one_trip_and_settle_us"] =
            Percentile(sludUs, 0.5) - Percentile(floorUs, 0.5) - f.settleUs;
    }
}

// Eight clients at once, each with its own channel and session, read-backs
// as fast as they go; calls per second against eight on the floor.
void BM_Parallel(benchmark::State& state) {
    Fixture& f = Fixture::Get();
    state.SetLabel("slud: a call through the station against its floor|" + std::to_string(kParallelClients) +
                   " clients side by side, read-backs, Unix socket|errors == 0; rate_ratio >= 0.8");
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    auto rate = [&](const std::string& address, int* errors) {
        std::vector<std::unique_ptr<Client>> clients;
        // The sessions are opened before the clock starts, so the rate covers the threads and
        // their calls but no connection set-up.
        for (int i = 0; i < kParallelClients; ++i) clients.push_back(std::make_unique<Client>(f, false, address));
        std::atomic<int> failed{0};
        auto start = Clock::now();
        std::vector<std::thread> threads;
        for (auto& c : clients) {
            threads.emplace_back([&, client = c.get()] {
                // A client without a session counts all of its calls as failed but takes no time
                // over them, so the rate means something only when errors is 0.
                if (!client->error.empty()) {
                    failed += kParallelCalls;
                    return;
                }
                for (int i = 0; i < kParallelCalls; ++i) failed += client->ReadBack(f.readBack) ? 0 : 1;
            });
        }
        // All threads must end before the time is taken and failed is read; they also use clients,
        // which lives until the lambda returns.
        for (auto& t : threads) t.join();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        *errors += failed.load();
        // 8 clients of 1000 calls are 8000 calls; done in 0.4 seconds they give 20000 per second.
        return kParallelClients * kParallelCalls / seconds;
    };
    int errors = 0;
    double slud = 0, floor = 0;
    for (auto _ : state) {
        floor = rate(f.floor_unix, &errors);
        slud = rate(f.slud_unix, &errors);
    }
    state.counters["calls_per_s"] = slud;
    state.counters["floor_calls_per_s"] = floor;
    // Here higher is better: 16000 calls per second against 20000 on the floor is 0.8, just enough
    // for the goal.
    state.counters["rate_ratio"] = slud / floor;
    state.counters["errors"] = errors;
}

BENCHMARK(BM_InProcess)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMicrosecond);
// The pairs are batch and tcp. One iteration is enough because Time takes its own samples; the
// time the library prints therefore covers thousands of calls, and the counters hold the cost of
// one.
BENCHMARK(BM_Through)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Iterations(1)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Parallel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
