// xdelta3's static Huffman secondary compression ("DJW", its number 1):
// each section coded on its own, by up to eight Huffman tables chosen
// sector by sector, the tables' code lengths themselves move-to-front and
// run coded under a small Huffman code of their own.  Bits are taken from
// each byte's lowest first; a number of several bits comes highest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes the `count` bytes at `bytes` into exactly raw->size() bytes (at
// least one), every input byte used; false when they are not such a
// section.  The work is bounded by the sizes: each byte made takes a bit.
bool DecodeDjw(const uint8_t* bytes, size_t count, std::vector<uint8_t>* raw);
