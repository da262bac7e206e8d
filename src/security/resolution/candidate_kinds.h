#pragma once
// The candidates that are not dotted names: what the resolution knows of a
// value besides the name it may be. A reader carries the attribute names it
// reads (operator.attrgetter('a', 'b'), operator.methodcaller('a')), a
// namespace the object whose attributes it holds as a dictionary (vars(X),
// X.__dict__), and a field reader the method of string.Formatter that reads
// attributes by the text of its first argument (get_field, vformat, format).
//
// Each is held in a CandidateList as a text that begins with '<', which no
// dotted name does, so it flows through assignments, aliases, the cache and
// the budget exactly as names do, is kept once like them, and is never taken
// for a name by a table. Only this file makes and reads those texts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/resolution/analysis_state.h"

// A reader of literal attribute names, or of names the guard cannot see
// (none); `calls`: it calls what it reads with the arguments given to its
// maker (methodcaller).
struct ReaderCandidate {
  std::vector<std::string_view> names;  // views into the candidate text
  bool calls = false;
};

// The reader of `names` (none when a name cannot be carried: empty, or with
// '<', '>' or ' ' in it, which no attribute the guard judges has); no names
// for a reader of names the guard cannot see.
std::optional<std::string> reader_candidate(const std::vector<std::string>& names, bool calls);
std::optional<ReaderCandidate> as_reader(std::string_view candidate);

// The namespace dictionary of the dotted name `owner`; an empty owner is an
// object the guard cannot name.
std::string namespace_candidate(std::string_view owner);
// The owner of a namespace candidate (possibly empty); none for others.
std::optional<std::string_view> namespace_owner(std::string_view candidate);

// A Formatter method that reads attributes by the text of its first
// argument: "get_field" reads a field name, the others a format string.
std::string field_reader_candidate(std::string_view method);
std::optional<std::string_view> field_reader_method(std::string_view candidate);

// Whether the candidate is a dotted name, not one of the kinds above.
bool is_name_candidate(std::string_view candidate);
