#pragma once
// The reason given to the client when the guard refuses a script.
#include <cstddef>
#include <string>
#include <vector>

#include "security/tables/analysis_report.h"

// Findings listed one per line; the rest are only counted.
inline constexpr std::size_t MAX_LISTED_FINDINGS = 10;

// The header, up to MAX_LISTED_FINDINGS finding lines, a count of the others,
// and the advice line, joined by line feeds without a final one.
std::string guard_refusal_message(const std::vector<Finding>& findings);
