// Little-endian reads and writes of IPMI fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gsensor::detail {

inline uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void putLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies a NUL-terminated text into a field of `capacity` bytes; the field always
// ends up terminated, a longer text is cut. Returns the bytes written, NUL included.
inline size_t copyText(char *field, size_t capacity, const char *text) {
    if (capacity == 0)
        return 0;
    size_t n = strnlen(text, capacity - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
    return n + 1;
}

// Copies the start of a NUL-terminated text into a fixed field of `capacity` bytes,
// zero-padding a shorter text. A text of `capacity` characters or more fills the
// field without a terminator, so readers bound it by the field's size.
inline void copyFixedField(char *field, size_t capacity, const char *text) {
    size_t n = strnlen(text, capacity);
    std::memcpy(field, text, n);
    std::memset(field + n, 0, capacity - n);
}

}  // namespace gsensor::detail
