// The archive files' parsers over arbitrary file contents: one target per parser, chosen by
// MAV_ARCHIVE_FILES_PARSER (1 name table, 2 configuration, 3 archive file, 4 settings list).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "collector/file_archive_reader.h"

// Runs one input through the parser compiled in and aborts when a result breaks a rule, so that
// wrong answers stop the run as crashes do. The archive file branch cuts its input into a small
// configuration and a file body, then decodes the body record by record. Input too short or of
// uneven length returns 0 before any decoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavArc;
#if MAV_ARCHIVE_FILES_PARSER == 1
  TmavArcReadListDirectoryPar table;
  table.Load(data, size);
  for (int i = 1; i < table.getCount(); ++i)
    if (table.Get(i - 1).Number > table.Get(i).Number) std::abort();
  // Numbers may repeat, so a lookup only has to find some entry, not this one.
  for (int i = 0; i < table.getCount(); ++i)
    if (!table.Find(table.Get(i).Number)) std::abort();
#elif MAV_ARCHIVE_FILES_PARSER == 2
  std::vector<TmavArcReadFilesConfigNPar> pars;
  for (const auto kind : {taPeriodicAnalog, taPeriodicCounter, taEvent}) {
    // The vector is shared by the three kinds, so entries left from an earlier kind would break
    // the count: 16 bytes give 4 analog or 3 counter entries.
    const bool fits = mavArcFilesParseConfig(kind, data, size, pars);
    const size_t entry = kind == taPeriodicAnalog ? 3 : 4;
    if (fits && (kind == taEvent || pars.size() * entry + 4 != size)) std::abort();
  }
#elif MAV_ARCHIVE_FILES_PARSER == 3
  // The first bytes choose the kind and the configuration; the rest is the file.
  if (size < 2) return 0;
  const TmavArcEnumTypeArc kinds[] = {taPeriodicAnalog, taPeriodicCounter, taEvent};
  const TmavArcEnumTypeArc kind = kinds[data[0] % 3];
  std::vector<TmavArcReadFilesConfigNPar> config;
  const size_t n = data[1] % 9;
  if (size < 2 + 2 * n) return 0;
  for (size_t i = 0; i < n; ++i) config.push_back({data[2 + 2 * i], data[3 + 2 * i]});
  const uint8_t* file = data + 2 + 2 * n;
  const size_t length = size - 2 - 2 * n;
  const int64_t r = mavArcFilesRecordSize(kind, static_cast<int32_t>(n));
  // A record size of 0 must be refused first, or the remainder would divide by zero.
  if (r <= 0 || length % static_cast<size_t>(r) != 0) return 0;
  const int64_t headers = mavArcFilesHeaderRecords(kind);
  const int64_t records = static_cast<int64_t>(length) / r;
  if (records < headers) return 0;
  const auto header = mavArcFilesParseHeader(kind, file, r);
  TmavArcReadListDirectoryPar names;
  names.Load(file, length);
  TmavArcFilesLayout layout{kind, 17, &config, mavArcGetPeriodInSec(header.TypePeriod, header.Period), &names};
  TmavArcFilesRecord record;
  for (int64_t i = headers; i < records; ++i) {
    mavArcFilesDecodeRecord(layout, file + i * r, record);
    if (!record.Valid && !record.Values.empty()) std::abort();
    // Values can be left out, so n is an upper bound.
    if (record.Values.size() > (kind == taEvent ? 1 : n)) std::abort();
    for (const auto& v : record.Values)
      if (v.Code.empty()) std::abort();
  }
#else
  mavArcFilesTimeAsIs(std::string_view(reinterpret_cast<const char*>(data), size));
#endif
  return 0;
}
