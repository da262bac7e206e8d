#pragma once
// What the guard decided about an execute_script call, as the journal keeps it.
#include <variant>
#include <vector>

#include "base/closed_type.h"
#include "security/tables/guard_category.h"

struct GuardVerdictCases {
  struct Clean {};
  // The distinct categories of the findings, ascending.
  struct Refused {
    std::vector<GuardCategory> categories;
  };
  // allow_dangerous_scripts lifted the guard.
  struct Bypassed {};

  using Variant = std::variant<Clean, Refused, Bypassed>;
};

struct GuardVerdict : ClosedType<GuardVerdictCases> {
  using ClosedType::ClosedType;
};
