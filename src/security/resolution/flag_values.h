#pragma once
// The values an integer expression (the flags of os.open) may have when the
// script runs, computed with Python's integer operators. Each possible value
// is exact, or unknown with the bits it certainly has set (`x | O_CREAT` has
// O_CREAT whatever x is), or no integer at all (a text, None, a float), which
// os.open refuses with TypeError. A value that does not fit 64 bits is
// unknown; an operation that raises (a division by zero, a negative shift)
// gives no value, since the call it feeds is never made.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "python/syntax_tree.h"

struct FlagValue {
  enum class Kind : std::uint8_t { Exact, Unknown, NotInteger };
  Kind kind = Kind::Unknown;
  // Exact: the value. Unknown: the bits certainly set (in two's complement).
  // NotInteger: 1 when true in a condition, 0 when false, -1 when not known.
  std::int64_t bits = 0;

  static FlagValue known(std::int64_t value) { return {Kind::Exact, value}; }
  static FlagValue unknown(std::int64_t ones = 0) { return {Kind::Unknown, ones}; }
  static FlagValue not_integer(std::optional<bool> truth) {
    return {Kind::NotInteger, truth ? std::int64_t{*truth} : -1};
  }
  bool is_exact() const { return kind == Kind::Exact; }
  bool operator==(const FlagValue&) const = default;
  auto operator<=>(const FlagValue&) const = default;
};

// More possible values than this in one expression fail the analysis closed.
inline constexpr std::size_t MAX_FLAG_ALTERNATIVES = 256;

// The possible values, each once.
using FlagValues = std::vector<FlagValue>;

// Sorts and removes repeated values.
void normalise(FlagValues& values);

// What the operator gives for one pair of values: appended to `out` (nothing
// when it raises).
void apply_binary(python::Operator op, FlagValue left, FlagValue right, FlagValues& out);
void apply_unary(python::UnaryOperator op, FlagValue operand, FlagValues& out);

// A comparison chain gives True or False: exactly when every operand is one
// exact value and every operator orders integers, both otherwise.
FlagValues compare_values(std::span<const FlagValues> operands, std::span<const python::CmpOperator> ops);

// `a or b or ...` and `a and b and ...`: each operand's values in turn, the
// first that decides the result ending the chain for that value.
FlagValues bool_op_values(python::BoolOperator op, std::span<const FlagValues> operands);
