#include "models/reply.h"

namespace bv {

namespace {

// Appends dump_json(v) to `out`, without a text of its own to copy.
void append_json(std::string& out, const json& v) {
  nlohmann::detail::serializer<json> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                       json::error_handler_t::replace);
  s.dump(v, false, false, 0);
}

}  // namespace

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
