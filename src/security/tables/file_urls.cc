/*
 * Converts between file: URLs and paths. is_file_url tests the scheme without regard to case.
 * file_url_paths strips the scheme and authority and percent-decodes the candidate paths.
 * file_url_of_path escapes the three characters that decoding or query splitting would otherwise
 * change.
 */
#include "security/tables/file_urls.h"

#include <cctype>

namespace {

constexpr std::string_view FILE_SCHEME = "file:";
constexpr std::string_view AUTHORITY_START = "//";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Every valid `%XX` as its byte; the text ends at a NUL byte.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Two characters must follow the %. A % without two hex digits stays literal, so "a%zz"
    // decodes to "a%zz".
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        c = static_cast<char>(high * 16 + low);
        i += 2;
      }
    }
    // This check runs after decoding, so an encoded %00 ends the path just as a raw NUL does.
    if (c == '\0') break;
    decoded.push_back(c);
  }
  return decoded;
}

}  // namespace

bool is_file_url(std::string_view text) {
  if (text.size() < FILE_SCHEME.size()) return false;
  for (std::size_t i = 0; i < FILE_SCHEME.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != FILE_SCHEME[i]) return false;
  }
  return true;
}

std::vector<std::string> file_url_paths(std::string_view url) {
  if (!is_file_url(url)) return {};
  std::string_view path = url.substr(FILE_SCHEME.size());
  if (path.starts_with(AUTHORITY_START)) {
    // file://host/p names /p; file://host alone names the root.
    const std::size_t slash = path.find('/', AUTHORITY_START.size());
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  std::vector<std::string> paths;
  const std::size_t query = path.find_first_of("?#");
  if (query != std::string_view::npos) paths.push_back(percent_decoded(path.substr(0, query)));
  paths.push_back(percent_decoded(path));
  return paths;
}

std::string file_url_of_path(std::string_view path) {
  // A relative path keeps no authority, so that it stays relative.
  std::string url = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    switch (c) {
      case '%': url.append("%25"); break;
      case '?': url.append("%3F"); break;
      case '#': url.append("%23"); break;
      default: url.push_back(c);
    }
  }
  return url;
}
