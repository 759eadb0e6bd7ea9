/*
 * Turns an edit plan and its text output into one JSON document, writing nothing to the image.
 */
#include "disc/journal/dry_run.h"

#include "disc/journal/json_text.h"

std::string DryRunJson(const std::string& image, const std::string& verb, const std::string& path,
                       const EditPlan& plan, const std::string& lines) {
  const int64_t sector = SectorSizeOf(plan.data.mode);
  nlohmann::ordered_json writes = nlohmann::ordered_json::array();
  for (const SectorWrite& write : plan.writes) {
    const int64_t within = write.offset - plan.data.offset;
    nlohmann::ordered_json lba = nullptr;
    // Stays null unless the write starts on a sector boundary at or after the track's start and
    // the track has an address. With 2048-byte sectors, a write 4096 bytes in, on a track starting
    // at 16, gets 18.
    if (within >= 0 && within % sector == 0 && plan.data.first_lba >= 0)
      lba = plan.data.first_lba + within / sector;
    writes.push_back({{"offset", write.offset},
                      {"file_sector", write.offset / sector},
                      {"lba", lba},
                      {"sectors", write.sectors}});
  }
  nlohmann::ordered_json text = nlohmann::ordered_json::array();
  // A final line end adds no empty line: "a\nb\n" gives "a" and "b". Empty lines in between are
  // kept.
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    text.push_back(lines.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? lines.size() : end + 1;
  }
  const nlohmann::ordered_json document = {
      {"image", image},        {"verb", verb},     {"path", path}, {"file", plan.data.file},
      {"sector_size", sector}, {"writes", writes}, {"lines", text}};
  return JsonText(document);
}
