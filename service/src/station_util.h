// Helpers that the handlers of station.cpp and of the station file's files
// (station_names.cpp, station_states.cpp, station_counts.cpp) share.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors.h"
#include "slu/slu.h"

namespace slud {

constexpr int kUnitSlots = 21;
constexpr int kMaxSlotBanks = 32;
// The most rules one bypass lifts, and the longest rule name taken.
constexpr int kMaxBypass = 64;
constexpr size_t kMaxRuleName = 128;
// The longest name (of the station file, or of a saved state) taken.
constexpr size_t kMaxName = 256;

// What was asked, for the audit table: the request without its session id.
template <typename Request>
std::string AuditText(const char* call, const Request& request) {
    Request copy = request;
    copy.clear_session();
    std::string text = std::string(call) + " " + copy.ShortDebugString();
    if (text.size() > 1024) text = text.substr(0, 1021) + "...";
    return text;
}

// The banks of a slot's card, in GetSlotBanks order; rc of the call.
inline int BanksOf(SLUUnit* unit, int slot, std::vector<SLUBankInfo>* banks) {
    banks->assign(kMaxSlotBanks, SLUBankInfo{});
    (*banks)[0].size = sizeof(SLUBankInfo);
    int count = 0;
    int rc = GetSlotBanks(unit, slot, banks->data(), kMaxSlotBanks, &count);
    banks->resize(rc == SLU_OK ? static_cast<size_t>(std::min(count, kMaxSlotBanks)) : 0);
    return rc;
}

// Every element of every bank of every slot, off.
inline std::vector<SLUBankEntry> AllElements(SLUUnit* unit) {
    std::vector<SLUBankEntry> entries;
    for (int slot = 1; slot <= kUnitSlots; ++slot) {
        std::vector<SLUBankInfo> banks;
        if (BanksOf(unit, slot, &banks) != SLU_OK) continue;
        for (size_t b = 0; b < banks.size(); ++b)
            for (int e = 1; e <= banks[b].elements; ++e) entries.push_back({slot, static_cast<int>(b), e, 0});
    }
    return entries;
}

// The rules of a bypass field as the library takes them ("a,b"); "" for none.
template <typename Names>
Outcome BypassList(const Names& names, std::string* list) {
    list->clear();
    if (names.size() > kMaxBypass)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_TOO_LARGE,
                      "at most " + std::to_string(kMaxBypass) + " rules are lifted in one call");
    for (const std::string& name : names) {
        bool plain = !name.empty() && name.size() <= kMaxRuleName;
        for (char c : name) plain = plain && c > 0x20 && c < 0x7f && c != ',';
        if (!plain)
            return Refuse(Code::kInvalidArgument, slu::v1::REASON_INVALID_REQUEST,
                          "a rule to lift must be a rule's name: printable, without spaces or commas");
        *list += (list->empty() ? "" : ",") + name;
    }
    return Outcome::Ok();
}

// The audit row's note of a bypass.
inline std::string BypassNote(const std::string& list) {
    return list.empty() ? std::string() : "rules lifted: " + list;
}

// A name of the station file or of a saved state, as the station takes it.
inline Outcome CheckName(const std::string& name, const char* what) {
    bool plain = !name.empty() && name.size() <= kMaxName;
    for (char c : name) plain = plain && c >= 0x20 && c < 0x7f;
    if (plain) return Outcome::Ok();
    return Refuse(Code::kInvalidArgument, slu::v1::REASON_INVALID_REQUEST,
                  std::string(what) + " must be 1.." + std::to_string(kMaxName) + " printable characters");
}

// The station file in use: the one the station was given, else SLU_STATION's.
inline std::string StationFileInUse(const std::string& configured) {
    if (!configured.empty()) return configured;
    const char* env = std::getenv("SLU_STATION");
    return env != nullptr ? env : "";
}

}  // namespace slud
