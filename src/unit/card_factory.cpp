#include "unit/card_factory.h"

#include "cards/dual_load_cards.h"
#include "cards/pin_matrix_cards.h"
#include "cards/single_load_cards.h"
#include "unit/allocation.h"

namespace slu {
namespace {

template <typename T>
CSLUSlotInterface* Make() {
    return NewOrNull<T>();
}

constexpr int kNoKind = -1;

// Card ID, the kind the scan records, the class it creates.
const CardFactoryEntry kFactory[] = {
    // Single-load load cards.
    {1, kLoadCardKind, Make<CLoadCard2401>},     // R2401A
    {2, kLoadCardKind, Make<CLoadCard2402>},     // R2402A
    {3, kLoadCardKind, Make<CLoadCard2403>},     // R2403A
    {4, kLoadCardKind, Make<CLoadCard2404>},     // R2404B
    {24, kLoadCardKind, Make<CLoadCardW3301>},   // W3301A
    {25, kLoadCardKind, Make<CLoadCardW3302A>},  // W3302
    {32, kLoadCardKind, Make<CLoadCardW3303A>},  // W3303

    // Dual-load load cards.
    {5, kLoadCardKind, Make<CLoadCard5522>},  // M5522A
    {6, kLoadCardKind, Make<CLoadCard5523>},  // M5523A
    {7, kLoadCardKind, Make<CLoadCard5521>},  // M5521A

    // Pin matrix cards.
    {10, kPinCardKind, Make<CPinMatrix4620>},  // R4620A
    {11, kPinCardKind, Make<CPinMatrix4621>},  // R4621A
    {66, kPinCardKind, Make<CPinMatrix4610>},  // R4610A
    {67, kPinCardKind, Make<CPinMatrix4610>},  // R4610A
    {70, kPinCardKind, Make<CPinMatrix4611>},  // R4611A
    {71, kPinCardKind, Make<CPinMatrix4611>},  // R4611A

    // A load card the library does not drive: the placeholder answers for it.
    {36, kLoadCardKind, Make<CDummyCard>},
};

const CardFactoryEntry kUnknown = {-1, kNoKind, Make<CDummyCard>};

}  // namespace

const CardFactoryEntry& FactoryEntry(int cardId) {
    for (const CardFactoryEntry& entry : kFactory) {
        if (entry.cardId == cardId) return entry;
    }
    return kUnknown;
}

std::unique_ptr<CSLUSlotInterface> CreateCard(int cardId, int* kind) {
    const CardFactoryEntry& entry = FactoryEntry(cardId);
    *kind = entry.kind;
    return std::unique_ptr<CSLUSlotInterface>(entry.create());
}

std::unique_ptr<CSLUSlotInterface> CreatePlaceholder() { return std::unique_ptr<CSLUSlotInterface>(Make<CDummyCard>()); }

}  // namespace slu
