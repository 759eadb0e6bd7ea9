#include "cli/codec_run.h"

#include "cli/mode_open.h"
#include "io/file_identity.h"

bool OpenCodecStreams(const std::string& input, const std::string& output,
                      const std::vector<FileId>& refused, const Console& console,
                      CodecStreams* streams) {
  if (!FileExists(input)) {
    console.Line("File <" + input + "> not found!");
    return false;
  }
  OpenRules create_rules;
  create_rules.refused = refused;
  create_rules.defer_truncation = true;
  return OpenOrSay(&streams->input, input, OpenKind::Read,
                   "Cannot open <" + input + "> input file!", console) &&
         OpenOrSay(&streams->output, output, OpenKind::Create,
                   "Cannot create <" + output + "> output file!", console, create_rules);
}

bool EmptyCreatedFiles(const std::vector<CreatedFile>& files, const Console& console) {
  for (const CreatedFile& file : files) {
    try {
      file.stream->TruncateToEmpty();
    } catch (const EStreamError&) {
      console.Line(file.failure_line);
      return false;
    }
  }
  return true;
}

void FinishCodec(LoopEnd end, const TFileStreamMy& rip, const std::vector<SizeLine>& sizes,
                 const std::vector<TFileStreamMy*>& outputs, const SectorLayout& layout,
                 const Console& console) {
  // A size that cannot be asked escapes before anything says the run ended.
  const int64_t rip_size = rip.Size();
  std::vector<int64_t> values;
  values.reserve(sizes.size());
  for (const SizeLine& line : sizes) values.push_back(line.stream->Size());
  for (TFileStreamMy* output : outputs) {
    try {
      output->Release();
    } catch (const EStreamError&) {
      end = LoopEnd::Fault;
    }
  }
  // A loop that stopped on a fault rather than at the end of its input has
  // not done the whole job, and must not say so.
  console.Line(end == LoopEnd::EndOfInput ? "Done!" : "ERROR!");
  if (layout.DataSize > 0) console.Line("Sectors: " + Dec(rip_size / layout.DataSize));
  for (size_t i = 0; i < sizes.size(); ++i) console.Line(sizes[i].label + Dec(values[i]));
}
