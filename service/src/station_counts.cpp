// Element counts that add up across processes, restarts and power cycles.
// The library counts each element's cycles on its handle from 0; the station
// keeps the totals in its database, keyed by station name, unit, slot, the
// card's model (its card ID), bank and element. When a unit opens, the
// stored totals are added to what the bring-up counted and handed to the
// handle (SetElementCounts); from then on a background thread writes the
// counts that changed, at most countsFlushMs after a change, and Stop and
// every re-open write them once more. A card replaced by another model
// starts from 0: its key is new.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "station.h"
#include "station_util.h"

namespace slud {

namespace {

using CountKey = std::tuple<int, int, int, int>;  // slot, card ID, bank, element

// Every element of the unit, with the card ID of each slot (cardIds[slot]).
std::vector<SLUElementCount> CountLayout(SLUUnit* handle, std::vector<int>* cardIds) {
    cardIds->assign(kUnitSlots + 1, 0);
    for (int slot = 1; slot <= kUnitSlots; ++slot) {
        SLUCardCapabilities card;
        std::memset(&card, 0, sizeof card);
        card.size = sizeof card;
        if (GetSlotCardCapabilities(handle, slot, &card) == SLU_OK) (*cardIds)[static_cast<size_t>(slot)] = card.cardId;
    }
    std::vector<SLUElementCount> counts;
    for (const SLUBankEntry& e : AllElements(handle)) counts.push_back({e.slot, e.bank, e.element, 0, 0});
    return counts;
}

std::vector<CountRow> RowsOf(const std::vector<SLUElementCount>& counts, const std::vector<int>& cardIds) {
    std::vector<CountRow> rows;
    rows.reserve(counts.size());
    for (const SLUElementCount& c : counts)
        rows.push_back({c.slot, cardIds[static_cast<size_t>(c.slot)], c.bank, c.element, c.cycles});
    return rows;
}

}  // namespace

std::string DefaultStationName() {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "station";
    return host;
}

std::string Station::FileStopState() {
    char name[256] = "";
    if (SLUGetStationStopState(name, sizeof name) != SLU_OK) return "";
    return name;
}

void Station::LoadCounts(Unit& unit) {
    unit.counted.clear();
    if (unit.handle == nullptr) return;
    std::vector<int> cardIds;
    std::vector<SLUElementCount> counts = CountLayout(unit.handle, &cardIds);
    if (counts.empty()) return;
    // What the bring-up itself counted, on the fresh handle.
    int rc = GetElementCounts(unit.handle, counts.data(), static_cast<int>(counts.size()));
    if (rc != SLU_OK) {
        std::fprintf(stderr, "slud: unit %d: GetElementCounts: %s\n", unit.index, SLUErrorName(rc));
        return;
    }
    std::map<CountKey, long long> stored;
    for (const CountRow& row : m_store->LoadCounts(m_options.stationName, unit.index))
        stored[CountKey(row.slot, row.cardId, row.bank, row.element)] = row.cycles;
    std::vector<CountRow> before = RowsOf(counts, cardIds);
    for (size_t i = 0; i < counts.size(); ++i) {
        auto it = stored.find(CountKey(before[i].slot, before[i].cardId, before[i].bank, before[i].element));
        before[i].cycles = it != stored.end() ? it->second : 0;
        counts[i].cycles += before[i].cycles;
    }
    rc = SetElementCounts(unit.handle, counts.data(), static_cast<int>(counts.size()));
    if (rc != SLU_OK) {
        std::fprintf(stderr, "slud: unit %d: SetElementCounts: %s\n", unit.index, SLUErrorName(rc));
        return;
    }
    // The store holds before; what the bring-up added is written by the next flush.
    unit.counted = std::move(before);
    unit.countsDirty = true;
}

void Station::FlushCounts(Unit& unit) {
    unit.countsDirty = false;
    if (unit.handle == nullptr || unit.state != slu::v1::UNIT_STATE_READY) return;
    std::vector<int> cardIds;
    std::vector<SLUElementCount> counts = CountLayout(unit.handle, &cardIds);
    if (counts.empty()) return;
    int rc = GetElementCounts(unit.handle, counts.data(), static_cast<int>(counts.size()));
    if (rc != SLU_OK) return;
    std::vector<CountRow> now = RowsOf(counts, cardIds);
    bool sameLayout = now.size() == unit.counted.size();
    std::vector<CountRow> changed;
    for (size_t i = 0; i < now.size(); ++i) {
        const CountRow* was = sameLayout ? &unit.counted[i] : nullptr;
        if (was == nullptr || was->slot != now[i].slot || was->cardId != now[i].cardId || was->bank != now[i].bank ||
            was->element != now[i].element || was->cycles != now[i].cycles)
            changed.push_back(now[i]);
    }
    if (changed.empty()) return;
    std::string error = m_store->SaveCounts(m_options.stationName, unit.index, changed);
    if (!error.empty()) {
        std::fprintf(stderr, "slud: unit %d: element counts not recorded: %s\n", unit.index, error.c_str());
        unit.countsDirty = true;  // tried again at the next flush
        return;
    }
    unit.counted = std::move(now);
}

void Station::FlushCounts() {
    for (auto& unit : m_units) {
        std::lock_guard<std::mutex> lock(unit->mutex);
        FlushCounts(*unit);
    }
}

void Station::Counter() {
    auto period = std::chrono::milliseconds(std::clamp<int64_t>(m_options.countsFlushMs, 10, 1000));
    std::unique_lock<std::mutex> lock(m_reaperMutex);
    while (!m_stopping) {
        m_reaperWake.wait_for(lock, period, [this] { return m_stopping; });
        if (m_stopping) break;
        lock.unlock();
        for (auto& unit : m_units) {
            if (!unit->countsDirty.load()) continue;
            std::lock_guard<std::mutex> unitLock(unit->mutex);
            FlushCounts(*unit);
        }
        lock.lock();
    }
}

Outcome Station::GetCounts(const CallContext&, const slu::v1::SessionRequest& request,
                           slu::v1::GetCountsResponse* out) {
    return ReadUnit(request.session(), [&](Unit& unit) {
        out->set_station(m_options.stationName);
        for (int slot = 1; slot <= kUnitSlots; ++slot) {
            std::vector<SLUBankInfo> banks;
            if (BanksOf(unit.handle, slot, &banks) != SLU_OK || banks.empty()) continue;
            double life = 0.0;
            int rc = GetCardRatedLife(unit.handle, slot, &life);
            if (rc != SLU_OK) return LibraryFailure("GetCardRatedLife", rc);
            std::vector<SLUElementCount> counts;
            for (size_t b = 0; b < banks.size(); ++b)
                for (int e = 1; e <= banks[b].elements; ++e) counts.push_back({slot, static_cast<int>(b), e, 0, 0});
            rc = GetElementCounts(unit.handle, counts.data(), static_cast<int>(counts.size()));
            if (rc != SLU_OK) return LibraryFailure("GetElementCounts", rc);
            for (const SLUElementCount& c : counts) {
                auto* element = out->add_elements();
                element->set_slot(c.slot);
                element->set_bank(c.bank);
                element->set_bank_name(banks[static_cast<size_t>(c.bank)].name);
                element->set_element(c.element);
                element->set_state(c.state != 0);
                element->set_cycles(c.cycles);
                element->set_rated_life(life);
                element->set_used(life > 0.0 ? static_cast<double>(c.cycles) / life : 0.0);
            }
        }
        return Outcome::Ok();
    });
}

}  // namespace slud
