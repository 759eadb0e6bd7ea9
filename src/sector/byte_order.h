// Numbers kept in runs of bytes, lowest byte first (little-endian) or
// highest first (big-endian), as the formats on and around a disc keep them
// (ISO 9660 both ways, CHD and Nero big-endian, WAVE, ECM and the journal
// little-endian): the one place their bytes are put together and apart.
#pragma once

#include <cstdint>

// The number of `bytes` (1 to 8) bytes at `p`.
inline uint64_t LittleAt(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}
inline uint64_t BigAt(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}
// Puts the low `bytes` (1 to 8) bytes of `value` at `p`.
inline void PutLittleAt(uint8_t* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutBigAt(uint8_t* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(LittleAt(p, 2)); }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(BigAt(p, 2)); }
inline uint32_t Le32(const uint8_t* p) { return static_cast<uint32_t>(LittleAt(p, 4)); }
inline uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(BigAt(p, 4)); }

// ISO 9660's both-byte-order fields: the little-endian number, then the
// big-endian one.
inline void PutBoth32(uint8_t* field, uint32_t value) {
  PutLittleAt(field, value, 4);
  PutBigAt(field + 4, value, 4);
}
inline void PutBoth16(uint8_t* field, uint16_t value) {
  PutLittleAt(field, value, 2);
  PutBigAt(field + 2, value, 2);
}
