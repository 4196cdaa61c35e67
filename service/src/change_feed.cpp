/*
 * Numbers the events of a station and hands them to watchers through a bounded queue, and runs a
 * thread that samples only while someone watches. Change and Inputs build events and pass them to
 * Publish, which numbers, stores and announces them; Wait and RecentChanges copy them out. m_mutex
 * guards the queue, the numbering and the last inputs, while m_samplerMutex guards the thread's
 * state, so a slow sample holds up no reader.
 */
#include "change_feed.h"

namespace slud {

namespace {

int64_t UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ChangeFeed::~ChangeFeed() { Close(); }

void ChangeFeed::Publish(slu::v1::WatchEvent event) {
    {
        // Numbering and storing share one lock, so the queue stays in sequence order. After 300
        // events it holds 45 to 300.
        std::lock_guard<std::mutex> lock(m_mutex);
        event.set_sequence(++m_last);
        event.set_time_unix_ms(UnixMs());
        m_events.push_back(std::move(event));
        while (m_events.size() > kKept) m_events.pop_front();
    }
    m_wake.notify_all();
}

void ChangeFeed::Change(const AuditRow& row) {
    slu::v1::WatchEvent event;
    event.set_unit(row.unit);
    event.set_kind(slu::v1::WATCH_CHANGE);
    event.mutable_by()->set_client(row.client);
    event.mutable_by()->set_session(row.session);
    event.mutable_by()->set_peer(row.peer);
    event.set_call(row.call);
    event.set_request(row.request);
    event.set_result(row.result);
    event.set_outcome(row.outcome);
    Publish(std::move(event));
}

void ChangeFeed::Inputs(int unit, const slu::v1::ReadInputsResponse& inputs) {
    std::string now = inputs.SerializeAsString();
    {
        // This lock must end before Publish, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_lastInputs.find(unit);
        if (it != m_lastInputs.end() && it->second == now) return;
        bool first = it == m_lastInputs.end();
        m_lastInputs[unit] = now;
        // Without a seed there is nothing to compare the first sample with.
        if (first) return;
    }
    slu::v1::WatchEvent event;
    event.set_unit(unit);
    event.set_kind(slu::v1::WATCH_INPUTS);
    *event.mutable_inputs() = inputs;
    Publish(std::move(event));
}

void ChangeFeed::Seed(int unit, const slu::v1::ReadInputsResponse& inputs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastInputs.emplace(unit, inputs.SerializeAsString());
}

uint64_t ChangeFeed::Last() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

bool ChangeFeed::Wait(uint64_t* after, std::chrono::milliseconds timeout, std::vector<slu::v1::WatchEvent>* out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A timeout without events still returns true and adds nothing to out. A watcher at 10 that
    // wakes when the last is 300 gets 45 to 300, the gap showing what was dropped.
    m_wake.wait_for(lock, timeout, [&] { return m_closed || m_last > *after; });
    for (const auto& event : m_events)
        if (event.sequence() > *after) out->push_back(event);
    *after = m_last;
    return !m_closed;
}

std::vector<slu::v1::WatchEvent> ChangeFeed::RecentChanges(int unit, size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<slu::v1::WatchEvent> out;
    // Walks from the newest back and inserts in front, so the result ends up oldest first.
    for (auto it = m_events.rbegin(); it != m_events.rend() && out.size() < count; ++it)
        if (it->unit() == unit && it->kind() == slu::v1::WATCH_CHANGE) out.insert(out.begin(), *it);
    return out;
}

void ChangeFeed::Watching(bool start, const std::function<void()>& sample) {
    std::lock_guard<std::mutex> lock(m_samplerMutex);
    if (!start) {
        if (m_watchers > 0) --m_watchers;
        return;
    }
    ++m_watchers;
    // The first watcher's sample is kept for the feed's life; later ones are ignored, so it must
    // stay callable until Close returns.
    if (!m_sample) m_sample = sample;
    if (!m_sampler.joinable() && !m_samplerStop) m_sampler = std::thread([this] { Sampler(); });
    m_samplerWake.notify_all();
}

void ChangeFeed::Sampler() {
    std::unique_lock<std::mutex> lock(m_samplerMutex);
    while (!m_samplerStop) {
        if (m_watchers == 0) {
            // Nobody watches: the inputs are left alone. The last sample
            // stays, so that the next watcher's first sample is told if it
            // differs (at worst once more than its start event says).
            m_samplerWake.wait(lock, [this] { return m_samplerStop || m_watchers > 0; });
            continue;
        }
        std::function<void()> sample = m_sample;
        // Sampling runs unlocked, so Watching and Close need not wait for it.
        lock.unlock();
        sample();
        lock.lock();
        m_samplerWake.wait_for(lock, kSamplePeriod, [this] { return m_samplerStop; });
    }
}

void ChangeFeed::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_samplerMutex);
        m_samplerStop = true;
    }
    m_samplerWake.notify_all();
    // Joined without the lock, which Sampler needs to see the stop flag and leave. A second Close,
    // as from the destructor, finds nothing to join.
    if (m_sampler.joinable()) m_sampler.join();
}

}  // namespace slud
