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
// `path`'s extension in lower case ("" when it has none): ".cue" for
// "Game.CUE".  The one way a file's kind is told by its name.
std::string ExtensionOf(const std::string& path);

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

// True when `head` has a UDF volume recognition sequence (an NSR02 or NSR03
// descriptor in a 2048-byte sector from 16 to 23) and no ISO 9660
// descriptor in sector 16: a UDF file system alone.
bool LooksLikeUdfOnly(std::string_view head);
constexpr size_t kUdfLookBytes = size_t{24} * 2048;  // sectors 0 to 23

// True when `head` reads as a TOC file of cdrdao's: text whose first word,
// past "//" comments, is CD_DA, CD_ROM, CD_ROM_XA, CD_I or TRACK.
bool LooksLikeTocSheet(std::string_view head);

// How many bytes of a file `LooksLikePlainIso` and the CUE checks need.
constexpr size_t kLookBytes = size_t{17} * 2048;
