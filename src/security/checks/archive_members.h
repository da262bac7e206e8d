#pragma once
// The members of a tar archive name their own paths: `../x`, an absolute name
// or a link member lands wherever it says unless the extraction is given a
// filter that keeps members inside its destination ('data' or 'tar').
// A zip archive's member names are made safe by zipfile itself.
#include <cstdint>
#include <string_view>

#include "security/checks/call_argument.h"
#include "security/resolution/analysis_state.h"
#include "security/tables/write_call_table.h"

// What an extraction's call gives: its `filter`, and for shutil.unpack_archive
// its `format` and the archive's file.
struct ExtractionArguments {
  ModeArgument filter;
  ModeArgument format;
  ModeArgument archive;
};

// An extraction of tar members without a filter that keeps them inside is a
// WriteOutsideWorkDir finding "{label} without filter='data'", whatever its
// destination. shutil.unpack_archive extracts tar members unless its format,
// or the name of its file when no format is given, says zip.
void check_archive_members(AnalysisState& state, ArchiveMembers members, const ExtractionArguments& arguments,
                           std::uint64_t line, std::string_view label);
