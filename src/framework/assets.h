// The embedded page: files of src-web/dist, compressed into the executable
// when it is built, looked up by their path and served with their content
// type and, for pages, the content security policy with their script digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/csp.h"

namespace bv::fw {

// One embedded file. `data` holds `size` bytes of zlib-compressed content
// that inflates to `raw_size` bytes.
struct AssetEntry {
  std::string_view path;  // relative to the page root, "/"-separated, no leading "/"
  const unsigned char* data;
  size_t size;
  size_t raw_size;
  std::vector<std::string> script_digests;  // inline scripts of a page; empty otherwise
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<AssetEntry> entries);
  const AssetEntry* find(std::string_view path) const;
  size_t size() const { return entries_.size(); }
  const std::vector<AssetEntry>& entries() const { return entries_; }

 private:
  std::vector<AssetEntry> entries_;
  std::map<std::string, size_t, std::less<>> by_path_;
};

// The content type served for a path, by its extension (case-insensitive);
// unknown extensions are served as bytes.
std::string content_type_for(std::string_view path);

// The asset path that a request path names: percent-decoded, without the
// leading "/", query or fragment; "" and a path ending in "/" name its
// "index.html". A path with "." or ".." segments, a backslash or a NUL byte
// names nothing.
std::optional<std::string> asset_path(std::string_view request_path);

// The %XX escapes of s decoded; nullopt for a malformed one.
std::optional<std::string> percent_decode(std::string_view s);

// The inflated content, or nullopt when the stored bytes are damaged.
std::optional<std::string> inflate_asset(const AssetEntry& entry);

// A file made at run time and served beside the embedded ones.
struct GeneratedFile {
  std::string content_type;
  std::string body;
};

struct ServedFile {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string csp;  // the header's value; set on every answer
};

// The answer to a request path: the embedded file (or a generated one) with
// its content type and the policy (pages with their own digests), or 404.
ServedFile serve_asset(const AssetTable& table, const std::map<std::string, GeneratedFile, std::less<>>& generated,
                       const CspPolicy& policy, std::string_view request_path);

}  // namespace bv::fw
