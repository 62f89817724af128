/*
 * Answers requests for the embedded page out of a table of compressed files and a map of generated
 * ones. serve_asset cleans the request path with asset_path, looks for a generated file, then for
 * a table entry, which it inflates on each request. The policy text is set before any lookup, so
 * the error answers carry it too.
 */
#include "framework/assets.h"

#include <zlib.h>

#include <cctype>

namespace bv::fw {

// The map holds positions in entries_, not pointers, so they still fit after the table is copied
// or moved. With duplicate paths emplace keeps the first entry, and find returns that one.
AssetTable::AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {
  for (size_t i = 0; i < entries_.size(); ++i) by_path_.emplace(std::string(entries_[i].path), i);
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : &entries_[it->second];
}

std::string content_type_for(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"pdf", "application/pdf"},
  };
  // The dot is sought only in the last segment, so "/a.b/readme" has no extension. "x.PNG" is
  // looked up as "png"; "x." falls through to plain bytes.
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string ext;
    for (char c : name.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = kTypes.find(ext);
    if (it != kTypes.end()) return it->second;
  }
  return "application/octet-stream";
}

namespace {

// Returns -1 for a character that is no hex digit, which percent_decode takes as a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // An escape needs two more characters: "%4" fails here, while "%41" passes and gives 'A' (4 *
    // 16 + 1).
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::string> asset_path(std::string_view request_path) {
  // The cut comes before decoding, so an encoded "%3F" stays part of the file name instead of
  // starting a query.
  size_t cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  auto path = percent_decode(request_path);
  if (!path) return std::nullopt;
  std::string decoded = std::move(*path);
  while (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  // These tests run on the decoded text, so "%5C" and "%00" are caught as well.
  if (decoded.find('\\') != std::string::npos || decoded.find('\0') != std::string::npos) return std::nullopt;
  if (decoded.empty() || decoded.back() == '/') decoded += "index.html";
  size_t start = 0;
  // Each segment is checked after decoding, so "%2e%2e/x" is refused as "../x", and "a//b" for its
  // empty segment. The last segment ends at the string's end, which moves start past size() and
  // stops the loop.
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view seg(decoded.data() + start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    start = end + 1;
  }
  return decoded;
}

std::optional<std::string> inflate_asset(const AssetEntry& entry) {
  std::string out(entry.raw_size, '\0');
  uLongf out_len = static_cast<uLongf>(entry.raw_size);
  // An empty file is answered without calling uncompress, so its stored bytes are never read.
  if (entry.raw_size == 0) return out;
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, entry.data, static_cast<uLong>(entry.size));
  // out_len goes in as the buffer's room and comes back as the bytes written. Content longer than
  // raw_size fails in uncompress; shorter content is caught by the length comparison.
  if (rc != Z_OK || out_len != entry.raw_size) return std::nullopt;
  return out;
}

ServedFile serve_asset(const AssetTable& table, const std::map<std::string, GeneratedFile, std::less<>>& generated,
                       const CspPolicy& policy, std::string_view request_path) {
  ServedFile out;
  out.csp = csp_text(policy, {});
  auto path = asset_path(request_path);
  auto not_found = [&] {
    out.status = 404;
    out.content_type = "text/plain; charset=utf-8";
    out.body = "not found";
    return out;
  };
  if (!path) return not_found();
  // Generated files come first, so one hides an embedded file of the same path. They keep the
  // policy without digests.
  if (auto g = generated.find(*path); g != generated.end()) {
    out.content_type = g->second.content_type;
    out.body = g->second.body;
    return out;
  }
  const AssetEntry* entry = table.find(*path);
  if (!entry) return not_found();
  auto body = inflate_asset(*entry);
  if (!body) {
    out.status = 500;
    out.content_type = "text/plain; charset=utf-8";
    out.body = "damaged asset";
    return out;
  }
  out.content_type = content_type_for(*path);
  out.body = std::move(*body);
  // Only an entry with inline scripts needs the policy text built again with its digests.
  if (!entry->script_digests.empty()) out.csp = csp_text(policy, entry->script_digests);
  return out;
}

}  // namespace bv::fw
