/*
 * Walks a note's text and its attribute string side by side and builds the summary line by line.
 * OpScan yields one op at a time, keys_of turns its attribute numbers into pool keys, and those
 * keys decide whether a leading '*' is dropped or a ',' becomes a blank. The text advances in
 * UTF-8 bytes while the ops count UTF-16 units, so both counts must move together. Out holds the
 * finished text and the current line with their unit counts. When the pool or the attribute string
 * can't be read, plain_cut works from the text alone under the same limits.
 */
#include "models/note_summary.h"

#include <optional>
#include <string>
#include <vector>

namespace bv {

namespace {

int digit36(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// Bytes of the UTF-8 sequence that starts with `lead`, and its UTF-16 units.
size_t seq_bytes(unsigned char lead) {
  // A stray continuation byte or an invalid lead falls through to 1, so a scan still moves forward
  // on malformed text. Callers clamp the result to the bytes left, for a sequence cut off at the
  // end.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;
}

struct Op {
  std::vector<long> nums;  // the attribute numbers
  long chars = 0;
};

// One op of an attribute string ("*0*1|2+5"), or nullopt at its end or on
// a fault (`bad` set then).
class OpScan {
 public:
  explicit OpScan(std::string_view s) : s_(s) {}
  std::optional<Op> next(bool& bad) {
    if (pos_ >= s_.size() || s_[pos_] == '$') return std::nullopt;
    Op op;
    while (pos_ < s_.size() && s_[pos_] == '*') {
      ++pos_;
      long n;
      if (!num(n)) return fail(bad);
      op.nums.push_back(n);
    }
    if (pos_ < s_.size() && s_[pos_] == '|') {
      ++pos_;
      long lines;
      if (!num(lines)) return fail(bad);
    }
    if (pos_ >= s_.size() || (s_[pos_] != '+' && s_[pos_] != '-' && s_[pos_] != '=')) return fail(bad);
    ++pos_;
    if (!num(op.chars)) return fail(bad);
    return op;
  }

 private:
  // Reads a base-36 number at pos_, with lower-case letters only: "1a" gives 1 * 36 + 10 = 46. It
  // fails when no digit stands there, or when more digits follow a value already above 2^40.
  bool num(long& out) {
    const size_t from = pos_;
    long n = 0;
    for (int d; pos_ < s_.size() && (d = digit36(s_[pos_])) >= 0; ++pos_) {
      if (n > (1L << 40)) return false;
      n = n * 36 + d;
    }
    out = n;
    return pos_ > from;
  }
  std::optional<Op> fail(bool& bad) {
    bad = true;
    return std::nullopt;
  }
  std::string_view s_;
  size_t pos_ = 0;
};

bool is_marker_key(const std::string& k) {
  static const char* keys[] = {"lmkr", "list", "start", "heading", "align", "img", "audio", "video", "mathjax"};
  for (const char* m : keys)
    if (k == m) return true;
  return k.rfind("data-table-row", 0) == 0;
}

bool is_delim_key(const std::string& k) { return k == "delim-td" || k.rfind("delim-td:", 0) == 0; }

// The keys of an op's attributes that the pool names with a value.
std::vector<std::string> keys_of(const Op& op, const json& num_to_attrib) {
  std::vector<std::string> out;
  // The attribute string writes numbers in base 36 but the pool is keyed in decimal, so "*a" is
  // looked up as "10". A number the pool lacks is skipped and doesn't spoil the op.
  for (long n : op.nums) {
    auto it = num_to_attrib.find(std::to_string(n));
    if (it == num_to_attrib.end() || !it->is_array() || it->size() < 2) continue;
    const json& k = (*it)[0];
    const json& v = (*it)[1];
    if (!k.is_string()) continue;
    // a pair whose value reads as false names nothing
    const bool has_value = v.is_string()    ? !v.get_ref<const std::string&>().empty()
                           : v.is_boolean() ? v.get<bool>()
                           : v.is_number()  ? v.get<double>() != 0
                                            : !v.is_null();
    if (has_value) out.push_back(k.get<std::string>());
  }
  return out;
}

// Appends lines to the summary, cutting a line at `line_max` units.
struct Out {
  std::string text{};
  size_t units = 0;
  std::string line{};
  size_t line_units = 0;
  size_t line_max;
  void put(std::string_view ch, size_t u) {
    // A character that doesn't fit is dropped whole, so a 4-byte sequence is never half written.
    if (line_units + u > line_max) return;
    line.append(ch);
    line_units += u;
  }
  void end_line(bool row) {
    if (row) {
      // Each blank removed here is one byte and one unit, which keeps line_units in step with
      // line.
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.pop_back();
        --line_units;
      }
    }
    text += line;
    text += '\n';
    units += line_units + 1;
    line.clear();
    line_units = 0;
  }
};

// The limit `max` is tested only at a line end, so the result may exceed it by part of a line:
// with max 5, "abc\ndefg\nh" gives "abc\ndefg\n". A last line without a line end is returned too.
std::string plain_cut(std::string_view text, size_t max, size_t line_max) {
  Out out{.line_max = line_max};
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t n = std::min(seq_bytes(static_cast<unsigned char>(text[pos])), text.size() - pos);
    if (text[pos] == '\n') {
      out.end_line(false);
      ++pos;
      if (out.units >= max) return out.text;
      continue;
    }
    out.put(text.substr(pos, n), n == 4 ? 2 : 1);
    pos += n;
  }
  return out.text + out.line;
}

}  // namespace

std::string readable_summary(std::string_view text, std::string_view attribs, const json& pool, size_t max,
                             size_t line_max) {
  const json* num_to_attrib = nullptr;
  if (pool.is_object()) {
    auto it = pool.find("numToAttrib");
    if (it != pool.end() && it->is_object()) num_to_attrib = &*it;
  }
  if (!num_to_attrib) return plain_cut(text, max, line_max);
  Out out{.line_max = line_max};
  size_t pos = 0;
  bool row = false, line_start = true, bad = false;
  OpScan scan(attribs);
  size_t pending = 0;  // the second unit of a pair an op boundary split
  while (pos < text.size()) {
    auto op = scan.next(bad);
    // A fault found late discards what was built so far and starts again from the whole text, so
    // markers are never removed from just a part of it.
    if (bad) return plain_cut(text, max, line_max);
    if (!op) break;
    const auto keys = keys_of(*op, *num_to_attrib);
    bool delim = false, marker = false;
    for (const auto& k : keys) {
      delim = delim || is_delim_key(k);
      marker = marker || is_marker_key(k);
    }
    long units = op->chars;
    // An op may end between the two units of a 4-byte character. The whole character was taken
    // with the earlier op, leaving its count at -1, so this op gives one unit back: an op of 3
    // then covers 2 more units.
    if (pending > 0 && units > 0) {
      --units;
      pending = 0;
    }
    while (units > 0 && pos < text.size()) {
      const size_t n = std::min(seq_bytes(static_cast<unsigned char>(text[pos])), text.size() - pos);
      const size_t u = n == 4 ? 2 : 1;
      const char ch = text[pos];
      std::string_view seq = text.substr(pos, n);
      pos += n;
      units -= static_cast<long>(u);
      if (units < 0) pending = 1;
      if (ch == '\n') {
        out.end_line(row);
        row = false;
        line_start = true;
        if (out.units >= max) return out.text;
        continue;
      }
      const bool first = line_start;
      line_start = false;
      // Only the first character of a line can be a marker; line_start is already false by now, so
      // a second '*' is kept as text. `row` stays set until the line end, where it switches on the
      // trimming of blanks that came from delimiters.
      if (first && ch == '*' && marker) {
        row = false;
        for (const auto& k : keys) row = row || k.rfind("data-table-row", 0) == 0;
        continue;
      }
      if (delim && ch == ',') out.put(" ", 1);
      else out.put(seq, u);
    }
  }
  // text the attribution does not reach is kept as it stands
  std::string rest = plain_cut(text.substr(pos), max > out.units ? max - out.units : 0, line_max);
  return out.text + out.line + rest;
}

}  // namespace bv
