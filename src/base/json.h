// The JSON of the native half: one value type (objects keep their keys in
// insertion order), and the readers of outside JSON texts and of the values
// in them. Reading never throws and never follows a text deeper than a fixed
// limit; a fault is described by its position and kind, never by the text.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace bv {

using json = nlohmann::ordered_json;

// Compact JSON text of any value; invalid UTF-8 is replaced. The bytes are
// those of v.dump(-1, ' ', false, json::error_handler_t::replace).
std::string dump_json(const json& v);

// Appends dump_json(v) to `out`. Runs of string bytes that need no escape
// are copied whole; only a string holding invalid UTF-8 goes through the
// library's own escaping, which writes its replacement characters.
void append_json(std::string& out, const json& v);

// How deeply arrays and objects of outside JSON may nest. Deeper texts are
// refused before they are read, since copying or writing such a value
// recurses once per level.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses a text as JSON (page messages, command arguments, stored texts); a
// text that does not parse or nests deeper than kMaxJsonDepth gives nullopt
// and, in *err, the position and kind of the fault, never the text itself.
std::optional<json> parse_json(std::string_view text, std::string* err = nullptr);

// Parses a stored JSON text; a text that does not parse reads as `fallback`.
json parse_stored_json(std::string_view text, const json& fallback);

// The same, with the empty text read as `if_empty`.
json parse_stored_json(std::string_view text, const json& if_empty, const json& if_unreadable);

// Reads a 64-bit id given as a JSON integer or as a decimal text.
std::optional<int64_t> json_to_id(const json& v);

// The one reader of an id written as decimal text: digits after one optional
// '-' (or '+', when `plus` allows it), nothing else, within 64 bits signed.
// The failure says what was wrong, never the text.
Result<int64_t> decimal_id(std::string_view text, bool plus = false);

// Reads a JSON integer that fits 64 bits signed: no fraction, no exponent,
// no text.
std::optional<int64_t> json_to_int64(const json& v);

}  // namespace bv
