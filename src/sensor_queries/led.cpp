// LED state word decoding: how the LED is lit, its colour and its fault state.
#include <cstring>

#include "gsensor.h"

namespace gsensor::detail {
namespace {

constexpr int kLedStateMask = 0x000F;
constexpr int kLedColorMask = 0x00F0;
constexpr int kLedFaultMask = 0x0300;
constexpr unsigned kCountedBits = 0xFFFF;
constexpr int kUnknown = -1;
constexpr char kUnknownText[] = "UNKNOWN";

// One bit of a group: its number, its text and the code callers rely on.
struct LedBit {
    int bit;
    const char *text;
    int code;
};

// Bits highest first; the last entry is taken when no higher bit is set.
constexpr LedBit kLedStateBits[] = {
    {3, "SLOW BLINK", 2}, {2, "FAST BLINK", 3}, {1, "ON", 1}, {0, "OFF", 0}};
constexpr LedBit kLedColorBits[] = {
    {7, "RED", 0}, {6, "BLUE", 1}, {5, "AMBER", 2}, {4, "GREEN", 3}};
constexpr LedBit kLedFaultBits[] = {{9, "Degraded", 1}, {8, "On Line", 0}};

// Writes the text and its terminator only; the rest of the buffer keeps its bytes.
void putText(char *buffer, const char *text) {
    std::memcpy(buffer, text, std::strlen(text) + 1);
}

template <size_t N>
int decode(int value, int mask, const LedBit (&bits)[N], char *text) {
    if (!IsOneBitSetOnly(value, mask)) {
        putText(text, kUnknownText);
        return kUnknown;
    }
    for (size_t i = 0; i + 1 < N; ++i) {
        if (IsThisBitSet(value, bits[i].bit)) {
            putText(text, bits[i].text);
            return bits[i].code;
        }
    }
    putText(text, bits[N - 1].text);
    return bits[N - 1].code;
}

}  // namespace
}  // namespace gsensor::detail

using namespace gsensor::detail;

extern "C" {

GSENSOR_API int IsOneBitSetOnly(int value, int mask) {
    unsigned bits = static_cast<unsigned>(value) & static_cast<unsigned>(mask) & kCountedBits;
    return bits != 0 && (bits & (bits - 1)) == 0 ? 1 : 0;
}

GSENSOR_API int IsThisBitSet(int value, int bit) {
    if (bit < 0 || bit > 31)
        return 0;  // no such bit; shifting that far is undefined
    return static_cast<int>((static_cast<unsigned>(value) >> bit) & 1u);
}

GSENSOR_API int OEMGetLEDState(int value, char *text) {
    return decode(value, kLedStateMask, kLedStateBits, text);
}

GSENSOR_API int OEMGetLEDColor(int value, char *text) {
    return decode(value, kLedColorMask, kLedColorBits, text);
}

GSENSOR_API int OEMGetLEDFaultState(int value, char *text) {
    return decode(value, kLedFaultMask, kLedFaultBits, text);
}

}  // extern "C"
