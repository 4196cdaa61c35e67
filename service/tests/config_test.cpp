// The configuration file, and the Unix socket as slud serves it.
#include <grpcpp/generic/generic_stub.h>
#include <sys/stat.h>

#include <fstream>

#include "station_fixture.h"

namespace slud::test {
namespace {

// The temporary stream is closed at the end of its statement, so the text is on file before
// LoadConfig reads it. The file name matters: the syntax error case below expects it in the
// message.
std::string Load(const TempDir& dir, const std::string& text, Config* config) {
    std::string path = dir.Path() + "/slud.toml";
    std::ofstream(path) << text;
    return LoadConfig(path, config);
}

TEST(ConfigTest, FileSetsEverySetting) {
    TempDir dir;
    Config config;
    // In TOML the keys after [tls] belong to that table, so the top-level settings have to stand
    // before it.
    ASSERT_EQ(Load(dir,
                   "backend = \"sim:R1950\"\nunits = [0, 2]\nlisten = [\"unix:/run/x.sock\", \"7421\"]\n"
                   "socket_group = \"slu\"\ndatabase = \"/var/lib/slud/x.db\"\ndatabase_sync = \"full\"\nlease_ms = 2500\n"
                   "stop_state = \"safe\"\nstation = \"/etc/slu/station.toml\"\nstation_name = \"bench-3\"\n[tls]\ncert = \"c.pem\"\nkey = \"k.pem\"\nca = \"ca.pem\"\n"
                   "token_file = \"t\"\n",
                   &config),
              "");
    EXPECT_EQ(config.backend, "sim:R1950");
    EXPECT_EQ(config.units, (std::vector<int>{0, 2}));
    EXPECT_EQ(config.listen, (std::vector<std::string>{"unix:/run/x.sock", "7421"}));
    EXPECT_EQ(config.socketGroup, "slu");
    EXPECT_EQ(config.database, "/var/lib/slud/x.db");
    EXPECT_TRUE(config.databaseFull);
    EXPECT_EQ(config.leaseMs, 2500);
    EXPECT_EQ(config.stop, StopState::kSafe);
    EXPECT_EQ(config.tlsCert, "c.pem");
    EXPECT_EQ(config.tlsKey, "k.pem");
    EXPECT_EQ(config.tlsCa, "ca.pem");
    EXPECT_EQ(config.tokenFile, "t");
    EXPECT_EQ(config.station, "/etc/slu/station.toml");
    EXPECT_EQ(config.stationName, "bench-3");
}

TEST(ConfigTest, WrongFilesAreRefusedSayingWhere) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"lease = 3\n", "unknown setting \"lease\""},
        {"stop_state = \"off\"\n", "stop_state must be"},
        {"lease_ms = 0\n", "lease_ms must be"},
        {"database_sync = \"off\"\n", "database_sync must be \"normal\" or \"full\""},
        {"units = [\"zero\"]\n", "units must be"},
        {"units = [-1]\n", "units must be"},
        {"[tls]\npassword = \"x\"\n", "unknown setting \"tls.password\""},
        {"listen = \"unix:/x\"\n", "listen must be"},
        {"backend = \n", "slud.toml:1:"},
        {"station = 3\n", "station must be a path"},
        {"station_name = \"\"\n", "station_name must be"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // A fresh Config for each case keeps what one load has set out of the next.
        Config config;
        std::string error = Load(dir, c.text, &config);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " gave: " << error;
    }
}

TEST_F(StationTest, SocketIsForItsOwnerAndGroupOnly) {
    Start();
    struct stat st;
    ASSERT_EQ(stat((dir.Path() + "/slud.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits, checked just above. What remains must be exactly 0660:
    // read and write for owner and group, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// Server reflection lists the station's service, so that generic clients
// (grpcurl, grpc_cli) need no copy of the proto. The reflection protocol's
// messages are written by hand: ServerReflectionRequest.list_services (field
// 7) out, the service names in the answer.
TEST_F(StationTest, ReflectionListsTheStationService) {
    Start();
    auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
    grpc::GenericStub generic(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    grpc::CompletionQueue queue;
    auto call = generic.PrepareCall(&context, "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", &queue);
    // Blocks for the next event and is true only if the operation succeeded and its tag is the
    // expected one. The test starts one operation at a time and waits for it, so the tags 1 to 5
    // must come back in that order.
    auto step = [&queue](intptr_t tag) {
        void* got = nullptr;
        bool ok = false;
        return queue.Next(&got, &ok) && ok && reinterpret_cast<intptr_t>(got) == tag;
    };
    call->StartCall(reinterpret_cast<void*>(1));
    ASSERT_TRUE(step(1));
    // 0x3a is field 7 with wire type 2 (7 * 8 + 2 = 58), and 0x00 is the length of its string. The
    // explicit count of 2 is needed because a string built from the literal alone would stop at
    // the zero byte.
    grpc::Slice request(std::string("\x3a\x00", 2));
    grpc::ByteBuffer out(&request, 1);
    call->Write(out, reinterpret_cast<void*>(2));
    ASSERT_TRUE(step(2));
    // Tells the server that no further request follows, so that it can end the stream and Finish
    // gets a status.
    call->WritesDone(reinterpret_cast<void*>(3));
    ASSERT_TRUE(step(3));
    grpc::ByteBuffer in;
    call->Read(&in, reinterpret_cast<void*>(4));
    ASSERT_TRUE(step(4));
    std::vector<grpc::Slice> slices;
    ASSERT_TRUE(in.Dump(&slices).ok());
    std::string answer;
    // The answer may arrive in several slices. They are joined first, since a search slice by
    // slice would miss a name split between two.
    for (const auto& slice : slices) answer.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    EXPECT_NE(answer.find("slu.v1.Station"), std::string::npos);
    grpc::Status status;
    call->Finish(&status, reinterpret_cast<void*>(5));
    ASSERT_TRUE(step(5));
    EXPECT_TRUE(status.ok()) << status.error_message();
    // gRPC requires a completion queue to be shut down and drained before it is destroyed.
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
}

TEST(DefaultsTest, SocketAndDatabaseFollowTheEnvironment) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once because setenv may invalidate the pointer from getenv. Afterwards runtime
    // only tells whether the variable was set, so an unset one stays unset at the end.
    std::string saved = runtime != nullptr ? runtime : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(DefaultSocket(), "unix:/run/user/1000/slud.sock");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(DefaultSocket(), "unix:/run/slud/slud.sock");
    if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    setenv("STATE_DIRECTORY", "/var/lib/slud", 1);
    EXPECT_EQ(DefaultDatabase(), "/var/lib/slud/slud.db");
    unsetenv("STATE_DIRECTORY");
}

}  // namespace
}  // namespace slud::test
