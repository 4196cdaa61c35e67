// The Watch RPC: a unit's change stream (change_feed.h) to one client.
#include "grpc_service.h"

namespace slud {

// The start event gives the client its baseline: the inputs as sampled and the sequence number
// after which changes follow. The call then stays in this method until the client cancels, a write
// fails or the feed ends.
grpc::Status StationService::Watch(grpc::ServerContext* context, const slu::v1::WatchRequest* request,
                                   grpc::ServerWriter<slu::v1::WatchEvent>* writer) {
    Station* station = m_station;
    if (!station->Serves(request->unit()))
        return Answer(Refuse(Code::kNotFound, slu::v1::REASON_UNKNOWN_UNIT,
                             "unit " + std::to_string(request->unit()) + " is not served by this station"));
    ChangeFeed& feed = station->Feed();
    // Taken before the start event is read, so that nothing falls between.
    uint64_t after = feed.Last();
    slu::v1::WatchEvent start;
    start.set_unit(request->unit());
    start.set_kind(slu::v1::WATCH_START);
    start.set_sequence(after);
    start.set_time_unix_ms(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
    if (station->SampleInputs(request->unit(), start.mutable_inputs())) feed.Seed(request->unit(), start.inputs());
    if (!writer->Write(start)) return grpc::Status::OK;
    // Paired with Watching(false) below, which every way out of the loop reaches. The return after
    // a failed start event comes before this line, so it has nothing to undo.
    feed.Watching(true, [station] { station->SampleAll(); });
    std::vector<slu::v1::WatchEvent> events;
    bool open = true;
    while (open && !context->IsCancelled()) {
        events.clear();
        // The 200 ms limit lets the loop look at IsCancelled while the unit is quiet. Events
        // handed over together with a false result are still written.
        open = feed.Wait(&after, std::chrono::milliseconds(200), &events);
        bool written = true;
        for (const auto& event : events)
            if (event.unit() == request->unit() && !(written = writer->Write(event))) break;
        if (!written) break;
    }
    feed.Watching(false, nullptr);
    return grpc::Status::OK;
}

}  // namespace slud
