/*
 * Holds an opened unit against its station file: first the model, then the unit address, then the
 * slots in rising order. The first difference ends the check, so the error detail names one cause
 * even where several exist. Each comparison only words its finding; one helper marks the device,
 * stores the text and supplies the code to return.
 */
#include "station/chassis_check.h"

#include <string>

#include "api/error_detail.h"
#include "result_code.h"
#include "unit/slu_device.h"

namespace slu {
namespace {

int Differs(CSLUDevice& device, const std::string& what) {
    device.m_chassisDiffers = true;
    SetErrorDetail("%s: the unit differs from the chassis of the station file %s; the handle only reads",
                   what.c_str(), device.m_station->m_path.c_str());
    return kChassisMismatch;
}

}  // namespace

int CheckStationChassis(CSLUDevice& device) {
    if (!device.m_station) return kOk;
    const CStation& station = *device.m_station;
    char model[24];
    ShortName(CSLUDevice::ModelText(device.m_modelCode), model, sizeof model);
    // An empty model in the station file sets no expectation.
    if (!station.m_unitModel.empty() && station.m_unitModel != model) {
        return Differs(device, "the station file expects an " + station.m_unitModel + ", the unit is " +
                                   (model[0] != '\0' ? std::string("an ") + model
                                                     : "of model code " + std::to_string(device.m_modelCode)));
    }
    // A negative address means the file names none; 0 is compared like any other.
    if (station.m_address >= 0 && station.m_address != device.m_unitAddress) {
        return Differs(device, "the station file expects unit address " + std::to_string(station.m_address) +
                                   ", the unit answers at " + std::to_string(device.m_unitAddress));
    }
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const std::string& expected = station.m_slots[slot - 1];
        // Skipped before the card is looked at, so even an unreadable card passes here.
        if (expected == "any") continue;
        const CSLUSlotInterface* card = device.Card(slot);
        // A card object without banks is treated below like no card: it satisfies an empty slot
        // but no named card.
        bool placeholder = card != nullptr && card->Banks().count == 0;
        std::string held;
        // Tested ahead of the empty-slot case, so an unreadable card differs even where the file
        // expects nothing.
        if (card == nullptr && device.Kind(slot) != kNoCardKind) {
            held = "a card that could not be read";
        } else if (card != nullptr && !placeholder) {
            char name[24];
            ShortName(card->m_description.c_str(), name, sizeof name);
            if (expected == name) continue;
            held = std::string("the ") + name;
        } else if (expected.empty()) {
            continue;
        } else {
            held = "no card the library drives";
        }
        std::string wanted = expected.empty() ? "an empty slot" : "the " + expected;
        return Differs(device, "slot " + std::to_string(slot) + ": the station file expects " + wanted +
                                   ", the unit holds " + held);
    }
    return kOk;
}

}  // namespace slu
