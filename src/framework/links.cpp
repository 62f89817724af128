#include "framework/links.h"

#include <fstream>
#include <mutex>

#include "base/diag.h"
#include "base/json.h"

namespace bv::fw {

namespace {

std::string json_text(std::string_view s) {
  std::string cut(s.substr(0, 200));
  return json(cut).dump(-1, ' ', true, json::error_handler_t::replace) + (s.size() > 200 ? "..." : "");
}

}  // namespace

Result<LinkPolicy> LinkPolicy::compile(const std::string& pattern) {
  try {
    LinkPolicy p;
    p.re_ = std::make_shared<const std::regex>(pattern, std::regex::ECMAScript);
    return p;
  } catch (const std::regex_error& e) {
    return Status::error("invalid link expression " + pattern + ": " + e.what());
  }
}

bool LinkPolicy::allows(std::string_view target) const {
  if (!re_ || target.size() > kMaxLinkLength) return false;
  for (unsigned char c : target)
    if (c < 0x20 || c == 0x7f) return false;
  return std::regex_search(target.begin(), target.end(), *re_);
}

Status open_link(const LinkPolicy& policy, const LinkOpener& opener, std::string_view target) {
  if (!policy.allows(target)) {
    diag::print("Refused to open {}: not an allowed link\n", json_text(target));
    return Status::error("the target is not allowed");
  }
  if (!opener) return Status::error("no link handler");
  Status st = opener(std::string(target));
  if (!st) diag::print("Opening {} failed: {}\n", json_text(target), st.message());
  return st;
}

LinkOpener link_recorder(std::string file) {
  auto mu = std::make_shared<std::mutex>();
  return [file = std::move(file), mu](const std::string& target) {
    std::lock_guard<std::mutex> lock(*mu);
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << target << '\n';
    out.flush();
    return out ? Status::ok() : Status::error("cannot record the link in " + file);
  };
}

}  // namespace bv::fw
