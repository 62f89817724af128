#include "models/reply.h"

namespace bv {

std::string reply_to_json(const Reply& r) {
  // Written around the data rather than built as one JSON object, which
  // would first copy the data (a whole note list, for a find of all notes).
  std::string out = "{\"code\":";
  out += std::to_string(r.code);
  out += ",\"msg\":";
  append_json(out, json(r.msg));
  out += ",\"data\":";
  append_json(out, r.data);
  out += '}';
  return out;
}

}  // namespace bv
