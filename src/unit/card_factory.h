// Which card class and kind the slot scan records for a card ID.
#pragma once

#include <memory>

#include "cards/slot_interface.h"

namespace slu {

struct CardFactoryEntry {
    int cardId;
    int kind;
    CSLUSlotInterface* (*create)();
};

// The entry for a card ID; unknown IDs give a placeholder that records no kind
// (kind -1).
CardFactoryEntry FactoryEntry(int cardId);

// Creates the object for a card ID; null when memory cannot be had.
std::unique_ptr<CSLUSlotInterface> CreateCard(int cardId, int* kind);

// Creates a placeholder card; null when memory cannot be had.
std::unique_ptr<CSLUSlotInterface> CreatePlaceholder();

}  // namespace slu
