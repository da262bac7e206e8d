/*
 * Encodes each candidate that is not a name as a tag, a payload and a closing '>', and decodes a
 * text back only when the whole of it has that shape. Readers join their attribute names with
 * single spaces under one of two tags, the second for readers that call what they read. Namespaces
 * and field readers carry one owner or method text. Decoding hands out views into the candidate,
 * so that text must outlive what is returned.
 */
#include "security/resolution/candidate_kinds.h"

#include <algorithm>
#include <ranges>

namespace {

constexpr std::string_view READER = "<reader:";
constexpr std::string_view CALLING_READER = "<calling-reader:";
constexpr std::string_view NAMESPACE = "<namespace:";
constexpr std::string_view FIELD_READER = "<field-reader:";
constexpr char END = '>';
constexpr char SEPARATOR = ' ';

std::string tagged(std::string_view tag, std::string_view payload) {
  std::string text;
  text.reserve(tag.size() + payload.size() + 1);
  text.append(tag);
  text.append(payload);
  text.push_back(END);
  return text;
}

// The payload of a text made by `tagged` with this tag. An attribute
// appended to a candidate (reader.x) leaves it no candidate of that kind.
std::optional<std::string_view> payload(std::string_view candidate, std::string_view tag) {
  // Only the last character may be '>': "<reader:a>b>" starts and ends right but is no reader.
  if (!candidate.starts_with(tag) || !candidate.ends_with(END)) return std::nullopt;
  const std::string_view inside = candidate.substr(tag.size(), candidate.size() - tag.size() - 1);
  if (inside.find(END) != std::string_view::npos) return std::nullopt;
  return inside;
}

bool can_carry(std::string_view name) { return !name.empty() && name.find_first_of("<> ") == std::string_view::npos; }

}  // namespace

std::optional<std::string> reader_candidate(const std::vector<std::string>& names, bool calls) {
  // A space separates names and '>' ends the payload, so a name holding either could not be read
  // back, and one such name drops the whole reader. Example: {"a", "b.c"} without calls gives
  // "<reader:a b.c>".
  if (!std::ranges::all_of(names, can_carry)) return std::nullopt;
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined.push_back(SEPARATOR);
    joined.append(name);
  }
  return tagged(calls ? CALLING_READER : READER, joined);
}

std::optional<ReaderCandidate> as_reader(std::string_view candidate) {
  ReaderCandidate reader;
  auto names = payload(candidate, READER);
  if (!names) {
    names = payload(candidate, CALLING_READER);
    reader.calls = true;
  }
  if (!names) return std::nullopt;
  // An empty payload is a reader of names that cannot be seen; splitting it would give one empty
  // name instead of none.
  if (names->empty()) return reader;
  for (const auto part : std::views::split(*names, SEPARATOR)) reader.names.emplace_back(part.begin(), part.end());
  return reader;
}

std::string namespace_candidate(std::string_view owner) { return tagged(NAMESPACE, owner); }

std::optional<std::string_view> namespace_owner(std::string_view candidate) { return payload(candidate, NAMESPACE); }

std::string field_reader_candidate(std::string_view method) { return tagged(FIELD_READER, method); }

std::optional<std::string_view> field_reader_method(std::string_view candidate) {
  return payload(candidate, FIELD_READER);
}

bool is_name_candidate(std::string_view candidate) { return !candidate.starts_with('<'); }
