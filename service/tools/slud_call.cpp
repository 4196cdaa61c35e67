// slud-call: a small client of slud for scripts, the demo and the tests.
//   slud-call [--connect ADDRESS] [--client NAME] units
//   slud-call ... set UNIT SLOT BANK ELEMENT on|off     (BANK: a name or an index)
//   slud-call ... get UNIT SLOT BANK ELEMENT
//   slud-call ... snapshot UNIT                          (the elements that are on)
//   slud-call ... toggle UNIT                            (reserves the unit, then sets every
//                                                         element on and off, batch after batch)
//   slud-call ... named UNIT NAME on|off [--bypass RULE]  (a name of the station file)
//   slud-call ... route UNIT ROUTE connect|disconnect
//   slud-call ... state UNIT save|restore|delete NAME
//   slud-call ... states UNIT
//   slud-call ... counts UNIT [--all]                    (the elements that have cycled)
// ADDRESS: unix:PATH (default $SLUD_ADDRESS, else slud's default socket).
#include <CLI/CLI.hpp>
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config.h"
#include "grpc_service.h"
#include "slu/v1/slu.grpc.pb.h"

namespace {

using slu::v1::Station;

// Prefers the slud error carried in the status, with its name, code and detail. If there is none,
// or its code is 0, it prints gRPC's own message, as when no server answers. It returns 1 so that
// a caller can return it or keep it as the exit code, and writes to stderr so that scripts reading
// stdout see results only.
int Fail(const char* what, const grpc::Status& status) {
    slu::v1::Error error;
    if (slud::ErrorOfStatus(status, &error) && error.code() != 0)
        std::fprintf(stderr, "slud-call: %s: %s (%d): %s\n", what, error.name().c_str(), error.code(),
                     error.detail().c_str());
    else
        std::fprintf(stderr, "slud-call: %s: %s\n", what, status.error_message().c_str());
    return 1;
}

// The connection and the one session a run uses. Open fills session, and later requests copy it
// in, so Open must succeed before Bank, Close or any other call that names a session.
struct Client {
    std::unique_ptr<Station::Stub> stub;
    std::string name;
    std::string session;

    // The session is copied from the response without looking at the status, so it means something
    // only when the returned status is OK.
    grpc::Status Open(int unit, slu::v1::Role role) {
        grpc::ClientContext context;
        slu::v1::OpenSessionRequest request;
        request.set_unit(unit);
        request.set_role(role);
        request.set_client(name);
        slu::v1::OpenSessionResponse response;
        grpc::Status status = stub->OpenSession(&context, request, &response);
        session = response.session();
        return status;
    }
    // The result of the call is dropped: by now the command has succeeded or failed, and the exit
    // code does not depend on closing.
    void Close() {
        grpc::ClientContext context;
        slu::v1::SessionRequest request;
        request.set_session(session);
        slu::v1::CloseSessionResponse response;
        stub->CloseSession(&context, request, &response);
    }
    // The bank's index: the number itself, else FindBank of the name.
    grpc::Status Bank(int slot, const std::string& bank, int* index) {
        // Text made of digits alone is taken as an index without asking the server, so "12" gives
        // 12, while "K1", "-1" and an empty string go to FindBank. A bank whose name is all digits
        // can therefore be reached only by its index.
        if (!bank.empty() && bank.find_first_not_of("0123456789") == std::string::npos) {
            *index = std::atoi(bank.c_str());
            return grpc::Status::OK;
        }
        grpc::ClientContext context;
        slu::v1::FindBankRequest request;
        request.set_session(session);
        request.set_slot(slot);
        request.set_name(bank);
        slu::v1::FindBankResponse response;
        grpc::Status status = stub->FindBank(&context, request, &response);
        *index = response.bank();
        // The index is written even when the call failed, so the caller must check the status
        // before using it.
        return status;
    }
};

}  // namespace

// Parses the command line, then runs exactly one subcommand. units is answered straight away; the
// others first open a session on the unit. The exit code is 0 on success and 1 when a call fails;
// a command line that does not parse ends with CLI11's own code.
int main(int argc, char** argv) {
    CLI::App app{"slud-call: a small client of slud", "slud-call"};
    const char* fromEnvironment = std::getenv("SLUD_ADDRESS");
    // The default is settled before --connect is bound to this variable, so the option wins over
    // the environment, and the environment over the default socket.
    std::string address = fromEnvironment != nullptr ? fromEnvironment : slud::DefaultSocket();
    std::string name = "slud-call";
    app.add_option("--connect", address, "slud's address, unix:PATH");
    app.add_option("--client", name, "the client name sessions are opened with");
    // Exactly one subcommand must be given, so at most one branch below applies.
    app.require_subcommand(1);
    auto* units = app.add_subcommand("units", "List the units and their reservations");
    // Shared by the subcommands as targets of their arguments. Only one subcommand is parsed, so
    // they cannot overwrite each other; those the command does not take keep their initial value.
    int unit = 0, slot = 0, element = 0;
    std::string bank, state;
    auto* set = app.add_subcommand("set", "Set one element of a bank");
    auto* get = app.add_subcommand("get", "Read one element of a bank as last set");
    // Positional arguments are filled in the order they are added, so this order is the order on
    // the command line. set gets its state after the loop, as the fifth.
    for (auto* command : {set, get}) {
        command->add_option("unit", unit)->required();
        command->add_option("slot", slot)->required();
        command->add_option("bank", bank)->required();
        command->add_option("element", element)->required();
    }
    // Other words are refused while parsing, so the code below can compare with "on" and take the
    // rest as off.
    set->add_option("state", state)->required()->check(CLI::IsMember({"on", "off"}));
    auto* snapshot = app.add_subcommand("snapshot", "Print the elements that are on, and the outputs");
    snapshot->add_option("unit", unit)->required();
    auto* toggle = app.add_subcommand("toggle", "Reserve a unit and set every element on, then off, until killed");
    toggle->add_option("unit", unit)->required();
    // word holds the name for named, the route for route and the state's name for state; action is
    // shared by route and state, each with its own list of allowed words.
    std::string word, action;
    std::vector<std::string> bypass;
    bool all = false;
    auto* named = app.add_subcommand("named", "Set every element of a name of the station file");
    named->add_option("unit", unit)->required();
    named->add_option("name", word)->required();
    named->add_option("state", state)->required()->check(CLI::IsMember({"on", "off"}));
    // The vector collects every use: --bypass A --bypass B sends both rules, and without the
    // option the list sent is empty.
    named->add_option("--bypass", bypass, "A rule to lift for this call, repeatable");
    auto* route = app.add_subcommand("route", "Connect or disconnect a route of the station file");
    route->add_option("unit", unit)->required();
    route->add_option("route", word)->required();
    route->add_option("action", action)->required()->check(CLI::IsMember({"connect", "disconnect"}));
    auto* stateCommand = app.add_subcommand("state", "Save, restore or delete a named state");
    stateCommand->add_option("unit", unit)->required();
    // The branch for state compares with save and restore and treats what is left as delete, which
    // holds only because of this check. A new action needs a branch of its own there.
    stateCommand->add_option("action", action)->required()->check(CLI::IsMember({"save", "restore", "delete"}));
    stateCommand->add_option("name", word)->required();
    auto* states = app.add_subcommand("states", "List the states a unit can be put in");
    states->add_option("unit", unit)->required();
    auto* counts = app.add_subcommand("counts", "Print each element's cycles, with its card's rated life");
    counts->add_option("unit", unit)->required();
    counts->add_flag("--all", all, "Every element, also those that have not cycled");
    // On bad arguments, and for --help, this macro prints and returns from main, so nothing below
    // runs and no server is contacted.
    CLI11_PARSE(app, argc, argv);

    Client client;
    client.name = name;
    // Creating a channel does not connect yet, so a wrong address shows up as a failure of the
    // first call, ListUnits or OpenSession. The channel uses neither TLS nor a token.
    client.stub = Station::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));

    // A subcommand converts to true when it was the one given. Listing concerns no single unit, so
    // it needs no session.
    if (*units) {
        grpc::ClientContext context;
        slu::v1::ListUnitsResponse response;
        grpc::Status status = client.stub->ListUnits(&context, slu::v1::ListUnitsRequest(), &response);
        if (!status.ok()) return Fail("ListUnits", status);
        for (const auto& u : response.units()) {
            std::printf("unit %d: %s %s%s%s\n", u.unit(), slu::v1::UnitState_Name(u.state()).c_str(),
                        u.model().c_str(), u.reason().empty() ? "" : ": ", u.reason().c_str());
            for (const auto& r : u.reservations())
                std::printf("  reserved by %s (session %llu)\n", r.holder().client().c_str(),
                            static_cast<unsigned long long>(r.holder().session()));
        }
        return 0;
    }
    // Commands that write, and also saving or deleting a state, open the session as controller;
    // those that only read open it as viewer. A new subcommand that changes something must be
    // added here.
    bool changes = *set || *toggle || *named || *route || *stateCommand;
    grpc::Status status = client.Open(unit, changes ? slu::v1::ROLE_CONTROLLER : slu::v1::ROLE_VIEWER);
    if (!status.ok()) return Fail("OpenSession", status);
    // A branch that stores its failure here instead of returning still reaches Close at the end.
    int result = 0;
    if (*set || *get) {
        int index = 0;
        // Comes after Open because looking up a name needs the session.
        status = client.Bank(slot, bank, &index);
        if (!status.ok()) {
            // This path returns early, so it has to close the session itself.
            client.Close();
            return Fail("FindBank", status);
        }
        // The same request type serves set and get, always with a single entry.
        slu::v1::BankElementsRequest request;
        request.set_session(client.session);
        auto* entry = request.add_entries();
        entry->set_slot(slot);
        entry->set_bank(index);
        entry->set_element(element);
        // For get the word is empty, so the entry carries false.
        entry->set_state(state == "on");
        grpc::ClientContext context;
        if (*set) {
            slu::v1::SetBankElementsResponse response;
            status = client.stub->SetBankElements(&context, request, &response);
            if (!status.ok()) result = Fail("SetBankElements", status);
            else std::printf("slot %d %s %d %s (%d writes)\n", slot, bank.c_str(), element, state.c_str(),
                             response.writes());
        } else {
            slu::v1::BankElementsResponse response;
            status = client.stub->GetBankElements(&context, request, &response);
            // One entry was asked for, so the answer is entry 0, read only once the status is
            // known to be OK.
            if (!status.ok()) result = Fail("GetBankElements", status);
            else std::printf("slot %d %s %d %s\n", slot, bank.c_str(), element,
                             response.entries(0).state() ? "on" : "off");
        }
    } else if (*snapshot) {
        grpc::ClientContext context;
        slu::v1::SessionRequest request;
        request.set_session(client.session);
        slu::v1::SnapshotResponse response;
        status = client.stub->Snapshot(&context, request, &response);
        if (!status.ok()) {
            result = Fail("Snapshot", status);
        } else {
            std::printf("digital output 0x%02x, open-drain output 0x%02x\n", response.digital_output(),
                        response.open_drain_output());
            // The states are indexed from 0 but elements are numbered from 1, hence the e + 1:
            // states(0) is printed as element 1.
            for (const auto& b : response.banks())
                for (int e = 0; e < b.states_size(); ++e)
                    if (b.states(e)) std::printf("slot %d %s %d on\n", b.slot(), b.name().c_str(), e + 1);
        }
    } else if (*named || *route) {
        grpc::ClientContext context;
        // Setting a name and switching a route answer with the same message, so both share the
        // printing below.
        slu::v1::NamedWritesResponse response;
        if (*named) {
            slu::v1::SetNamedRequest request;
            request.set_session(client.session);
            request.set_name(word);
            request.set_state(state == "on");
            for (const auto& rule : bypass) request.add_bypass(rule);
            status = client.stub->SetNamed(&context, request, &response);
        } else {
            slu::v1::RouteRequest request;
            request.set_session(client.session);
            request.set_route(word);
            // The parser let through only connect and disconnect, so anything but connect means
            // disconnect here.
            status = action == "connect" ? client.stub->ConnectRoute(&context, request, &response)
                                         : client.stub->DisconnectRoute(&context, request, &response);
        }
        if (!status.ok()) result = Fail(*named ? "SetNamed" : "ConnectRoute", status);
        else std::printf("%s %s (%d writes)\n", word.c_str(), *named ? state.c_str() : action.c_str(),
                         response.writes());
    } else if (*stateCommand) {
        grpc::ClientContext context;
        // All three actions send this request and differ only in the call and the response. Each
        // prints its own success line, while a failure is reported once, after the branches.
        slu::v1::StateRequest request;
        request.set_session(client.session);
        request.set_name(word);
        if (action == "save") {
            slu::v1::SaveStateResponse response;
            status = client.stub->SaveState(&context, request, &response);
            if (status.ok()) std::printf("%s saved: %d elements\n", word.c_str(), response.elements());
        } else if (action == "restore") {
            slu::v1::RestoreStateResponse response;
            status = client.stub->RestoreState(&context, request, &response);
            if (status.ok())
                std::printf("%s (%s) restored (%d writes)\n", word.c_str(), response.source().c_str(),
                            response.writes());
        } else {
            slu::v1::DeleteStateResponse response;
            status = client.stub->DeleteState(&context, request, &response);
            if (status.ok()) std::printf("%s deleted\n", word.c_str());
        }
        if (!status.ok()) result = Fail("state", status);
    } else if (*states) {
        grpc::ClientContext context;
        slu::v1::SessionRequest request;
        request.set_session(client.session);
        slu::v1::ListStatesResponse response;
        status = client.stub->ListStates(&context, request, &response);
        if (!status.ok()) result = Fail("ListStates", status);
        // The saved part appears only when it is not empty: "name (source)" without it, "name
        // (source, saved ...)" with it.
        for (const auto& s : response.states())
            std::printf("%s (%s%s%s)\n", s.name().c_str(), s.source().c_str(), s.saved().empty() ? "" : ", saved ",
                        s.saved().c_str());
    } else if (*counts) {
        grpc::ClientContext context;
        slu::v1::SessionRequest request;
        request.set_session(client.session);
        slu::v1::GetCountsResponse response;
        status = client.stub->GetCounts(&context, request, &response);
        if (!status.ok()) result = Fail("GetCounts", status);
        for (const auto& e : response.elements()) {
            // Elements that have never cycled are left out unless --all was given.
            if (!all && e.cycles() == 0) continue;
            std::printf("slot %d %s %d: %lld cycles", e.slot(), e.bank_name().c_str(), e.element(),
                        static_cast<long long>(e.cycles()));
            // used is a fraction, shown as a percentage: with a rated life of 1000000 and used at
            // 0.25 the line ends in " of 1000000 (25% used)". A rated life of 0 prints the cycles
            // alone.
            if (e.rated_life() > 0) std::printf(" of %.0f (%.3g%% used)", e.rated_life(), 100.0 * e.used());
            std::printf("\n");
        }
    } else if (*toggle) {
        // A gRPC ClientContext serves one call only, so Reserve, DescribeUnit and each batch have
        // their own.
        grpc::ClientContext context;
        slu::v1::ReserveRequest reserve;
        reserve.set_session(client.session);
        slu::v1::ReserveResponse reserved;
        // The unit is reserved before anything is written, and if that is refused no element is
        // touched.
        status = client.stub->Reserve(&context, reserve, &reserved);
        if (!status.ok()) return Fail("Reserve", status);
        slu::v1::SessionRequest describe;
        describe.set_session(client.session);
        slu::v1::DescribeUnitResponse cards;
        grpc::ClientContext describeContext;
        status = client.stub->DescribeUnit(&describeContext, describe, &cards);
        if (!status.ok()) return Fail("DescribeUnit", status);
        // Built once with every element of every bank and then sent again for each batch, with
        // only the states changed.
        slu::v1::BankElementsRequest request;
        request.set_session(client.session);
        for (const auto& s : cards.slots())
            for (const auto& b : s.banks())
                for (int e = 1; e <= b.elements(); ++e) {
                    // Elements are numbered from 1 up to and including the bank's count, the same
                    // numbering set and get take.
                    auto* entry = request.add_entries();
                    entry->set_slot(s.slot());
                    entry->set_bank(b.index());
                    entry->set_element(e);
                }
        std::printf("reserved, %d elements\n", request.entries_size());
        // stdout is buffered when it goes to a pipe or a file, so without the flush a script
        // waiting for this line might not see it while the loop runs.
        std::fflush(stdout);
        // Odd batches switch everything on and even ones off: batch 1 on, batch 2 off. There is no
        // way out but a failed call or the end of the process.
        for (long batch = 1;; ++batch) {
            for (auto& entry : *request.mutable_entries()) entry.set_state(batch % 2 == 1);
            grpc::ClientContext batchContext;
            slu::v1::SetBankElementsResponse response;
            status = client.stub->SetBankElements(&batchContext, request, &response);
            if (!status.ok()) return Fail("SetBankElements", status);
            // Printed only after the server answered OK, so the last number shown is a batch that
            // was carried out, and its parity tells the state it set: after "batch 4" the elements
            // were switched off.
            std::printf("batch %ld\n", batch);
            std::fflush(stdout);
        }
    }
    // The session branches other than toggle end here, whether their call succeeded or left a
    // failure in result.
    client.Close();
    return result;
}
