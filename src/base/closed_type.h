#pragma once
// The shape shared by the closed types (errors and verdicts): a variant of
// small structs, built implicitly from any one of them and asked which one it
// holds. `Cases` declares the structs and `Variant` over them; the type that
// derives from ClosedType<Cases> adds its display text:
//
//   struct FooErrorCases {
//     struct Busy {};
//     struct Io { SystemError error; };
//     using Variant = std::variant<Busy, Io>;
//   };
//   struct FooError : ClosedType<FooErrorCases> {
//     using ClosedType::ClosedType;
//     std::string text() const;
//   };
#include <type_traits>
#include <utility>
#include <variant>

template <typename Cases>
struct ClosedType : Cases {
  using Variant = typename Cases::Variant;

  template <typename Alternative>
  requires std::is_constructible_v<Variant, Alternative> ClosedType(Alternative alternative)
      : value(std::move(alternative)) {}

  template <typename Alternative>
  bool is() const {
    return std::holds_alternative<Alternative>(value);
  }

  bool operator==(const ClosedType& other) const { return value == other.value; }

  Variant value;
};
