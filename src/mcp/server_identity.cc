/*
 * Holds the server's fixed identity and its version rules. A version uses the request form when it
 * compares at or after REQUEST_FORM_VERSION as a string, which the ascending date format turns
 * into a date comparison. The initialize and discover answers both take their identity from
 * server_info(), and cache hints are added only for request-form versions.
 */
#include "mcp/server_identity.h"

#include <algorithm>

namespace {

nlohmann::ordered_json capabilities() { return {{"tools", nlohmann::ordered_json::object()}}; }

nlohmann::ordered_json server_information(const ServerInfo& info) {
  return {{"name", info.name}, {"version", info.version}};
}

}  // namespace

ServerInfo server_info() {
  return {std::string(REQUEST_FORM_VERSION), std::string(SERVER_NAME), std::string(SERVER_VERSION),
          std::string(SERVER_INSTRUCTIONS)};
}

// Plain string comparison, so any text sorting at or after REQUEST_FORM_VERSION counts, whether it
// is a known version or not.
bool uses_request_form(std::string_view version) { return version >= REQUEST_FORM_VERSION; }

// A known older version is echoed back. Otherwise the server's own version is used if it is not
// request-form, else the newest known version that is not. E.g. "2025-06-18" stays as it is, while
// "2026-07-28" or an unknown "1999-01-01" both give "2025-11-25".
std::string negotiate_protocol_version(std::string_view requested) {
  const bool known = std::ranges::find(KNOWN_PROTOCOL_VERSIONS, requested) != KNOWN_PROTOCOL_VERSIONS.end();
  if (known && !uses_request_form(requested)) return std::string(requested);
  const std::string own = server_info().protocol_version;
  if (!uses_request_form(own)) return own;
  std::string_view best;
  for (std::string_view version : KNOWN_PROTOCOL_VERSIONS) {
    if (!uses_request_form(version)) best = version;
  }
  return std::string(best);
}

nlohmann::ordered_json initialize_result(std::string_view negotiated_version) {
  const ServerInfo info = server_info();
  nlohmann::ordered_json result;
  result["protocolVersion"] = negotiated_version;
  result["capabilities"] = capabilities();
  result["serverInfo"] = server_information(info);
  result["instructions"] = info.instructions;
  return result;
}

nlohmann::ordered_json discover_result() {
  const ServerInfo info = server_info();
  nlohmann::ordered_json result;
  result["resultType"] = "complete";
  result["supportedVersions"] = KNOWN_PROTOCOL_VERSIONS;
  result["capabilities"] = capabilities();
  result["instructions"] = info.instructions;
  // Discovery always takes the request-form hints, whatever version the client sent.
  add_cache_hints(result, REQUEST_FORM_VERSION);
  result["_meta"] = {{"io.modelcontextprotocol/serverInfo", server_information(info)}};
  return result;
}

void add_cache_hints(nlohmann::ordered_json& result, std::string_view version) {
  if (!uses_request_form(version)) return;
  result["ttlMs"] = CACHE_TTL_MS;
  result["cacheScope"] = CACHE_SCOPE;
}
