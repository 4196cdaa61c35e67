// The station file's commands: set a name, connect and disconnect a route,
// and the element counts. The library resolves the names and checks the
// rules; the tool only says what it answered.
#include <string>
#include <vector>

#include "commands.h"

namespace slutool {
namespace {

// Carries out the station-file commands: switching a name on or off, connecting or disconnecting a
// route, and reporting how often elements have switched. SetName, Route and Counts each ask the
// session for the unit with Control() and return at once when it yields null. Library return codes
// then go through the session's Check or CheckWrites, and a false answer ends the command before
// it prints a result. What is left is printed as a JSON object or as plain text, depending on
// s.json.
std::string Writes(int writes) {
    return "(" + std::to_string(writes) + (writes == 1 ? " register write)" : " register writes)");
}

// "13/abus1-row/17" of an element, by the bank names the library gives.
std::string ElementText(Session& s, SLUUnit* unit, const SLUBankEntry& e) {
    // Banks are indexed from 0 in the entry, while slot and element are printed as they are. With
    // bank 4 named abus1-row, slot 13 and element 17 give "13/abus1-row/17"; if the card view
    // lists only three banks, the index stands in and the text is "13/4/17".
    CardView card = ViewCard(s, unit, e.slot);
    std::string bank = e.bank < static_cast<int>(card.banks.size()) ? card.banks[static_cast<size_t>(e.bank)].name
                                                                     : std::to_string(e.bank);
    return std::to_string(e.slot) + "/" + bank + "/" + std::to_string(e.element);
}

}  // namespace

// With a.check set this only asks whether the change would be allowed, and returns before either
// setter is reached. Otherwise it makes the change and reports the number of register writes.
void SetName(Session& s, const CommandArgs& a) {
    const bool on = State("state", a.state);
    SLUUnit* unit = s.Control();
    if (unit == nullptr) return;
    if (a.check) {
        int rc = CanSetNamed(unit, a.name.c_str(), on ? 1 : 0);
        // A rule refusal is a valid answer to the question, so SLU_ERR_RULE passes on to the
        // report below. Other failures mean there is no answer and go to the session as errors.
        if (rc != SLU_OK && rc != SLU_ERR_RULE) {
            s.Check("CanSetNamed", rc);
            return;
        }
        // The detail is fetched straight after the refusal, before another library call is made.
        char detail[1024] = "";
        if (rc != SLU_OK) SLUGetLastErrorDetail(detail, sizeof detail);
        if (s.json) {
            JsonObject object;
            object.Add("name", a.name).AddBool("state", on).AddBool("allowed", rc == SLU_OK);
            if (rc != SLU_OK) object.Add("refused", detail);
            s.out() << object.str() << "\n";
        } else if (rc == SLU_OK) {
            s.out() << a.name << " " << (on ? "on" : "off") << ": allowed by the station's rules\n";
        } else {
            s.out() << a.name << " " << (on ? "on" : "off") << ": refused: " << detail << "\n";
        }
        return;
    }
    int writes = 0;
    // An empty bypass selects the plain call. The same test picks the function name given to
    // CheckWrites, so the two must stay in step.
    int rc = a.bypass.empty() ? SetNamed(unit, a.name.c_str(), on ? 1 : 0, &writes)
                              : SetNamedBypass(unit, a.name.c_str(), on ? 1 : 0, a.bypass.c_str(), &writes);
    if (!s.CheckWrites(a.bypass.empty() ? "SetNamed" : "SetNamedBypass", rc, writes)) return;
    if (s.json) {
        s.out() << JsonObject().Add("name", a.name).AddBool("state", on).Add("writes", writes).str() << "\n";
    } else {
        s.out() << a.name << " " << (on ? "on" : "off") << " " << Writes(writes) << "\n";
    }
}

// Connecting and disconnecting differ only in the library call and the words, all chosen by
// connect.
void Route(Session& s, const CommandArgs& a, bool connect) {
    SLUUnit* unit = s.Control();
    if (unit == nullptr) return;
    int writes = 0;
    int rc = connect ? ConnectRoute(unit, a.name.c_str(), &writes) : DisconnectRoute(unit, a.name.c_str(), &writes);
    if (!s.CheckWrites(connect ? "ConnectRoute" : "DisconnectRoute", rc, writes)) return;
    if (s.json) {
        s.out() << JsonObject().Add("route", a.name).AddBool("connected", connect).Add("writes", writes).str()
                << "\n";
    } else {
        s.out() << a.name << (connect ? " connected" : " disconnected") << " " << Writes(writes) << "\n";
    }
}

// Works in three steps: gather the elements, read their counts in one library call, then format a
// row for each. Names given by the user are resolved in order, and an element reached through two
// names is listed twice.
void Counts(Session& s, const CommandArgs& a) {
    SLUUnit* unit = s.Control();
    if (unit == nullptr) return;
    std::vector<SLUBankEntry> elements;
    for (const std::string& name : a.names) {
        int count = 0;
        // The first call passes no buffer and only learns the count; the second fills a vector of
        // that size.
        if (!s.Check("ResolveName", ResolveName(unit, name.c_str(), nullptr, 0, &count))) return;
        std::vector<SLUBankEntry> found(static_cast<size_t>(count));
        if (!s.Check("ResolveName", ResolveName(unit, name.c_str(), found.data(), count, &count))) return;
        elements.insert(elements.end(), found.begin(), found.end());
    }
    const bool every = a.names.empty();
    if (every) {
        // Without names the list covers the whole unit. Slots and elements count from 1 but banks
        // from 0, so a card in slot 2 with two banks of three elements adds {2, 0, 1, 0} up to {2,
        // 1, 3, 0}.
        for (int slot = 1; slot <= s.Unit().slots; ++slot) {
            CardView card = ViewCard(s, unit, slot);
            for (size_t b = 0; b < card.banks.size(); ++b) {
                for (int e = 1; e <= card.banks[b].elements; ++e) elements.push_back({slot, static_cast<int>(b), e, 0});
            }
        }
    }
    std::vector<SLUElementCount> counts;
    // Built one for one from elements, because the row loop uses the same index i in both vectors.
    for (const SLUBankEntry& e : elements) counts.push_back({e.slot, e.bank, e.element, 0, 0});
    if (!s.Check("GetElementCounts", GetElementCounts(unit, counts.data(), static_cast<int>(counts.size())))) return;
    std::vector<std::string> rows;
    for (size_t i = 0; i < counts.size(); ++i) {
        // Only the whole-unit listing drops elements with no cycles; an element asked for by name
        // is shown even at 0.
        if (every && counts[i].cycles == 0) continue;
        double life = 0;
        // The result is not checked: life starts at 0, and the rating is printed only when it ends
        // up positive.
        GetCardRatedLife(unit, counts[i].slot, &life);
        std::string element = ElementText(s, unit, elements[i]);
        if (s.json) {
            JsonObject row;
            row.Add("element", element).Add("cycles", counts[i].cycles).AddBool("on", counts[i].state != 0);
            if (life > 0) row.Add("rated", life);
            rows.push_back(row.str());
        } else {
            std::string text = element + "  " + std::to_string(counts[i].cycles) + (counts[i].cycles == 1 ? " cycle" : " cycles");
            if (life > 0) text += " of " + std::to_string(static_cast<long long>(life)) + " rated";
            rows.push_back(text);
        }
    }
    if (s.json) {
        std::string list = "[";
        // Each row is already a complete JSON object, so the rows are joined with commas and added
        // raw. No rows give "[]".
        for (size_t i = 0; i < rows.size(); ++i) list += (i == 0 ? "" : ",") + rows[i];
        s.out() << JsonObject().AddRaw("counts", list + "]").str() << "\n";
        return;
    }
    if (rows.empty()) s.out() << "no element has switched\n";
    for (const std::string& row : rows) s.out() << row << "\n";
}

}  // namespace slutool
