// Names of IPMI codes for people: sensor types (IPMI 2.0 table 42-3), as the
// tool shows them and takes them in filters. A name's position in the table is
// its code; the codes the library looks for are named in sdr_layout.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gsensor::names {

// Sensor type 0x00 to 0x2C, by code.
constexpr const char *kSensorTypeNames[] = {
    "Reserved",                     // 0x00
    "Temperature",                  // 0x01
    "Voltage",                      // 0x02
    "Current",                      // 0x03
    "Fan",                          // 0x04
    "Physical Security",            // 0x05
    "Platform Security",            // 0x06
    "Processor",                    // 0x07
    "Power Supply",                 // 0x08
    "Power Unit",                   // 0x09
    "Cooling Device",               // 0x0A
    "Other Units",                  // 0x0B
    "Memory",                       // 0x0C
    "Drive Slot",                   // 0x0D
    "POST Memory Resize",           // 0x0E
    "System Firmware Progress",     // 0x0F
    "Event Logging Disabled",       // 0x10
    "Watchdog 1",                   // 0x11
    "System Event",                 // 0x12
    "Critical Interrupt",           // 0x13
    "Button",                       // 0x14
    "Module Board",                 // 0x15
    "Microcontroller",              // 0x16
    "Add-in Card",                  // 0x17
    "Chassis",                      // 0x18
    "Chip Set",                     // 0x19
    "Other FRU",                    // 0x1A
    "Cable",                        // 0x1B
    "Terminator",                   // 0x1C
    "System Boot Initiated",        // 0x1D
    "Boot Error",                   // 0x1E
    "OS Boot",                      // 0x1F
    "OS Critical Stop",             // 0x20
    "Slot Connector",               // 0x21
    "System ACPI Power State",      // 0x22
    "Watchdog 2",                   // 0x23
    "Platform Alert",               // 0x24
    "Entity Presence",              // 0x25
    "Monitor ASIC",                 // 0x26
    "LAN",                          // 0x27
    "Management Subsystem Health",  // 0x28
    "Battery",                      // 0x29
    "Session Audit",                // 0x2A
    "Version Change",               // 0x2B
    "FRU State",                    // 0x2C
};
constexpr size_t kSensorTypeNameCount = sizeof kSensorTypeNames / sizeof kSensorTypeNames[0];

// The name of a sensor type, or nullptr for OEM (0xC0-0xFF) and unassigned codes.
constexpr const char *sensorTypeName(uint8_t code) {
    return code < kSensorTypeNameCount ? kSensorTypeNames[code] : nullptr;
}

}  // namespace gsensor::names
