/*
 * Evaluates Python's integer operators over the possible flag values. Exact pairs go through
 * 64-bit arithmetic that reports overflow, with Python's rounding and errors for floor division,
 * modulo, powers and shifts. Unknown operands keep only the bits that `|`, `&` and shifts by a
 * known count can vouch for. apply_binary and apply_unary append results for one value pair at a
 * time, while comparisons and boolean chains take whole value lists and give truths as 0 and 1.
 */
#include "security/resolution/flag_values.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

constexpr std::int64_t MIN_VALUE = std::numeric_limits<std::int64_t>::min();
constexpr int VALUE_BITS = 64;

// The value of a pair of exact operands: a value, none when Python raises,
// unknown when the result does not fit, or a float.
struct Exact {
  enum class Kind { Value, Raises, Unknown, Float } kind;
  std::int64_t value = 0;
};

Exact value(std::int64_t v) { return {Exact::Kind::Value, v}; }
constexpr Exact RAISES{Exact::Kind::Raises};
constexpr Exact UNKNOWN{Exact::Kind::Unknown};
constexpr Exact FLOAT{Exact::Kind::Float};

template <typename Operation>
Exact checked(Operation operation, std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  // The overflow builtins return true when the exact result did not fit, and the result is then
  // unknown rather than wrapped.
  if (operation(a, b, &result)) return UNKNOWN;
  return value(result);
}

bool add(std::int64_t a, std::int64_t b, std::int64_t* out) { return __builtin_add_overflow(a, b, out); }
bool subtract(std::int64_t a, std::int64_t b, std::int64_t* out) { return __builtin_sub_overflow(a, b, out); }
bool multiply(std::int64_t a, std::int64_t b, std::int64_t* out) { return __builtin_mul_overflow(a, b, out); }

// Python's // rounds towards minus infinity.
Exact floor_divide(std::int64_t a, std::int64_t b) {
  if (b == 0) return RAISES;
  // The only quotient that overflows: -2^63 // -1 is 2^63.
  if (a == MIN_VALUE && b == -1) return UNKNOWN;
  std::int64_t quotient = a / b;
  // C++ truncates towards zero: -7 / 2 gives -3 there, with remainder -1 and differing signs, so
  // it becomes -4 as in Python.
  if (a % b != 0 && ((a < 0) != (b < 0))) --quotient;
  return value(quotient);
}

// Python's % takes the sign of the divisor.
Exact modulo(std::int64_t a, std::int64_t b) {
  if (b == 0) return RAISES;
  // Every integer is a multiple of -1, and this also keeps -2^63 % -1 away from C++'s %.
  if (b == -1) return value(0);
  std::int64_t remainder = a % b;
  // -7 % 2: C++ gives -1, the signs differ, and adding 2 gives 1. 7 % -2: C++ gives 1, and adding
  // -2 gives -1.
  if (remainder != 0 && ((remainder < 0) != (b < 0))) remainder += b;
  return value(remainder);
}

// A negative exponent gives a float (or raises for 0).
Exact power(std::int64_t base, std::int64_t exponent) {
  // 0 ** -1 raises ZeroDivisionError, and any other base gives a float.
  if (exponent < 0) return base == 0 ? RAISES : FLOAT;
  // Bases 0, 1 and -1 never grow, so they are answered without looping even for huge exponents: 0
  // ** 0 is 1, 0 ** 5 is 0.
  if (base == 0 || base == 1) return value(exponent == 0 ? 1 : base);
  if (base == -1) return value(exponent % 2 == 0 ? 1 : -1);
  std::int64_t result = 1;
  for (std::int64_t i = 0; i < exponent; ++i) {
    // |base| >= 2, so 63 steps at most before the result leaves 64 bits.
    if (multiply(result, base, &result)) return UNKNOWN;
  }
  return value(result);
}

Exact shift_left(std::int64_t a, std::int64_t count) {
  if (count < 0) return RAISES;
  if (a == 0) return value(0);
  // 1 << 63 does not fit in int64. Counts below 63 multiply by a power of two, which keeps the
  // overflow check: 3 << 62 is unknown.
  if (count >= VALUE_BITS - 1) return UNKNOWN;
  return checked(multiply, a, std::int64_t{1} << count);
}

Exact shift_right(std::int64_t a, std::int64_t count) {
  if (count < 0) return RAISES;
  // Shifting by 64 or more is undefined in C++, while Python leaves only the sign: -1 for
  // negatives, 0 otherwise.
  if (count >= VALUE_BITS) return value(a < 0 ? -1 : 0);
  // On int64, >> is arithmetic and so floors like Python: -5 >> 1 is -3.
  return value(a >> count);
}

Exact exact_binary(python::Operator op, std::int64_t a, std::int64_t b) {
  switch (op) {
    case python::Operator::Add: return checked(add, a, b);
    case python::Operator::Sub: return checked(subtract, a, b);
    case python::Operator::Mult: return checked(multiply, a, b);
    case python::Operator::FloorDiv: return floor_divide(a, b);
    case python::Operator::Mod: return modulo(a, b);
    case python::Operator::Pow: return power(a, b);
    case python::Operator::LShift: return shift_left(a, b);
    case python::Operator::RShift: return shift_right(a, b);
    case python::Operator::BitOr: return value(a | b);
    case python::Operator::BitXor: return value(a ^ b);
    case python::Operator::BitAnd: return value(a & b);
    // True division of integers gives a float, or raises on a zero divisor.
    case python::Operator::Div: return b == 0 ? RAISES : FLOAT;
    case python::Operator::MatMult: return RAISES;  // not defined for integers
  }
  return UNKNOWN;
}

// Reinterprets the bits as unsigned, so the shifts in partly_known are defined for negative values
// too.
std::uint64_t ones(FlagValue v) { return static_cast<std::uint64_t>(v.bits); }

FlagValue with_ones(std::uint64_t bits) { return FlagValue::unknown(static_cast<std::int64_t>(bits)); }

// The bits certainly set when an operand is unknown: `|` keeps the bits of
// both, `&` those both certainly have, a shift by a known count moves them.
// Every other operator leaves nothing known.
std::optional<FlagValue> partly_known(python::Operator op, FlagValue left, FlagValue right) {
  switch (op) {
    case python::Operator::BitOr: return with_ones(ones(left) | ones(right));
    case python::Operator::BitAnd: return with_ones(ones(left) & ones(right));
    case python::Operator::LShift:
    case python::Operator::RShift: {
      // A shift by an unknown count may move the known bits anywhere.
      if (!right.is_exact()) return FlagValue::unknown();
      // A negative count raises, so no value results.
      if (right.bits < 0) return std::nullopt;
      if (right.bits >= VALUE_BITS) return FlagValue::unknown();
      const auto count = static_cast<int>(right.bits);
      // Known ones 0b100 shifted left by 2 become 0b10000; bits pushed past either end are
      // dropped.
      return with_ones(op == python::Operator::LShift ? ones(left) << count : ones(left) >> count);
    }
    default: return FlagValue::unknown();
  }
}

// Whether the value is true in a condition; none when that is not known.
std::optional<bool> truth(FlagValue v) {
  switch (v.kind) {
    case FlagValue::Kind::Exact: return v.bits != 0;
    // An unknown with any bit certainly set is nonzero and so true; with none known it may still
    // be 0.
    case FlagValue::Kind::Unknown: return v.bits != 0 ? std::optional<bool>(true) : std::nullopt;
    case FlagValue::Kind::NotInteger: return v.bits < 0 ? std::nullopt : std::optional<bool>(v.bits != 0);
  }
  return std::nullopt;
}

bool orders_integers(python::CmpOperator op) {
  switch (op) {
    case python::CmpOperator::Eq:
    case python::CmpOperator::NotEq:
    case python::CmpOperator::Lt:
    case python::CmpOperator::LtE:
    case python::CmpOperator::Gt:
    case python::CmpOperator::GtE: return true;
    default: return false;
  }
}

bool compare(python::CmpOperator op, std::int64_t a, std::int64_t b) {
  switch (op) {
    case python::CmpOperator::Eq: return a == b;
    case python::CmpOperator::NotEq: return a != b;
    case python::CmpOperator::Lt: return a < b;
    case python::CmpOperator::LtE: return a <= b;
    case python::CmpOperator::Gt: return a > b;
    case python::CmpOperator::GtE: return a >= b;
    default: return false;
  }
}

// False and True as the integers 0 and 1, the answer whenever a truth is not known.
const FlagValues BOTH_TRUTH_VALUES = {FlagValue::known(0), FlagValue::known(1)};

}  // namespace

void normalise(FlagValues& values) {
  // The defaulted ordering compares kind first and then bits, so equal values end up side by side
  // for unique.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

void apply_binary(python::Operator op, FlagValue left, FlagValue right, FlagValues& out) {
  // With anything but integers the result is no integer either, or raises.
  if (left.kind == FlagValue::Kind::NotInteger || right.kind == FlagValue::Kind::NotInteger) {
    out.push_back(FlagValue::not_integer(std::nullopt));
    return;
  }
  if (!left.is_exact() || !right.is_exact()) {
    // No result here means the operation raises, so nothing is appended.
    if (const auto result = partly_known(op, left, right)) out.push_back(*result);
    return;
  }
  const Exact result = exact_binary(op, left.bits, right.bits);
  switch (result.kind) {
    case Exact::Kind::Value: out.push_back(FlagValue::known(result.value)); return;
    case Exact::Kind::Unknown: out.push_back(FlagValue::unknown()); return;
    case Exact::Kind::Float: out.push_back(FlagValue::not_integer(std::nullopt)); return;
    case Exact::Kind::Raises: return;
  }
}

void apply_unary(python::UnaryOperator op, FlagValue operand, FlagValues& out) {
  const bool integer = operand.kind != FlagValue::Kind::NotInteger;
  switch (op) {
    // + keeps an integer as it is, but on a non-integer its truth is dropped.
    case python::UnaryOperator::UAdd: out.push_back(integer ? operand : FlagValue::not_integer(std::nullopt)); return;
    case python::UnaryOperator::Invert:
      if (!integer) return;  // ~ of a float or a text raises
      out.push_back(operand.is_exact() ? FlagValue::known(~operand.bits) : FlagValue::unknown());
      return;
    case python::UnaryOperator::USub:
      if (!integer) {
        out.push_back(FlagValue::not_integer(std::nullopt));
      } else {
        // -(-2^63) does not fit 64 bits, so it is unknown.
        out.push_back(operand.is_exact() && operand.bits != MIN_VALUE ? FlagValue::known(-operand.bits)
                                                                      : FlagValue::unknown());
      }
      return;
    case python::UnaryOperator::Not:
      if (const auto true_value = truth(operand)) {
        out.push_back(FlagValue::known(*true_value ? 0 : 1));
      } else {
        out.insert(out.end(), BOTH_TRUTH_VALUES.begin(), BOTH_TRUTH_VALUES.end());
      }
      return;
  }
}

FlagValues compare_values(std::span<const FlagValues> operands, std::span<const python::CmpOperator> ops) {
  bool result = true;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const FlagValues& left = operands[i];
    const FlagValues& right = operands[i + 1];
    // Only one exact value on each side lets a pair be decided: `1 < x` with x unknown gives both
    // 0 and 1.
    const bool single = left.size() == 1 && right.size() == 1 && left[0].is_exact() && right[0].is_exact();
    if (!single || !orders_integers(ops[i])) return BOTH_TRUTH_VALUES;
    // A chain holds when all its pairs do: 1 < 2 < 2 is (1 < 2) and (2 < 2), giving 0. There must
    // be one more operand than operators.
    result = result && compare(ops[i], left[0].bits, right[0].bits);
  }
  return {FlagValue::known(result ? 1 : 0)};
}

FlagValues bool_op_values(python::BoolOperator op, std::span<const FlagValues> operands) {
  // `or` ends at a true value, `and` at a false one; the last operand's
  // values all end the chain.
  const bool ends_on = op == python::BoolOperator::Or;
  FlagValues result;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const bool last = i + 1 == operands.size();
    bool goes_on = false;
    for (const FlagValue& v : operands[i]) {
      const auto true_value = truth(v);
      // A value joins the result when it may end the chain here, or when it belongs to the last
      // operand: `0 or 4` drops 0 and gives {4}.
      if (last || !true_value || *true_value == ends_on) result.push_back(v);
      // A value that may not end the chain lets the next operand be reached; when no value does,
      // later operands are never evaluated.
      if (!last && (!true_value || *true_value != ends_on)) goes_on = true;
    }
    if (!goes_on) break;
  }
  normalise(result);
  return result;
}
