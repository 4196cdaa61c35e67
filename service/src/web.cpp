/*
 * Serves the station's web page, its state as JSON and its change stream over HTTP or HTTPS. Start
 * parses the address, picks the kind of server, has Routes install the handlers and binds the port
 * before a thread begins to listen, so a port that cannot be had is reported to the caller. Each
 * request passes the token check before its route: /api/state reads through a short viewer
 * session, while /events stays open on the change feed. The handlers keep the bare station
 * pointer, so the station must outlive the server.
 */
#include <algorithm>
#include "web.h"

#include <google/protobuf/util/json_util.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace slud {
namespace {

std::string Json(const google::protobuf::Message& message) {
    google::protobuf::util::JsonPrintOptions options;
    // Without this a field at 0 or false would be left out of the JSON, and the page could not
    // tell it from a missing one.
    options.always_print_primitive_fields = true;
    std::string text;
    // The literal null keeps the JSON that callers assemble around it valid.
    if (!google::protobuf::util::MessageToJsonString(message, &text, options).ok()) return "null";
    return text;
}

// Only the first line counts. Spaces and carriage returns at its end are cut, so a file with CRLF
// line ends gives the same token; a line with nothing left is refused.
bool ReadToken(const std::string& path, std::string* token) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, *token);
    while (!token->empty() && (token->back() == '\r' || token->back() == ' ')) token->pop_back();
    return !token->empty();
}

// Whether a request carries the token: "Authorization: Bearer TOKEN", or
// the cookie the page's first request with ?token= leaves.
bool Authorized(const httplib::Request& request, const std::string& token) {
    // Start leaves the token empty on loopback, so requests pass there without one.
    if (token.empty()) return true;
    if (request.get_header_value("Authorization") == "Bearer " + token) return true;
    if (request.has_param("token") && request.get_param_value("token") == token) return true;
    return request.get_header_value("Cookie").find("slud_token=" + token) != std::string::npos;
}

}  // namespace

bool IsLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

WebServer::WebServer(Station* station) : m_station(station) {}

// Destroying a std::thread that is still joinable terminates the process, so the listener is
// joined first.
WebServer::~WebServer() { Stop(); }

void WebServer::Routes(const std::string& token) {
    httplib::Server& server = *m_server;
    Station* station = m_station;
    // The token is captured by value because the argument is a local variable of Start. Unhandled
    // passes the request on to its route; Handled ends it here with the 401.
    server.set_pre_routing_handler([token](const httplib::Request& request, httplib::Response& response) {
        if (Authorized(request, token)) {
            // A browser's EventSource cannot add an Authorization header, so the cookie carries
            // the token to /events.
            if (!token.empty() && request.has_param("token"))
                response.set_header("Set-Cookie", "slud_token=" + token + "; Secure; HttpOnly; SameSite=Strict");
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 401;
        response.set_content("a credential is needed: Authorization: Bearer TOKEN, or ?token=TOKEN\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    for (const WebAsset& asset : WebAssets()) {
        // The handler refers to the asset without copying it, so the vector behind WebAssets()
        // must stay unchanged while the server runs.
        auto serve = [&asset](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content(asset.body, asset.type);
        };
        server.Get(asset.path, serve);
        if (std::string(asset.path) == "/index.html") server.Get("/", serve);
    }
    // Everything the page shows of a unit, read through a viewer's session
    // of the station's own, closed again.
    server.Get("/api/state", [station](const httplib::Request& request, httplib::Response& response) {
        int unit = request.has_param("unit") ? std::atoi(request.get_param_value("unit").c_str()) : 0;
        CallContext context;
        context.peer = "web " + request.remote_addr;
        slu::v1::OpenSessionRequest open;
        open.set_unit(unit);
        open.set_role(slu::v1::ROLE_VIEWER);
        open.set_client("web page");
        slu::v1::OpenSessionResponse opened;
        Outcome outcome = station->OpenSession(context, open, &opened);
        slu::v1::SessionRequest session;
        session.set_session(opened.session());
        slu::v1::DescribeUnitResponse describe;
        slu::v1::SnapshotResponse snapshot;
        slu::v1::ReadInputsResponse inputs;
        slu::v1::ListUnitsResponse units;
        slu::v1::GetCountsResponse counts;
        // Each read runs only if all before it succeeded, so outcome keeps the first refusal,
        // whose message goes out with the 503.
        if (outcome.ok()) outcome = station->DescribeUnit(context, session, &describe);
        if (outcome.ok()) outcome = station->Snapshot(context, session, &snapshot);
        if (outcome.ok()) outcome = station->ReadInputs(context, session, &inputs);
        if (outcome.ok()) outcome = station->ListUnits(context, slu::v1::ListUnitsRequest(), &units);
        // The wear: the elements that have switched, nearest their rated
        // life first (of no rated life, the most cycles first), at most ten.
        if (outcome.ok()) outcome = station->GetCounts(context, session, &counts);
        // These point into counts, which lives until the handler returns; sorting moves pointers,
        // not messages.
        std::vector<const slu::v1::ElementCycles*> worn;
        for (const auto& e : counts.elements())
            if (e.cycles() > 0) worn.push_back(&e);
        // An element with used 2 and 10 cycles comes before one with used 1 and 900; cycles decide
        // only when used is equal. Full ties keep the station's order.
        std::stable_sort(worn.begin(), worn.end(), [](const slu::v1::ElementCycles* a, const slu::v1::ElementCycles* b) {
            return a->used() != b->used() ? a->used() > b->used() : a->cycles() > b->cycles();
        });
        if (worn.size() > 10) worn.resize(10);
        std::string wear;
        for (const auto* e : worn) wear += (wear.empty() ? "" : ",") + Json(*e);
        // Done before the outcome is looked at, so that a session is also closed when a later read
        // was refused.
        if (!opened.session().empty()) {
            slu::v1::CloseSessionResponse closed;
            station->CloseSession(context, session, &closed);
        }
        if (!outcome.ok()) {
            response.status = 503;
            response.set_content(outcome.message + "\n", "text/plain");
            return;
        }
        std::string changes;
        for (const auto& event : station->Feed().RecentChanges(unit, 20))
            changes += (changes.empty() ? "" : ",") + Json(event);
        response.set_header("Cache-Control", "no-store");
        response.set_content("{\"describe\":" + Json(describe) + ",\"snapshot\":" + Json(snapshot) +
                                 ",\"inputs\":" + Json(inputs) + ",\"units\":" + Json(units) + ",\"wear\":[" + wear + "],\"changes\":[" +
                                 changes + "]}",
                             "application/json");
    });
    // The change stream of a unit as Server-Sent Events, one JSON event each.
    server.Get("/events", [station](const httplib::Request& request, httplib::Response& response) {
        int unit = request.has_param("unit") ? std::atoi(request.get_param_value("unit").c_str()) : 0;
        // Taken before the inputs are sampled, so changes made meanwhile are still streamed. It is
        // shared because the provider below runs repeatedly after this handler has returned, and
        // Wait moves the number on each time.
        auto after = std::make_shared<uint64_t>(station->Feed().Last());
        slu::v1::ReadInputsResponse inputs;
        if (station->SampleInputs(unit, &inputs)) station->Feed().Seed(unit, inputs);
        // Undone by the last callback below, which httplib calls when the response is over,
        // whether it was completed or broken off.
        station->Feed().Watching(true, [station] { station->SampleAll(); });
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [station, unit, after](size_t, httplib::DataSink& sink) {
                std::vector<slu::v1::WatchEvent> events;
                bool open = station->Feed().Wait(after.get(), std::chrono::milliseconds(1000), &events);
                if (!open) return false;
                std::string text;
                for (const auto& event : events)
                    if (event.unit() == unit) text += "data: " + Json(event) + "\n\n";
                // A comment line keeps the connection known to be alive.
                if (text.empty()) text = ": still here\n\n";
                // Writing to a client that has gone fails, and the false then ends the stream. The
                // comment lines make this happen on a quiet unit too.
                return sink.write(text.data(), text.size());
            },
            [station](bool) { station->Feed().Watching(false, nullptr); });
    });
}

std::string WebServer::Start(const std::string& address, const Config& config) {
    std::string host = "127.0.0.1";
    std::string port = address;
    size_t colon = address.rfind(':');
    // The last colon separates the port, so "[::1]:8080" gives host ::1 and port 8080. ":8080" and
    // a plain "8080" both mean 127.0.0.1.
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) host = "127.0.0.1";
    }
    char* end = nullptr;
    long number = std::strtol(port.c_str(), &end, 10);
    // For "80x" strtol stops at the x, so end is not at the terminator and the address is refused.
    // An empty port would pass that test, hence its own check.
    if (port.empty() || *end != '\0' || number < 0 || number > 65535)
        return "--web " + address + ": a port 0..65535, or HOST:PORT";
    std::string token;
    const bool loopback = IsLoopback(host);
    if (!loopback) {
        if (config.tlsCert.empty() || config.tlsKey.empty() || config.tokenFile.empty())
            return "--web " + address + ": off loopback the page is served only with TLS and the bearer token: "
                   "set tls.cert, tls.key and tls.token_file in the configuration";
        if (!ReadToken(config.tokenFile, &token)) return config.tokenFile + ": holds no token";
        m_server = std::make_unique<httplib::SSLServer>(config.tlsCert.c_str(), config.tlsKey.c_str());
        if (!static_cast<httplib::SSLServer*>(m_server.get())->is_valid())
            return "--web " + address + ": the certificate or key cannot be used";
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    Routes(token);
    // Port 0 lets the system choose, and the call returns the chosen port. bind_to_port only
    // returns a bool, which is turned into the same form: the port, or -1.
    int bound = number == 0 ? m_server->bind_to_any_port(host.c_str())
                            : (m_server->bind_to_port(host.c_str(), static_cast<int>(number)) ? static_cast<int>(number)
                                                                                              : -1);
    if (bound < 0) {
        m_server.reset();
        return "--web " + address + ": cannot listen there";
    }
    // An IPv6 host needs its brackets back in a URL, or its colons would run into the port.
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    m_url = std::string(loopback ? "http" : "https") + "://" + shown + ":" + std::to_string(bound) + "/";
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return "";
}

void WebServer::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (!m_server) return;
    // stop() makes listen_after_bind return, without which join would wait forever. The server is
    // freed last because the thread uses it until then.
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
}

}  // namespace slud
