/*
 * Declares OutputError as a variant of three reasons an answer cannot be handed out. It can be
 * built implicitly from any alternative, and is<> tests which one it holds.
 */
#pragma once
// Why an answer could not be made safe to hand out.
#include <string>
#include <variant>

#include "config/hub_error.h"

struct OutputError {
  struct NotObject {};
  struct Bound { HubError error; };
  struct Serialise { std::string text; };

  using Variant = std::variant<NotObject, Bound, Serialise>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative>
  OutputError(Alternative alternative) : value(std::move(alternative)) {}

  template <typename Alternative>
  bool is() const {
    return std::holds_alternative<Alternative>(value);
  }

  std::string text() const;

  Variant value;
};
