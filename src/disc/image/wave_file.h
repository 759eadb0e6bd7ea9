// RIFF WAVE files of CD audio (PCM, 44.1 kHz, 16 bits, stereo): where their
// samples are.  A WAVE file is outside input: every chunk is checked against
// the file, and at most 64 chunks are looked at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Up to `count` bytes of the file from byte `at` (fewer where it ends).
using ReadBytes = std::function<std::string(int64_t at, int64_t count)>;

// The first byte of the samples and their count in a file of `size` bytes.
// False with *error ("byte N: what is wrong") for a file without a RIFF
// WAVE header, a chunk past the file's end, samples of another kind, or no
// data chunk.
bool FindWaveSamples(const ReadBytes& read, int64_t size, int64_t* data, int64_t* bytes,
                     std::string* error);
