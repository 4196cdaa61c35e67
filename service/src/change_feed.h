// The station's change stream: every change made through the station and
// every change of a unit's sampled inputs, as WatchEvents (slu.proto: Watch),
// kept in a short ring for the watchers that follow it. Plain C++: the Watch
// RPC and the web page read it alike.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "slu/v1/slu.pb.h"
#include "store.h"

namespace slud {

class ChangeFeed {
public:
    // The events kept for watchers that fall behind and for the web page's
    // list of the last changes.
    static constexpr size_t kKept = 256;
    // How often the inputs are sampled while someone watches.
    static constexpr std::chrono::milliseconds kSamplePeriod{10};

    ChangeFeed() = default;
    ~ChangeFeed();
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

    // A change made through the station, as its audit row says it.
    void Change(const AuditRow& row);
    // A unit's inputs as sampled: an event when they differ from the last.
    void Inputs(int unit, const slu::v1::ReadInputsResponse& inputs);
    // The inputs a watcher starts from (its start event's): the first sample
    // is compared with them, so a change just after the start is told.
    // Where the unit was sampled before, its last sample stands.
    void Seed(int unit, const slu::v1::ReadInputsResponse& inputs);
    // The sequence number of the last event (0 before the first).
    uint64_t Last();
    // Waits up to timeout for events after *after; appends those still kept
    // to out and moves *after past them. False once the feed is closed.
    bool Wait(uint64_t* after, std::chrono::milliseconds timeout, std::vector<slu::v1::WatchEvent>* out);
    // The last changes (WATCH_CHANGE) of a unit, oldest first, at most count.
    std::vector<slu::v1::WatchEvent> RecentChanges(int unit, size_t count);

    // A watcher comes (true) or goes: while any watches, sample() is called
    // every kSamplePeriod on a thread of the feed's own.
    void Watching(bool start, const std::function<void()>& sample);
    // Wakes every watcher for good and stops the sampling: the station stops.
    void Close();

private:
    void Publish(slu::v1::WatchEvent event);
    void Sampler();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<slu::v1::WatchEvent> m_events;
    uint64_t m_last = 0;
    bool m_closed = false;
    std::map<int, std::string> m_lastInputs;  // serialised, per unit

    std::mutex m_samplerMutex;
    std::condition_variable m_samplerWake;
    int m_watchers = 0;
    bool m_samplerStop = false;
    std::function<void()> m_sample;
    std::thread m_sampler;
};

}  // namespace slud
