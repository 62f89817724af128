// The reply envelope every store command answers with. Stores return it;
// the dispatcher writes it as JSON text, once, for the page: {"code", "msg",
// "data"} in that order, compact, UTF-8 written as is. Invalid UTF-8 in a
// text is replaced, never thrown on.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace bv {

struct Reply {
  int32_t code = 0;
  std::string msg;
  json data = json::array();
};

// The envelope's compact JSON text.
std::string reply_to_json(const Reply& r);

}  // namespace bv
