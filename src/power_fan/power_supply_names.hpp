// Names of the power supplies from the FRU Device Locator records of the SDR cache.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gsensor::detail {

// Looks through the SDR cache, in cache order, for the first FRU Device Locator of
// the power supply with entity instance `instance`. On a match its device ID
// string (at most the length its type/length byte gives, ending early at a NUL)
// goes into `name`, `capacity` bytes, always terminated, and `fruDeviceId`, when
// given, receives the locator's FRU device ID. Returns whether a locator matched;
// without a match nothing is written.
bool findPowerSupplyLocator(uint8_t instance, char *name, size_t capacity, uint8_t *fruDeviceId);

}  // namespace gsensor::detail
