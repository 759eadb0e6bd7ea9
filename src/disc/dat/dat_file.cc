#include "disc/dat/dat_file.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "disc/image/disc_error.h"
#include "disc/image/disc_layout.h"
#include "io/file_stream.h"
#include "io/file_system.h"
#include "sector/image_look.h"

namespace {

// The XML a game or a rom is named in: a name a line may show, of a bounded
// length.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 1024) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// The value of attribute `name` of a start tag, or null.
const XML_Char* AttributeOf(const XML_Char** attributes, const char* name) {
  for (const XML_Char** at = attributes; *at; at += 2)
    if (std::string_view(*at) == name) return at[1];
  return nullptr;
}

// One parse: expat's events into the games of a DatFile, stopped at the
// first thing that makes it no DAT or breaks a bound.
class DatParser {
 public:
  explicit DatParser(DatFile* dat) : dat_(dat), parser_(XML_ParserCreate("UTF-8")) {
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &DatParser::OnStart, &DatParser::OnEnd);
    // No entity is ever expanded: a declaration ends the parse before a
    // reference to it can be met, and no DTD outside the file is read.
    XML_SetEntityDeclHandler(parser_, &DatParser::OnEntity);
    XML_SetSkippedEntityHandler(parser_, &DatParser::OnSkippedEntity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~DatParser() { XML_ParserFree(parser_); }
  DatParser(const DatParser&) = delete;
  DatParser& operator=(const DatParser&) = delete;

  // Parses the next bytes (the last ones when `last`); false with error().
  bool Feed(std::string_view bytes, bool last) {
    // Expat keeps a tag (or a text) whole until it ends: none may be longer
    // than the bound, so that neither memory nor work grows with one.
    for (const char c : bytes) {
      ++run_;
      if (c == '\n') ++lines_;
      if (c == '>') run_ = 0;
      if (run_ > kMaxDatRun) {
        Stop("a tag or a text of more than " + std::to_string(kMaxDatRun) + " bytes", lines_);
        return false;
      }
    }
    if (XML_Parse(parser_, bytes.data(), static_cast<int>(bytes.size()), last) ==
        XML_STATUS_ERROR) {
      if (error_.empty())
        error_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) +
                 ": not XML: " + XML_ErrorString(XML_GetErrorCode(parser_));
      return false;
    }
    if (!last) return true;
    if (dat_->games.empty()) {
      error_ = "line " + std::to_string(lines_) + ": it lists no game";
      return false;
    }
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  void Stop(const std::string& why, uint64_t line = 0) {
    if (error_.empty())
      error_ =
          "line " + std::to_string(line ? line : XML_GetCurrentLineNumber(parser_)) + ": " + why;
    XML_StopParser(parser_, XML_FALSE);
  }

  static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<DatParser*>(self)->Start(name, attributes);
  }
  static void OnEnd(void* self, const XML_Char*) {
    auto* parser = static_cast<DatParser*>(self);
    if (--parser->depth_ == 1) parser->in_game_ = false;
  }
  static void OnEntity(void* self, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<DatParser*>(self)->Stop(std::string("it declares the entity ") + name +
                                        ": a DAT is read without entities");
  }
  static void OnSkippedEntity(void* self, const XML_Char* name, int) {
    static_cast<DatParser*>(self)->Stop(std::string("it names the entity ") + name +
                                        ", which it does not declare");
  }

  void Start(std::string_view element, const XML_Char** attributes) {
    if (++depth_ > kMaxDatDepth)
      return Stop("elements nested more than " + std::to_string(kMaxDatDepth) + " deep");
    if (depth_ == 1 && element != "datafile")
      return Stop("its root element is <" + std::string(element.substr(0, 40)) +
                  ">: no DAT (a DAT's is <datafile>)");
    if (depth_ == 2 && (element == "game" || element == "machine")) return StartGame(attributes);
    if (depth_ == 3 && in_game_ && element == "rom") return AddRom(attributes);
  }

  void StartGame(const XML_Char** attributes) {
    const XML_Char* name = AttributeOf(attributes, "name");
    if (!name || !IsPlainName(name))
      return Stop(
          "a game without a name, or one of control characters or of more than 1024 "
          "bytes");
    if (!names_.insert(name).second)
      return Stop(std::string("a second game named \"") + name + "\"");
    dat_->games.push_back({name, {}});
    in_game_ = true;
  }

  void AddRom(const XML_Char** attributes) {
    FileSums rom;
    const XML_Char* name = AttributeOf(attributes, "name");
    if (!name || !IsPlainName(name))
      return Stop(
          "a rom without a name, or one of control characters or of more than 1024 "
          "bytes");
    rom.name = name;
    if (const XML_Char* size = AttributeOf(attributes, "size")) {
      const std::string_view digits(size);
      if (digits.empty() || digits.size() > 15 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Stop("rom " + rom.name + ": its size is no number of bytes");
      rom.size = std::stoll(std::string(digits));
    }
    const struct {
      const char* attribute;
      size_t digits;
      std::string* into;
    } sums[] = {{"crc", 8, &rom.crc}, {"md5", 32, &rom.md5}, {"sha1", 40, &rom.sha1}};
    for (const auto& sum : sums) {
      const XML_Char* value = AttributeOf(attributes, sum.attribute);
      if (!value) continue;
      std::string hex(value);
      std::transform(hex.begin(), hex.end(), hex.begin(),
                     [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
      if (hex.size() != sum.digits || hex.find_first_not_of("0123456789abcdef") != hex.npos)
        return Stop("rom " + rom.name + ": its " + sum.attribute + " is not " +
                    std::to_string(sum.digits) + " hex digits");
      *sum.into = hex;
    }
    dat_->games.back().roms.push_back(std::move(rom));
  }

  DatFile* dat_;
  XML_Parser parser_;
  std::string error_;
  int depth_ = 0;
  bool in_game_ = false;
  std::unordered_set<std::string> names_;
  size_t run_ = 0;
  uint64_t lines_ = 1;
};

}  // namespace

bool ParseDat(std::string_view text, DatFile* dat, std::string* error) {
  dat->games.clear();
  if (static_cast<int64_t>(text.size()) > kMaxDatBytes) {
    *error = "a DAT of more than " + std::to_string(kMaxDatBytes) + " bytes";
    return false;
  }
  DatParser parser(dat);
  // In pieces, as a file is read: no one call is given more than an int.
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t at = 0;; at += kPiece) {
    const bool last = text.size() - at <= kPiece;
    if (!parser.Feed(text.substr(at, kPiece), last)) {
      *error = parser.error();
      return false;
    }
    if (last) return true;
  }
}

DatFile ReadDatFile(const std::string& path) {
  int64_t size = 0;
  if (RegularFileSize(path, &size) && size > kMaxDatBytes)
    throw EDiscError(DiscFault::BadInput, path + ": a DAT of more than " +
                                              std::to_string(kMaxDatBytes) + " bytes: not read");
  std::unique_ptr<TFileStreamMy> file = OpenImageFile(path, false, "");
  DatFile dat;
  dat.path = path;
  DatParser parser(&dat);
  std::string piece(size_t{1} << 20, '\0');
  try {
    // The size it has now bounds what is read, whatever it grows to.
    size = file->Size();
    if (size > kMaxDatBytes)
      throw EDiscError(DiscFault::BadInput, path + ": a DAT of more than " +
                                                std::to_string(kMaxDatBytes) + " bytes: not read");
    for (int64_t at = 0;;) {
      const int64_t n = std::min<int64_t>(size - at, static_cast<int64_t>(piece.size()));
      file->ReadExact(piece.data(), n);
      at += n;
      if (!parser.Feed(std::string_view(piece.data(), static_cast<size_t>(n)), at == size))
        throw EDiscError(DiscFault::BadInput, path + ": " + parser.error());
      if (at == size) break;
    }
    file->Release();
  } catch (const EStreamError& failure) {
    throw EDiscError(DiscFault::Io, "cannot read " + path + ": " + failure.what());
  }
  return dat;
}

std::vector<DatFile> ReadDatFiles(const std::vector<std::string>& paths) {
  std::vector<DatFile> dats;
  for (const std::string& path : paths) {
    const PathKind kind = PathKindOf(path);
    if (kind != PathKind::Directory && kind != PathKind::EmptyDirectory) {
      dats.push_back(ReadDatFile(path));
      continue;
    }
    std::vector<std::string> names = NamesInFolder(
        path,
        [](const std::string& name) {
          const std::string extension = ExtensionOf(name);
          return extension == ".dat" || extension == ".xml";
        },
        100000);
    if (names.empty())
      throw EDiscError(DiscFault::BadInput, path + " holds no DAT (no .dat or .xml file)");
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) dats.push_back(ReadDatFile(InFolder(path, name)));
  }
  return dats;
}
