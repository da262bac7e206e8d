#include "mcp/json_message.h"

#include <optional>
#include <vector>

namespace {

using nlohmann::json;

// Builds the value the way nlohmann's own DOM parser does, but without
// recursion limits of its own: it refuses to open a container deeper than
// MAX_JSON_DEPTH or to hold more than MAX_JSON_VALUES values, and keeps the
// text of a floating-point "id" at the top.
class BoundedBuilder {
 public:
  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(value); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value); }
  bool number_float(json::number_float_t value, const std::string& text) {
    if (at_top_level_id()) raw_id_ = text;
    return add(value);
  }
  bool string(std::string& value) { return add(std::move(value)); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    key_ = std::move(name);
    if (at_top_level_id()) raw_id_.reset();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool too_large() const { return too_large_; }
  json& root() { return root_; }
  const std::optional<std::string>& raw_id() const { return raw_id_; }

 private:
  bool at_top_level_id() const { return open_.size() == 1 && open_.back()->is_object() && key_ == "id"; }

  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool count_value() {
    if (++values_ <= MAX_JSON_VALUES) return true;
    too_large_ = true;
    return false;
  }
  bool add(json value) {
    if (!count_value()) return false;
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    if (open_.size() >= MAX_JSON_DEPTH) {
      too_large_ = true;
      return false;
    }
    if (!count_value()) return false;
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> open_;
  std::string key_;
  std::optional<std::string> raw_id_;
  std::size_t values_ = 0;
  bool too_large_ = false;
};

// The id as JSON text, or nothing when it is not a string or a number.
std::optional<std::string> id_text(const json& message, const std::optional<std::string>& raw_id) {
  if (!message.is_object()) return std::nullopt;
  auto found = message.find("id");
  if (found == message.end()) return std::nullopt;
  if (found->is_number_float() && raw_id) return *raw_id;
  if (found->is_string() || found->is_number()) return compact_json(*found);
  return std::nullopt;
}

MalformedLine invalid(const std::optional<std::string>& id) { return {invalid_request(), id.value_or("null")}; }

ParsedLine classify(json message, const std::optional<std::string>& raw_id) {
  const std::optional<std::string> id = id_text(message, raw_id);
  if (!message.is_object()) return invalid(std::nullopt);
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return invalid(id);
  const bool has_id = message.contains("id");
  if (has_id && !id) return invalid(std::nullopt);

  auto method = message.find("method");
  if (method != message.end()) {
    if (!method->is_string()) return invalid(id);
    auto params = message.find("params");
    if (params != message.end() && !params->is_object()) return invalid(id);
    IncomingMessage incoming;
    incoming.kind = has_id ? MessageKind::Request : MessageKind::Notification;
    incoming.id = id.value_or("");
    incoming.method = method->get<std::string>();
    incoming.body = std::move(message);
    return incoming;
  }
  const bool has_result = message.contains("result");
  const bool has_error = message.contains("error");
  if (!has_id || has_result == has_error) return invalid(id);
  IncomingMessage response;
  response.kind = MessageKind::Response;
  response.id = *id;
  response.body = std::move(message);
  return response;
}

}  // namespace

nlohmann::json* IncomingMessage::params() {
  auto found = body.find("params");
  return found == body.end() ? nullptr : &*found;
}

ParsedLine parse_message_line(std::string_view line) {
  // The parser takes a NUL byte for the end of its input and would ignore
  // whatever follows; valid JSON never holds a raw one.
  if (line.find('\0') != std::string_view::npos) return MalformedLine{parse_error(), "null"};
  try {
    BoundedBuilder builder;
    if (json::sax_parse(line.begin(), line.end(), &builder))
      return classify(std::move(builder.root()), builder.raw_id());
    if (!builder.too_large()) return MalformedLine{parse_error(), "null"};
    // Too deep or too large to keep: still tell a valid JSON text from a broken one.
    if (!json::accept(line.begin(), line.end())) return MalformedLine{parse_error(), "null"};
    return invalid(id_text(builder.root(), builder.raw_id()));
  } catch (const std::exception&) {
    return MalformedLine{internal_error(), "null"};
  }
}
