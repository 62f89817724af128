// Shared fixtures of the native tests: scratch folders, environment
// variables, captured diagnostics and the command harness as a child process.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "models/reply.h"

namespace bvtest {

// A fresh folder under the temporary folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Collects the diagnostic lines written during its scope.
class CaptureDiag {
 public:
  CaptureDiag();
  ~CaptureDiag();
  CaptureDiag(const CaptureDiag&) = delete;
  CaptureDiag& operator=(const CaptureDiag&) = delete;
  std::string text() const;

 private:
  std::FILE* f_;
};

// Runs brisvane-ipc with the given input lines and extra environment
// ("NAME=value"); returns its standard output lines.
std::vector<std::string> run_ipc(const std::vector<std::string>& lines, const std::vector<std::string>& env = {},
                                 std::string* stderr_text = nullptr);

// One harness call: {"cmd": name, "args": args} -> the parsed output line.
bv::json ipc_line(const std::string& cmd, const bv::json& args);

// Runs a shell command, returning its exit code and standard output.
int run_shell(const std::string& cmd, std::string* out);

// Replaces every run of digits that follows "updated_at = " with "<now>".
std::string mask_stamp(std::string sql);

}  // namespace bvtest
