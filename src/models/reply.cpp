#include "models/reply.h"

namespace bv {

std::string reply_to_json(const Reply& r) {
  json out = json::object();
  out["code"] = r.code;
  out["msg"] = r.msg;
  out["data"] = r.data;
  return dump_json(out);
}

}  // namespace bv
