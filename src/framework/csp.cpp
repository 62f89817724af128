/*
 * Finds the inline scripts of an HTML page, hashes them into policy sources and writes a policy as
 * header text. inline_script_digests walks the page with the small tag readers above it, and its
 * result has the form csp_text takes as script_digests. The hashed text must equal what the
 * browser hashes, so the scanner has to agree with HTML parsing on where a script begins and ends.
 */
#include "framework/csp.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace bv::fw {

namespace {

void append_once(std::vector<std::string>& out, const std::string& s) {
  if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only the text is lowered, so word must be given in lower case.
bool starts_with_ci(std::string_view text, size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(text[pos + i]) != word[i]) return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A tag "<name" at pos: name matches and is followed by a space, '/' or '>'.
bool tag_at(std::string_view html, size_t pos, std::string_view name) {
  if (!starts_with_ci(html, pos, name)) return false;
  size_t after = pos + name.size();
  return after < html.size() && (is_space(html[after]) || html[after] == '/' || html[after] == '>');
}

// Position of the closing tag "</name" at or after pos, or npos.
size_t find_close(std::string_view html, size_t pos, std::string_view name) {
  // A longer name such as "</scripted>" is passed over and the search goes on. Unlike in tag_at, a
  // name that ends the input also counts.
  std::string needle = "</" + std::string(name);
  while (pos < html.size()) {
    size_t at = pos;
    while (at < html.size() && !starts_with_ci(html, at, needle)) ++at;
    if (at >= html.size()) return std::string_view::npos;
    size_t after = at + needle.size();
    if (after >= html.size() || is_space(html[after]) || html[after] == '/' || html[after] == '>') return at;
    pos = at + 1;
  }
  return std::string_view::npos;
}

// Reads the attributes of an opening tag whose name ends at pos; returns the
// position after '>' and whether a src attribute is present.
size_t read_tag(std::string_view html, size_t pos, bool* has_src) {
  *has_src = false;
  while (pos < html.size()) {
    while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size()) break;
    if (html[pos] == '>') return pos + 1;
    size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') ++pos;
    std::string name;
    for (size_t i = name_start; i < pos; ++i) name += lower(html[i]);
    // The whole name is compared, so "data-src" does not count as src.
    if (name == "src") *has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      // A quoted value is skipped as a whole, so the '>' in data-a="x>y" does not end the tag and
      // a "src" inside it is not taken for an attribute.
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        char q = html[pos++];
        while (pos < html.size() && html[pos] != q) ++pos;
        if (pos < html.size()) ++pos;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  // The tag never closed: the caller gets the end of the input and so an empty body.
  return html.size();
}

// HTML parsing turns CRLF and lone CR into LF before a script is hashed, so "a\r\nb\rc" must be
// hashed as "a\nb\nc" or the digest would not match.
std::string normalise_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Elements whose content is text, so a "<script" inside is not a script.
constexpr std::string_view kRawTextElements[] = {"style", "textarea", "title", "xmp", "iframe",
                                                  "noembed", "noframes", "noscript"};

}  // namespace

std::string sha256_source(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  // Base64 writes 4 characters for every 3 bytes begun, plus a final NUL. The 32 bytes of SHA-256
  // give 44 characters, and n leaves out the NUL.
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::vector<std::string> inline_script_digests(std::string_view html) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < html.size()) {
    size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    // A script inside a comment does not run, so comments are skipped; one left open ends the
    // scan.
    if (html.compare(lt, 4, "<!--") == 0) {
      size_t end = html.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    size_t name_pos = lt + 1;
    if (tag_at(html, name_pos, "script")) {
      bool has_src = false;
      size_t body = read_tag(html, name_pos + 6, &has_src);
      size_t close = find_close(html, body, "script");
      // Without a closing tag the script's text runs to the end of the page.
      size_t end = close == std::string_view::npos ? html.size() : close;
      if (!has_src) append_once(out, sha256_source(normalise_breaks(html.substr(body, end - body))));
      pos = end;
      continue;
    }
    bool skipped = false;
    for (auto name : kRawTextElements) {
      if (tag_at(html, name_pos, name)) {
        bool ignored;
        size_t body = read_tag(html, name_pos + name.size(), &ignored);
        size_t close = find_close(html, body, name);
        // Going one past the closing tag's '<' is enough, as the rest of it opens no element.
        pos = close == std::string_view::npos ? html.size() : close + 1;
        skipped = true;
        break;
      }
    }
    if (!skipped) pos = lt + 1;
  }
  return out;
}

std::string csp_text(const CspPolicy& policy, const std::vector<std::string>& script_digests) {
  CspPolicy full = policy;
  auto script = std::find_if(full.begin(), full.end(), [](const CspDirective& d) { return d.name == "script-src"; });
  // A script-src directive replaces default-src for scripts, so a new one starts from the
  // default's sources. With "default-src 'self'" and one digest D, the result is "default-src
  // 'self'; script-src 'self' D".
  if (script == full.end()) {
    CspDirective d{"script-src", {}};
    auto def = std::find_if(full.begin(), full.end(), [](const CspDirective& x) { return x.name == "default-src"; });
    if (def != full.end()) d.sources = def->sources;
    full.push_back(std::move(d));
    // push_back may move the elements, so the iterator is taken afresh.
    script = full.end() - 1;
  }
  for (const auto& digest : script_digests) script->sources.push_back(digest);

  std::string out;
  for (const auto& d : full) {
    std::vector<std::string> sources;
    // A source listed twice is written once, at its first place; policy itself stays unchanged, as
    // full is a copy.
    for (const auto& s : d.sources) append_once(sources, s);
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

}  // namespace bv::fw
