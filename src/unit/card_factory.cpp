/*
 * Finds the class and kind for a card ID by searching five tables of card rows in turn, then
 * creates the card through the maker function of the row found. In a family table the row's index
 * is also the template argument of its class, so the order of the rows decides which class serves
 * them. An ID that no row answers gets a dummy card.
 */
#include "unit/card_factory.h"

#include <cstddef>
#include <utility>

#include "cards/dual_load_cards.h"
#include "cards/pin_matrix_cards.h"
#include "cards/single_load_cards.h"
#include "unit/allocation.h"

namespace slu {
namespace {

using Maker = CSLUSlotInterface* (*)();

// Gives every card class a creation function of the one type Maker, returning the base pointer;
// null from NewOrNull stays null.
template <typename T>
CSLUSlotInterface* Make() {
    return NewOrNull<T>();
}

constexpr int kNoKind = -1;

// The entry of the row that answers cardId, if one does; row i of the table
// is served by the class that makers[i] creates.
template <typename Row, std::size_t N>
bool Find(const Row (&rows)[N], const Maker (&makers)[N], int cardId, CardFactoryEntry* entry) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].identity.Answers(cardId)) {
            *entry = {cardId, rows[i].identity.kind, makers[i]};
            return true;
        }
    }
    return false;
}

// A family table whose rows are served by Card<0>, Card<1>, ...
template <template <std::size_t> class Card, typename Row, std::size_t N, std::size_t... I>
bool FindInFamily(const Row (&rows)[N], int cardId, CardFactoryEntry* entry, std::index_sequence<I...>) {
    // Built from the indices 0 to N - 1, so row 2 gets Make<Card<2>>. Inserting a row shifts the
    // class index of each row after it.
    static constexpr Maker kMakers[N] = {&Make<Card<I>>...};
    return Find(rows, kMakers, cardId, entry);
}

template <template <std::size_t> class Card, typename Row, std::size_t N>
bool FindInFamily(const Row (&rows)[N], int cardId, CardFactoryEntry* entry) {
    return FindInFamily<Card>(rows, cardId, entry, std::make_index_sequence<N>{});
}

// A table whose rows are all served by one class.
template <typename Card, typename Row, std::size_t N>
bool FindInRows(const Row (&rows)[N], int cardId, CardFactoryEntry* entry) {
    for (const Row& row : rows) {
        if (row.identity.Answers(cardId)) {
            *entry = {cardId, row.identity.kind, Make<Card>};
            return true;
        }
    }
    return false;
}

// An array of one row, so that the table searches can take this single model too.
constexpr DualLoadModel kM5521ARows[] = {kM5521A};

template <typename Row, std::size_t N>
constexpr int RowsAnswering(const Row (&rows)[N], int cardId) {
    int count = 0;
    for (const Row& row : rows) count += row.identity.Answers(cardId) ? 1 : 0;
    return count;
}

// A card ID in two rows would make the second one unreachable.
constexpr bool EveryIdInOneRowAtMost() {
    for (int id = 1; id <= 255; ++id) {
        int rows = RowsAnswering(kSingleLoadModels, id) + RowsAnswering(kDualLoadBankModels, id) +
                   RowsAnswering(kM5521ARows, id) + RowsAnswering(kPinMatrixModels, id) +
                   RowsAnswering(kPlaceholderModels, id);
        if (rows > 1) return false;
    }
    return true;
}
static_assert(EveryIdInOneRowAtMost(), "a card ID stands in two rows");

}  // namespace

CardFactoryEntry FactoryEntry(int cardId) {
    CardFactoryEntry entry{};
    // The search stops at the first table that answers, and a table without a match leaves the
    // entry untouched.
    if (FindInFamily<CSingleLoadCard>(kSingleLoadModels, cardId, &entry) ||
        FindInFamily<CDualLoadBankCard>(kDualLoadBankModels, cardId, &entry) ||
        FindInRows<CLoadCard5521>(kM5521ARows, cardId, &entry) ||
        FindInFamily<CPinMatrix>(kPinMatrixModels, cardId, &entry) ||
        FindInRows<CDummyCard>(kPlaceholderModels, cardId, &entry)) {
        return entry;
    }
    // With kind -1 the slot scan leaves the slot's recorded kind as it was.
    return {-1, kNoKind, Make<CDummyCard>};
}

std::unique_ptr<CSLUSlotInterface> CreateCard(int cardId, int* kind) {
    const CardFactoryEntry entry = FactoryEntry(cardId);
    *kind = entry.kind;
    // The kind is already set when creation fails, so the caller must test the pointer. The caller
    // owns the card.
    return std::unique_ptr<CSLUSlotInterface>(entry.create());
}

std::unique_ptr<CSLUSlotInterface> CreatePlaceholder() { return std::unique_ptr<CSLUSlotInterface>(Make<CDummyCard>()); }

}  // namespace slu
