// Requests no client should send: each gets a clear refusal, and the
// station goes on serving.
#include <cmath>
#include <limits>

#include "station_fixture.h"

namespace slud::test {
namespace {

// Runs a table of bad requests through one parameterised test, each against a station started for
// that case. A HostileCase pairs a function that sends its request with the status, reason and
// library code expected back. The test opens a controller's session, turns on one element as a
// known state, sends the request, then checks both the refusal and that this element is still the
// only one on. Because the body is shared, a request that succeeds or changes an element does not
// fit the table. The class is declared ahead because HostileCase names it in its function type,
// while its own definition needs HostileCase as the parameter.
class HostileTest;

struct HostileCase {
    // Becomes the last part of the test's name through the generator at the end of the table, so
    // it must be unique there and hold only letters, digits and underscores, as GoogleTest
    // demands.
    const char* name;
    // Sends the request through the fixture with a controller's session.
    std::function<Answer(HostileTest&, const std::string&)> send;
    grpc::StatusCode status;
    Reason reason;
    int code;  // the library's code, 0 for a refusal of the station
};

// GoogleTest prints the parameter with this when a case fails; without it the struct would come
// out as raw bytes.
std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

// The senders in the table are lambdas and a free function, not members, so they can reach only
// public names. The using-declarations make these public here, whatever access the base class
// gives them.
class HostileTest : public StationTest, public ::testing::WithParamInterface<HostileCase> {
public:
    using StationTest::Call;
    using StationTest::In;
    using StationTest::Reserve;
    using StationTest::Set;
    using StationTest::stub;
};

TEST_P(HostileTest, IsRefusedClearlyAndTheStationServesOn) {
    Start();
    std::string session = Open(ROLE_CONTROLLER, "hostile");
    // Element 1 of slot 1 is the marker for the snapshot below: it would show a request that
    // switched something on as well as one that cleared the unit.
    ASSERT_EQ(Set(session, {Entry(1, 0, 1, true)}).status, grpc::StatusCode::OK);
    const HostileCase& c = GetParam();
    Answer answer = c.send(*this, session);
    EXPECT_EQ(answer.status, c.status) << answer.message;
    EXPECT_EQ(answer.reason, c.reason) << answer.message;
    EXPECT_EQ(answer.code, c.code) << answer.message;
    EXPECT_FALSE(answer.message.empty());
    EXPECT_FALSE(answer.error.detail().empty());
    // With code 0 the library took no part, so there is no library name to compare and the error's
    // name is left unchecked.
    if (c.code != 0) {
        EXPECT_EQ(answer.error.name(), SLUErrorName(c.code));
    }
    // Nothing changed, and the next call is served.
    EXPECT_EQ(OnElements(Snap(session)), std::vector<std::string>{"1/switch/1"});
    // Goes through the session opened before the bad request, so a case that cost the caller its
    // session fails here even if a new client could still get in.
    EXPECT_EQ(Set(session, {Entry(1, 0, 2, true)}).status, grpc::StatusCode::OK);
}

// Repeats one entry count times, so a case picks the batch's size and its content separately:
// count 3 with a bad slot gives three equally bad entries. The count must not be negative, as the
// cast would turn -1 into an enormous length.
Answer Batch(HostileTest& t, const std::string& session, int count, BankEntry entry) {
    std::vector<BankEntry> entries(static_cast<size_t>(count), entry);
    return t.Set(session, entries);
}

// At these ends plain arithmetic overflows: kMin - 1 and kMax + 1 are undefined for int, so a
// number must be checked before it is used to compute an index.
constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();

INSTANTIATE_TEST_SUITE_P(
    Requests, HostileTest,
    ::testing::Values(
        HostileCase{"HugeBatch",
                    [](HostileTest& t, const std::string& s) { return Batch(t, s, kMaxEntries + 1, Entry(1, 0, 3, true)); },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_TOO_LARGE, 0},
        HostileCase{"SlotAtIntMin",
                    [](HostileTest& t, const std::string& s) { return Batch(t, s, 3, Entry(kMin, 0, 1, true)); },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_LIBRARY, SLU_ERR_SLOT},
        HostileCase{"BankAtIntMax",
                    [](HostileTest& t, const std::string& s) { return Batch(t, s, 1, Entry(1, kMax, 1, true)); },
                    grpc::StatusCode::FAILED_PRECONDITION, REASON_LIBRARY, SLU_ERR_NOT_SUPPORTED},
        HostileCase{"ElementAtIntMin",
                    [](HostileTest& t, const std::string& s) { return Batch(t, s, 1, Entry(1, 0, kMin, true)); },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_LIBRARY, SLU_ERR_RANGE},
        HostileCase{"GoodEntriesThenABadOne",
                    [](HostileTest& t, const std::string& s) {
                        // The two good entries come first on purpose of order: were entries
                        // applied as they are read, the snapshot afterwards would show 1/switch/4
                        // and 2/switch/1 beside the marker. Only element 17 is out of range.
                        return t.Set(s, {Entry(1, 0, 4, true), Entry(2, 0, 1, true), Entry(2, 0, 17, true)});
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_LIBRARY, SLU_ERR_RANGE},
        HostileCase{"DacSeven",
                    [](HostileTest& t, const std::string& s) {
                        SetDacRequest r;
                        r.set_session(s);
                        r.set_dac(7);
                        r.set_volts(1.0);
                        DacResponse out;
                        return t.Call(&slu::v1::Station::Stub::SetDac, r, &out);
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_LIBRARY, SLU_ERR_DAC_CHANNEL},
        HostileCase{"DacNotANumber",
                    [](HostileTest& t, const std::string& s) {
                        SetDacRequest r;
                        r.set_session(s);
                        r.set_dac(1);
                        // Ordered comparisons with a NaN are false, so a check written as "below
                        // the minimum or above the maximum" would let it through. It needs a test
                        // of its own.
                        r.set_volts(std::nan(""));
                        DacResponse out;
                        return t.Call(&slu::v1::Station::Stub::SetDac, r, &out);
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_LIBRARY, SLU_ERR_INVALID_ARGUMENT},
        HostileCase{"UnknownSession",
                    [](HostileTest& t, const std::string&) { return t.Set("0123456789abcdef", {Entry(1, 0, 3, true)}); },
                    grpc::StatusCode::NOT_FOUND, REASON_UNKNOWN_SESSION, 0},
        HostileCase{"UnknownUnit",
                    [](HostileTest& t, const std::string&) {
                        OpenSessionRequest r;
                        // Unit and role are judged apart: the role is a valid one, so the refusal
                        // can come only from the unit number.
                        r.set_unit(kMax);
                        r.set_role(ROLE_CONTROLLER);
                        OpenSessionResponse out;
                        return t.Call(&slu::v1::Station::Stub::OpenSession, r, &out);
                    },
                    grpc::StatusCode::NOT_FOUND, REASON_UNKNOWN_UNIT, 0},
        HostileCase{"RoleOutOfRange",
                    [](HostileTest& t, const std::string&) {
                        OpenSessionRequest r;
                        // The cast gets a number past the enum's type, as a client built from
                        // other definitions could, so the station itself has to judge the value.
                        r.set_role(static_cast<Role>(99));
                        OpenSessionResponse out;
                        return t.Call(&slu::v1::Station::Stub::OpenSession, r, &out);
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_INVALID_REQUEST, 0},
        HostileCase{"LongClientName",
                    [](HostileTest& t, const std::string&) {
                        OpenSessionRequest r;
                        r.set_role(ROLE_VIEWER);
                        // Far below gRPC's usual 4 MB limit for a message, so the request reaches
                        // the station's own check. A message over that limit would be refused by
                        // gRPC, without a reason to compare.
                        r.set_client(std::string(100000, 'x'));
                        OpenSessionResponse out;
                        return t.Call(&slu::v1::Station::Stub::OpenSession, r, &out);
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_TOO_LARGE, 0},
        HostileCase{"ReserveSlotZero", [](HostileTest& t, const std::string& s) { return t.Reserve(s, {1, 0}); },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_INVALID_REQUEST, 0},
        HostileCase{"ReserveEverySlotOverAndOver",
                    [](HostileTest& t, const std::string& s) { return t.Reserve(s, std::vector<int>(100000, 5)); },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_TOO_LARGE, 0},
        HostileCase{"SimRegisterOutOfRange",
                    [](HostileTest& t, const std::string& s) {
                        SimViewRequest r;
                        r.set_session(s);
                        auto* reg = r.add_registers();
                        // Slot 1 is good, as the marker element is on it, which leaves the
                        // register number as the one fault and explains why the code is not
                        // SLU_ERR_SLOT.
                        reg->set_slot(1);
                        reg->set_reg(kMax);
                        SimViewResponse out;
                        return t.Call(&slu::v1::Station::Stub::SimView, r, &out);
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_LIBRARY, SLU_ERR_INVALID_ARGUMENT},
        HostileCase{"SimDescribeSlotOutOfRange",
                    [](HostileTest& t, const std::string& s) {
                        SimViewRequest r;
                        r.set_session(s);
                        r.set_describe_slot(kMin);
                        SimViewResponse out;
                        return t.Call(&slu::v1::Station::Stub::SimView, r, &out);
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_LIBRARY, SLU_ERR_SLOT},
        HostileCase{"BankNameUnknown",
                    [](HostileTest& t, const std::string& s) {
                        FindBankRequest r;
                        r.set_session(s);
                        r.set_slot(1);
                        // The length is not what is refused here: the name gets as far as the
                        // library, which answers with the same code as for the bank number in
                        // BankAtIntMax.
                        r.set_name(std::string(5000, 'q'));
                        FindBankResponse out;
                        return t.Call(&slu::v1::Station::Stub::FindBank, r, &out);
                    },
                    grpc::StatusCode::FAILED_PRECONDITION, REASON_LIBRARY, SLU_ERR_NOT_SUPPORTED},
        HostileCase{"NameWithoutAStationFile",
                    [](HostileTest& t, const std::string& s) {
                        SetNamedRequest r;
                        r.set_session(s);
                        r.set_name("DMM_HI");
                        r.set_state(true);
                        NamedWritesResponse out;
                        return t.Call(&slu::v1::Station::Stub::SetNamed, r, &out);
                    },
                    grpc::StatusCode::NOT_FOUND, REASON_LIBRARY, SLU_ERR_UNKNOWN_NAME},
        HostileCase{"NameOfControlCharacters",
                    [](HostileTest& t, const std::string& s) {
                        RouteRequest r;
                        r.set_session(s);
                        // The explicit length 4 keeps all the bytes: A, newline, NUL, B. Built
                        // from the literal alone, the string would end before the NUL. An octal
                        // digit in place of B would be taken into the escape and change the bytes.
                        r.set_route(std::string("A\n\0B", 4));
                        NamedWritesResponse out;
                        return t.Call(&slu::v1::Station::Stub::ConnectRoute, r, &out);
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_INVALID_REQUEST, 0},
        HostileCase{"BypassOfManyRules",
                    [](HostileTest& t, const std::string& s) {
                        BankElementsRequest r;
                        r.set_session(s);
                        *r.add_entries() = Entry(1, 0, 3, true);
                        // One good entry goes along, so only the number of rules is at fault. At
                        // about 6 bytes a rule the request is some 600 KB, still small enough for
                        // gRPC to deliver.
                        for (int i = 0; i < 100000; ++i) r.add_bypass("rule");
                        SetBankElementsResponse out;
                        return t.Call(&slu::v1::Station::Stub::SetBankElements, r, &out);
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_TOO_LARGE, 0},
        HostileCase{"RestoreOfAStateNeverSaved",
                    [](HostileTest& t, const std::string& s) {
                        StateRequest r;
                        r.set_session(s);
                        // Two hundred characters get as far as the lookup, hence the library's
                        // code for an unknown name. The 100,000 in the next case are refused by
                        // the station itself, with code 0.
                        r.set_name(std::string(200, 'z'));
                        RestoreStateResponse out;
                        return t.Call(&slu::v1::Station::Stub::RestoreState, r, &out);
                    },
                    grpc::StatusCode::NOT_FOUND, REASON_LIBRARY, SLU_ERR_UNKNOWN_NAME},
        HostileCase{"SaveUnderAHugeName",
                    [](HostileTest& t, const std::string& s) {
                        StateRequest r;
                        r.set_session(s);
                        r.set_name(std::string(100000, 'n'));
                        SaveStateResponse out;
                        return t.Call(&slu::v1::Station::Stub::SaveState, r, &out);
                    },
                    grpc::StatusCode::INVALID_ARGUMENT, REASON_INVALID_REQUEST, 0}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace slud::test
