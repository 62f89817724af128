// The JSON writer against the library's own compact serializer: every text
// must be the same bytes, invalid UTF-8 included.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace bv {
namespace {

std::string library_text(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// What the writer appends after text already in the buffer.
std::string appended(const json& v) {
  // Six bytes already in the buffer, cut off again by substr(6). If append_json cleared or
  // overwrote the buffer, the remainder would not match, or substr would throw on a text shorter
  // than six.
  std::string out = "prefix";
  append_json(out, v);
  return out.substr(6);
}

// The name is only for the failure message and need not be unique; the cases added in loops share
// theirs.
struct Case {
  const char* name;
  json value;
};

// A text of `n` plain bytes with `s` at byte `at`, so a special byte is met
// at every place in the eight-byte blocks and in the short tail.
std::string placed(const std::string& s, size_t at, size_t n = 19) {
  // With n = 19 there are two blocks of eight and a tail of three. `at` may equal n, which appends
  // `s`; anything larger makes insert throw.
  std::string t(n, 'x');
  return t.insert(at, s);
}

// Each value is written both by dump_json and by append_json, and both must equal the library's
// text.
TEST(JsonWriter, WritesWhatTheLibraryWrites) {
  const double inf = std::numeric_limits<double>::infinity();
  // Some literals are split after a hex escape, as in "a\x7f" "b". Joined, the b would be read as
  // a further hex digit of the escape.
  std::vector<Case> cases = {
      {"empty string", ""},
      {"quote and backslash", "say \"hi\" \\ bye"},
      {"delete byte", "a\x7f" "b"},
      {"slash", "a/b"},
      {"two-byte", "caf\xc3\xa9"},
      {"three-byte", "\xe4\xb8\xad\xe6\x96\x87 text"},
      {"four-byte", "\xf0\x9f\x98\x80!"},
      {"highest code point", "\xf4\x8f\xbf\xbf"},
      {"above the highest", "\xf4\x90\x80\x80"},
      {"lead byte F5", "\xf5\x80\x80\x80"},
      {"byte FF", "a\xff" "b"},
      {"overlong two-byte", "\xc0\xaf"},
      {"overlong C1", "\xc1\xbf"},
      {"overlong three-byte", "\xe0\x80\xaf"},
      {"overlong four-byte", "\xf0\x80\x80\xaf"},
      {"truncated three-byte", "\xe4\xb8"},
      {"bad third byte", "\xe4\xb8" "A"},
      {"bad fourth byte", "\xf0\x9f\x98" "A"},
      {"bad second byte", "\xc3" "A"},
      {"truncated four-byte inside", "ab\xf0\x9f\x98" "cd"},
      {"lone continuation", "\x80"},
      {"continuations in text", "a\xbf\xbf" "b"},
      {"surrogate high", "\xed\xa0\x80"},
      {"surrogate low", "\xed\xbf\xbf"},
      {"last before surrogates", "\xed\x9f\xbf"},
      {"invalid only at the end", std::string(40, 'a') + "\xe4\xb8\xad\xc3"},
      {"invalid after an escape", "line\n\xc3"},
      {"smallest integer", std::numeric_limits<int64_t>::min()},
      {"negative integer", -42},
      {"zero", 0},
      {"largest signed", std::numeric_limits<int64_t>::max()},
      {"largest unsigned", std::numeric_limits<uint64_t>::max()},
      {"double 0.1", 0.1},
      {"double 1e300", 1e300},
      {"double -0.0", -0.0},
      {"integral double", 2.0},
      {"small double", 1e-7},
      {"denormal", 5e-324},
      {"largest double", std::numeric_limits<double>::max()},
      {"NaN", std::nan("")},
      {"infinity", inf},
      {"minus infinity", -inf},
      {"null", nullptr},
      {"booleans", json::array({true, false})},
      {"empty object", json::object()},
      {"empty array", json::array()},
      {"nested", json::parse(R"({"b":[1,{"a":[],"c":{}},[[null]]],"a":{"z":"\n","y":[0.5,-1]}})")},
      {"keys in insertion order", json{{"z", 1}, {"a", 2}, {"m", 3}}},
      {"escaped key", json{{"a\"b\\c\n", 1}}},
      {"invalid key", json{{"k\xc3", "v\xff"}, {"ok", "\xe4\xb8\xad"}}},
      {"binary", json::binary({1, 2, 255})},
      {"binary with subtype", json::binary({}, 7)},
  };
  // Gathers all 32 control bytes, NUL first, into one string to test them side by side as well as
  // alone.
  std::string controls;
  for (int c = 0; c < 0x20; ++c) {
    // Built from a count and a character because a C string holding the NUL byte would end up
    // empty.
    cases.push_back({"control byte", std::string(1, static_cast<char>(c))});
    controls += static_cast<char>(c);
  }
  cases.push_back({"every control byte", controls + "end"});
  // Twenty places, 0 to 19, times nine strings gives 180 cases. At 19 the special bytes come last,
  // so the lone \xc3 is cut off by the end of the text; at every other place an x follows it.
  for (size_t at = 0; at <= 19; ++at) {
    for (const char* s : {"\"", "\\", "\x01", "\n", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xc3", "\x80"})
      cases.push_back({"placed in plain text", placed(s, at)});
  }
  for (const Case& c : cases) {
    const std::string want = library_text(c.value);
    // EXPECT rather than ASSERT, so one run lists every value that differs.
    EXPECT_EQ(dump_json(c.value), want) << c.name;
    EXPECT_EQ(appended(c.value), want) << c.name;
  }
}

// kMaxJsonDepth - 1 arrays around one object make exactly kMaxJsonDepth levels, the deepest text
// parse_json is expected to accept. The input is already compact, so it serves as the expected
// output itself.
TEST(JsonWriter, WritesTheDeepestReadableValue) {
  const std::string text = std::string(kMaxJsonDepth - 1, '[') + R"({"a":"b"})" + std::string(kMaxJsonDepth - 1, ']');
  auto v = parse_json(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(dump_json(*v), text);
}

// Random values over the shapes and bytes above: strings of plain, escaped,
// multi-byte and stray bytes of many lengths, numbers from random bits.
class Generator {
 public:
  // The engine's sequence is fixed by the C++ standard, so the same seed gives the same values on
  // each run. Adding or reordering a draw changes every value after it.
  explicit Generator(uint64_t seed) : rng_(seed) {}

  json value(int depth) {
    // At depth 0 only 0 to 6 can be drawn, which rules out arrays (7) and objects (8) and so ends
    // the recursion. Text holds two of the numbers and comes up twice as often as any other kind.
    switch (pick(depth > 0 ? 9 : 7)) {
      case 0: return nullptr;
      case 1: return pick(2) == 1;
      case 2: return static_cast<int64_t>(rng_());
      case 3: return static_cast<uint64_t>(rng_());
      case 4: {
        // Raw bits reach NaN, infinities, denormals and extreme exponents. The other half divides
        // a 32-bit integer by 1000 for everyday decimals: 1500 becomes 1.5.
        const uint64_t bits = rng_();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return pick(2) ? d : static_cast<double>(static_cast<int32_t>(bits)) / 1000;
      }
      case 5:
      case 6: return text();
      case 7: {
        json a = json::array();
        // Between 0 and 4 elements, so empty arrays occur at any depth.
        for (size_t n = pick(5); n > 0; --n) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        json o = json::object();
        // Keys come from text() too, so they may hold escapes or invalid bytes. A repeated key
        // overwrites the earlier value, leaving fewer members than drawn.
        for (size_t n = pick(5); n > 0; --n) o[text()] = value(depth - 1);
        return o;
      }
    }
  }

 private:
  // Gives 0 to n - 1; n must not be 0, as that would divide by zero.
  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

  std::string text() {
    // Whole characters stand beside cut-off and forbidden sequences. Joined at random, a cut-off
    // piece meets plain text, an escape or another broken piece.
    static const std::vector<std::string> kPieces = {
        "a",         "plain text ", "\"",           "\\",           "\n",           "\t",
        "\x01",      "\x1f",        "\x7f",         "\xc3\xa9",     "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
        "\xed\xa0\x80", "\xc0\xaf", "\xe4\xb8", "\xf0\x9f", "\xf4\x90\x80\x80", "/",        "0123456789abcdef"};
    std::string s;
    // One text in four may have up to 59 pieces, the others up to 11, and either may be empty.
    for (size_t n = pick(pick(4) == 0 ? 60 : 12); n > 0; --n) {
      if (pick(20) == 0) s += static_cast<char>(rng_());  // any byte at all
      else s += kPieces[pick(kPieces.size())];
    }
    return s;
  }

  std::mt19937_64 rng_;
};

// ASSERT stops at the first difference, and with the fixed seed the printed index leads to the
// same value again.
TEST(JsonWriter, RandomValuesAsTheLibraryWritesThem) {
  Generator gen(20261216);
  for (int i = 0; i < 5000; ++i) {
    const json v = gen.value(4);
    const std::string want = library_text(v);
    ASSERT_EQ(dump_json(v), want) << "value " << i << ", as the library writes it: " << want;
  }
}

}  // namespace
}  // namespace bv
