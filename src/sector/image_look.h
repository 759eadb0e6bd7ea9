// What a file handed to the split looks like from its first bytes: a raw
// image, a CUE sheet (text), or a plain ISO 9660 image (user data only), so
// that a user who passed the wrong file is told before the split makes a
// meaningless RIP of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// `text` with its ASCII letters in capitals, or in small letters; every
// other byte as it is, whatever the locale (names and keywords of images are
// compared so).
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);

// A CUE sheet's text without the UTF-8 byte-order mark it may begin with.
std::string_view WithoutByteOrderMark(std::string_view text);

// True for the keywords (in capitals) of a sheet's lines that describe the
// disc or a track and place nothing: REM, CATALOG, CDTEXTFILE, TITLE,
// PERFORMER, SONGWRITER, FLAGS and ISRC.
bool IsCueInfoKeyword(std::string_view keyword);

// True when `head`, the first bytes of a file, reads as the start of a CUE
// sheet: text whose first word is FILE or one of those keywords.
bool LooksLikeCueSheet(std::string_view head);

// The name in a sheet's first FILE line ("" when there is none in `head`).
std::string FirstCueFile(std::string_view head);

// True when `head` (at least 34816 bytes of it, else false) has no sync
// pattern at its start and an ISO 9660 volume descriptor in 2048-byte
// sector 16.
bool LooksLikePlainIso(std::string_view head);

// How many bytes of a file `LooksLikePlainIso` and the CUE checks need.
constexpr size_t kLookBytes = size_t{17} * 2048;
