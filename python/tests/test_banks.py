"""The cards' banks through the package: every bank the library lists
(GetSlotBanks) driven by its name through the generic card view, landing in
the simulated hardware where the bank's first register and bit offset say;
sets across cards in one call; the pin relay batch taking bank names."""
from typing import Dict, List, Tuple

import pytest

import slu
from slu import sim

REGISTERS = range(2, 64)  # a card's registers compared; no model uses one above 45
LOST_WRITE = 77


def hardware(slot: int) -> Dict[int, int]:
    return {reg: sim.get_register(slot, reg) for reg in REGISTERS}


def where(bank: slu.BankInfo, element: int) -> Tuple[int, int]:
    """The register and bit mask of an element, as the header lays a bank out."""
    bit = element - 1 + bank.bit_offset
    return bank.first_register + bit // 8, 1 << (bit % 8)


def changed(before: Dict[int, int], after: Dict[int, int]) -> Dict[int, int]:
    """The bits that differ, by register."""
    return {reg: before[reg] ^ after[reg] for reg in before if before[reg] != after[reg]}


def cards_with_banks(unit: slu.Unit) -> List[Tuple[int, Tuple[slu.BankInfo, ...]]]:
    return [(info.slot, slu.Card(unit, info.slot).banks) for info in unit.slots() if slu.Card(unit, info.slot).banks]


CHASSIS = ["sim", "sim:R1950,1=R4620A,2=M5521A,4=M5523A,6=W3302"]


@pytest.mark.parametrize("backend", CHASSIS, ids=["default chassis", "mini unit"])
def test_every_bank_drives_the_bits_its_description_names(backend):
    slu.set_backend(backend)
    with slu.open(0) as unit:
        cards = cards_with_banks(unit)
        assert len(cards) >= 4, "the chassis has cards with banks"
        for slot, banks in cards:
            # The generic view: nothing of the card's family is known to it.
            card = slu.Card(unit, slot)
            for bank in banks:
                view = card.bank(bank.name)
                assert view.info == bank and len(view) == bank.elements > 0
                assert view.states() == [False] * bank.elements, f"slot {slot} {bank.name} after the bring-up"
                for element in sorted({1, bank.elements}):
                    what = f"slot {slot} {bank.name} {bank.element} {element}"
                    before = hardware(slot)
                    assert view.set(element, True) == 1, what
                    reg, mask = where(bank, element)
                    assert changed(before, hardware(slot)) == {reg: mask}, what
                    assert view.get(element) is True, what
                    assert view.states().count(True) == 1, what
                    assert view.set(element, True) == 0, f"{what}: already on, nothing is written"
                    assert view.set(element, False) == 1, what
                    assert hardware(slot) == before, what


def test_bank_batches_write_each_register_once_and_read_back(unit):
    # The first bank that spans more than one register.
    slot, bank = next((slot, bank) for slot, banks in cards_with_banks(unit) for bank in banks if bank.elements > 8)
    view = unit.card(slot).bank(bank.name)
    everything = {element: True for element in range(bank.elements, 0, -1)}
    registers = {where(bank, element)[0] for element in everything}
    assert view.set_many(everything) == len(registers)
    assert view.states() == [True] * bank.elements
    assert view.set_many([(1, False), (2, False), (1, True)]) == 1, "the later entry for element 1 wins"
    assert view.states()[:2] == [True, False]
    assert unit.get_banks([(slot, bank.name, 2), (slot, bank.index, 1)]) == [False, True]


def three_cards(unit: slu.Unit) -> List[Tuple[int, slu.BankInfo]]:
    """A bank of a single-load, a dual-load and a pin matrix card."""
    chosen = {}
    for info in unit.slots():
        family = info.capabilities.family if info.capabilities else "none"
        if family != "none" and family not in chosen:
            chosen[family] = (info.slot, slu.Card(unit, info.slot).banks[0])
    assert len(chosen) == 3, chosen
    return list(chosen.values())


def test_set_banks_reaches_three_cards_in_one_call(unit):
    cards = three_cards(unit)
    before = {slot: hardware(slot) for slot, _ in cards}
    entries = [(slot, bank.name, element, True) for slot, bank in cards for element in (1, bank.elements)]
    registers = {(slot, where(bank, element)[0]) for slot, bank in cards for element in (1, bank.elements)}
    assert unit.set_banks(entries) == len(registers)
    for slot, bank in cards:
        expected: Dict[int, int] = {}
        for element in (1, bank.elements):
            reg, mask = where(bank, element)
            expected[reg] = expected.get(reg, 0) | mask
        assert changed(before[slot], hardware(slot)) == expected, f"slot {slot} {bank.name}"
    lookups = [(slot, bank.name, element) for slot, bank in cards for element in (1, 2, bank.elements)]
    assert unit.get_banks(lookups) == [True, False, True] * 3
    assert unit.set_banks([]) == 0


# An entry that the whole call is refused for: the class and the code.
REFUSALS = [
    ("element past the bank", lambda bank: bank.elements + 1, slu.ArgumentError, -14),
    ("element 0", lambda bank: 0, slu.ArgumentError, -14),
]


@pytest.mark.parametrize("what,element,cls,code", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_a_refused_entry_sends_nothing_to_any_card(unit, what, element, cls, code):
    cards = three_cards(unit)
    before = {slot: hardware(slot) for slot, _ in cards}
    last_slot, last_bank = cards[-1]
    entries = [(slot, bank.name, 1, True) for slot, bank in cards[:-1]]
    entries.append((last_slot, last_bank.name, element(last_bank), True))
    with pytest.raises(cls) as caught:
        unit.set_banks(entries)
    assert (caught.value.code, caught.value.function, caught.value.writes) == (code, "SetBankElements", 0)
    # The library's own sentence, read right after, as the package did.
    assert caught.value.text == slu.library().last_error_detail()
    assert f"slot {last_slot}" in caught.value.text and last_bank.name in caught.value.text
    assert {slot: hardware(slot) for slot, _ in cards} == before


def test_a_bank_the_card_lacks_is_refused_in_the_librarys_words(unit):
    slot, banks = cards_with_banks(unit)[0]
    with pytest.raises(slu.NotSupportedError) as caught:
        unit.card(slot).bank("no-such-bank")
    assert caught.value.function == "FindSlotBank"
    assert caught.value.text == slu.library().last_error_detail()
    assert all(bank.name in caught.value.text for bank in banks), "the sentence names the banks the card has"
    with pytest.raises(slu.NotSupportedError) as caught:
        unit.set_banks([(slot, banks[0].name, 1, True), (slot, "no-such-bank", 1, True)])
    assert caught.value.writes == 0
    assert not unit.get_banks([(slot, banks[0].name, 1)])[0]
    with pytest.raises(slu.ArgumentError, match="bank 0: a bank is named by a str"):
        unit.card(slot).bank(0)


def test_an_empty_slot_has_no_banks_and_a_slot_outside_the_unit_is_refused(unit):
    empty = [info.slot for info in unit.slots() if info.kind == "none"]
    assert empty
    assert unit.card(empty[0]).banks == ()
    with pytest.raises(slu.ArgumentError) as caught:
        unit.card(unit.capabilities.slots + 1).banks
    assert caught.value.name == "SLU_ERR_SLOT"


def test_a_lost_write_ends_the_call_and_the_writes_made_are_told(unit):
    (first, first_bank), (second, second_bank), (third, third_bank) = three_cards(unit)
    entries = [(first, first_bank.name, 1, True), (second, second_bank.name, 1, True), (third, third_bank.name, 1, True)]
    before = {slot: hardware(slot) for slot in (first, second, third)}
    sim.fail_call("write", LOST_WRITE, slot=second, reg=where(second_bank, 1)[0])
    with pytest.raises(slu.DriverError) as caught:
        unit.set_banks(entries)
    assert caught.value.text == slu.library().last_error_detail()
    sim.clear_failures()
    assert (caught.value.code, caught.value.writes) == (LOST_WRITE, 1)
    assert [hardware(slot) != before[slot] for slot in (first, second, third)] == [True, False, False]
    assert unit.set_banks(entries) == 2, "the same call sends what the cards missed"


def test_an_attached_unit_lists_banks_and_refuses_to_set_them(unit):
    slot, banks = cards_with_banks(unit)[0]
    with slu.attach(0) as looking:
        assert looking.card(slot).banks == banks
        with pytest.raises(slu.ReadOnlyError):
            looking.set_banks([(slot, banks[0].name, 1, True)])
        with pytest.raises(slu.ReadOnlyError):
            looking.card(slot).bank(banks[0].name).get(1)


def pin_slot(unit: slu.Unit, instrument_bus: bool) -> int:
    for info in unit.slots():
        caps = info.capabilities
        if caps and caps.kind == "pin" and (caps.uut_to_inst_bus_relays > 0) == instrument_bus:
            return info.slot
    raise AssertionError("no such pin matrix card")


def test_relays_take_the_bank_names_and_land_where_the_bank_says(unit):
    slot = pin_slot(unit, instrument_bus=True)
    pin = unit.pin(slot)
    for bank in pin.banks:
        before = hardware(slot)
        assert pin.relays([(bank.name, bank.elements, True)]) == 1, bank.name
        reg, mask = where(bank, bank.elements)
        assert changed(before, hardware(slot)) == {reg: mask}, bank.name
        assert pin.bank(bank.name).get(bank.elements), bank.name
    pin.open_all()
    assert not any(state for bank in pin.banks for state in pin.bank(bank.name).states())


# The same relays by the former group names and by the bank names.
SAME_RELAYS = [
    ([("row", 2, 7, True)], [("abus2-row", 7, True)]),
    ([("instbus", 4, 3, True)], [("abus4-instbus", 3, True)]),
    ([("uut", 5, True), ("aux", 2, True), ("bypass", 3, True)],
     [("uut-instbus", 5, True), ("aux", 2, True), ("bypass", 3, True)]),
]


@pytest.mark.parametrize("former,banks", SAME_RELAYS, ids=["row", "instbus", "uut aux bypass"])
def test_the_former_group_names_and_the_bank_names_set_the_same_relays(unit, former, banks):
    slot = pin_slot(unit, instrument_bus=True)
    pin = unit.pin(slot)
    pin.relays(former)
    by_former = hardware(slot)
    unit.reset()
    assert hardware(slot) != by_former
    pin.relays(banks)
    assert hardware(slot) == by_former


def test_a_bank_name_the_card_lacks_is_an_argument_error_in_the_librarys_words(unit):
    slot = pin_slot(unit, instrument_bus=False)
    before = hardware(slot)
    with pytest.raises(slu.ArgumentError) as caught:
        unit.pin(slot).relays([("aux", 1, True), ("abus1-instbus", 1, True)])
    assert (caught.value.function, caught.value.writes) == ("SetPinCardRelays", 0)
    assert caught.value.text.startswith("relay group 'abus1-instbus': ")
    assert all(bank.name in str(caught.value) for bank in unit.pin(slot).banks)
    assert hardware(slot) == before


def test_a_library_without_banks_says_so_when_they_are_asked_for(unit, monkeypatch):
    lib = slu.library()
    hidden = ("GetSlotBanks", "FindSlotBank", "SetBankElements", "GetBankElements")
    monkeypatch.setattr(lib, "has", lambda name: name not in hidden and hasattr(lib.cdll, name))
    for call in (lambda: unit.card(1).banks, lambda: unit.card(1).bank("switch"),
                 lambda: unit.set_banks([(1, 0, 1, True)]), lambda: unit.get_banks([(1, 0, 1)])):
        with pytest.raises(slu.LibraryTooOldError, match="is not in the loaded libslu"):
            call()
    # What does not need them still works.
    unit.load(1).switch(1, True)
    assert unit.pin(8).relays([("aux", 1, True)]) == 1
    with pytest.raises(ValueError, match="one of aux"):
        unit.pin(8).relays([("abus1-row", 1, True)])
