#pragma once
// The tools a session offers, found by exact name and listed by name. What a
// tool does is its handler's business: the session only decodes the call,
// finds the entry and hands the arguments over.
#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/rpc_error.h"

// The answer text of a call, or the JSON-RPC error that answers it instead.
using ToolCallResult = std::expected<std::string, RpcError>;

// Takes the call's "arguments" (null when absent).
using ToolHandler = std::function<asio::awaitable<ToolCallResult>(nlohmann::json arguments)>;

struct ToolEntry {
  std::string name;
  std::string description;
  std::shared_ptr<const nlohmann::json> input_schema;  // shared by every copy
  ToolHandler handler;
};

class ToolTable {
 public:
  explicit ToolTable(std::vector<ToolEntry> entries);

  // Byte-for-byte comparison of the name.
  const ToolEntry* find(std::string_view name) const;
  // Sorted by name in ascending byte order.
  const std::vector<ToolEntry>& entries() const { return entries_; }

 private:
  std::vector<ToolEntry> entries_;
};
