/*
 * Sorts the tools by name once at construction and finds one by a linear scan comparing whole
 * names.
 */
#include "mcp/tool_table.h"

#include <algorithm>

ToolTable::ToolTable(std::vector<ToolEntry> entries) : entries_(std::move(entries)) {
  std::ranges::sort(entries_, {}, &ToolEntry::name);
}

const ToolEntry* ToolTable::find(std::string_view name) const {
  for (const ToolEntry& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}
