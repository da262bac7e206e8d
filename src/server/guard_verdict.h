#pragma once
// What the guard decided about an execute_script call, as the journal keeps it.
#include <variant>
#include <vector>

#include "security/guard_category.h"

struct GuardVerdict {
  struct Clean {};
  // The distinct categories of the findings, ascending.
  struct Refused { std::vector<GuardCategory> categories; };
  // allow_dangerous_scripts lifted the guard.
  struct Bypassed {};

  using Variant = std::variant<Clean, Refused, Bypassed>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative>
  GuardVerdict(Alternative alternative) : value(std::move(alternative)) {}

  template <typename Alternative>
  bool is() const {
    return std::holds_alternative<Alternative>(value);
  }

  Variant value;
};
