// Runs the accounts, profile, state and chat commands through the real
// dispatcher in a fresh `brisvane-ipc` process (fresh connection slots)
// against a scratch database, and masks drawn ids and clock readings so that
// whole replies can be compared as text.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace accounts_test {

using bv::json;

struct Call {
  std::string cmd;
  json args;
};

// The creation command of a table, unkeyed, in `dir`.
inline Call init(const std::string& table, const std::string& dir) {
  return {"init_table_" + table, {{"dbDir", dir}, {"isPro", "false"}}};
}

inline Call text_call(const std::string& cmd, const std::string& key, const std::string& text) {
  return {cmd, {{key, text}}};
}

inline Call find(const std::string& cmd, const std::string& filter, int p_num = -1, int p_size = -1) {
  return {cmd, {{"filter", filter}, {"pNum", p_num}, {"pSize", p_size}}};
}

struct Run {
  std::vector<std::string> replies;  // reply texts ("error: ..." for a rejected call)
  std::string diag;                  // the stores' diagnostic lines

  const std::string& text(size_t i) const { return replies.at(i); }
  json reply(size_t i) const {
    auto v = bv::parse_json(replies.at(i));
    return v ? *v : json();
  }
  json data(size_t i) const { return reply(i)["data"]; }
  const std::string& last() const { return replies.back(); }
};

inline Run run_calls(const std::vector<Call>& calls) {
  std::vector<std::string> lines;
  for (const auto& c : calls) lines.push_back(bvtest::ipc_line(c.cmd, c.args).dump());
  Run out;
  auto got = bvtest::run_ipc(lines, {}, &out.diag);
  for (const auto& l : got) {
    auto v = bv::parse_json(l);
    if (v && v->contains("reply")) out.replies.push_back((*v)["reply"].get<std::string>());
    else out.replies.push_back("error: " + l);
  }
  EXPECT_EQ(out.replies.size(), calls.size()) << out.diag;
  while (out.replies.size() < calls.size()) out.replies.push_back("<no reply>");
  return out;
}

// The reply text with the drawn ids, clock readings and UUIDs of its records
// replaced by <id>, <t> and <uuid>.
inline std::string masked(const std::string& reply_text, bool keep_ids = false) {
  auto v = bv::parse_json(reply_text);
  if (!v) return reply_text;
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto mask = [&](json& rec) {
    if (!rec.is_object()) return;
    for (auto& [k, val] : rec.items()) {
      if (k == "id" && !keep_ids) val = "<id>";
      if (k == "updated_at" || k == "created_at" || k == "last_login_at") val = "<t>";
      if (k == "identity" && val.is_string() && std::regex_match(val.get<std::string>(), uuid)) val = "<uuid>";
    }
  };
  json& data = (*v)["data"];
  if (data.is_array())
    for (auto& rec : data) mask(rec);
  return v->dump();
}

}  // namespace accounts_test
