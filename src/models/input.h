// Strict readers of the JSON records that commands receive (the elements of
// notebooksJson, tagsJson, revisionsJson and the like): a value of the wrong
// kind is refused with a message naming its key, never converted. An integer
// is a JSON number without fraction or exponent that fits in a signed 64-bit
// value; texts are JSON strings; Booleans are true or false (never 0 or 1). A
// present null is of the wrong kind.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/reply.h"
#include "base/status.h"
#include "models/table.h"

namespace bv {

namespace input {

// Missing key: `required` fails, otherwise *out keeps its value.
Status read_int(const json& obj, const char* key, bool required, int64_t* out);
Status read_text(const json& obj, const char* key, bool required, std::string* out);
Status read_bool(const json& obj, const char* key, bool required, bool* out);
// Any value: a text as it is, anything else as its compact JSON text.
Status read_text_or_json(const json& obj, const char* key, bool required, std::string* out);

// The integer under `key` of an object; nullopt when absent or of another kind.
std::optional<int64_t> int_at(const json& obj, const char* key);

// A text as it is, any other value as its compact JSON text.
std::string text_or_json(const json& v);

// The low 32 bits of a 64-bit value, read as signed: 2^32 + 1 gives 1.
int32_t low32(int64_t v);

// A decimal id: one optional sign, then digits only, within 64 bits.
Result<int64_t> decimal_id(std::string_view text);

// A JSON array whose every element is an integer; the reason in *why.
std::optional<std::vector<int64_t>> int_array(std::string_view text, std::string* why);

// Fills a revision record from an input element: every column but `id` is
// required with its column's kind (`rank` keeps its low 32 bits); `id`
// replaces the drawn one only when above 0.
Status read_revision(const TableDesc& desc, const json& el, json& rev);

}  // namespace input

}  // namespace bv
