/*
 * Gives the native tests isolated surroundings and ways to read output. Guard objects change
 * something in their constructor and undo it in their destructor: a temporary folder, an
 * environment variable, the sink for diagnostics. The shell helper runs a command and collects its
 * standard output; the IPC helper builds on it and feeds lines to a separate program through files
 * in a scratch folder. A global test environment redirects the configuration and data folders
 * before the first test.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/diag.h"

namespace bvtest {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "bvtest-XXXXXX").string();
  // mkdtemp fills in the name inside the string itself, so the path can be taken only afterwards.
  if (!mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

EnvVar::EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, because setenv may invalidate the pointer from getenv.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

EnvVar::~EnvVar() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

CaptureDiag::CaptureDiag() : f_(std::tmpfile()) { bv::diag::set_sink(f_); }

CaptureDiag::~CaptureDiag() {
  // The sink must let go of the file before it is closed. It returns to stdout and not to an
  // earlier capture, so captures must not be nested.
  bv::diag::set_sink(stdout);
  std::fclose(f_);
}

std::string CaptureDiag::text() const {
  std::fflush(f_);
  std::string out;
  // Reading moves the position that writing uses too, so it is put back afterwards.
  long pos = std::ftell(f_);
  std::rewind(f_);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.append(buf, n);
  std::fseek(f_, pos, SEEK_SET);
  return out;
}

int run_shell(const std::string& cmd, std::string* out) {
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = pclose(p);
  if (out) *out = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::vector<std::string> run_ipc(const std::vector<std::string>& lines, const std::vector<std::string>& env,
                                 std::string* stderr_text) {
  ScratchDir io;
  {
    // The inner block closes the stream, so the lines are in the file before the program reads it.
    std::ofstream in(io / "in");
    for (const auto& l : lines) in << l << "\n";
  }
  std::string cmd = "env";
  for (const auto& e : env) cmd += " '" + e + "'";
  cmd += std::string(" ") + BV_IPC_PATH + " < " + (io / "in") + " 2> " + (io / "err");
  std::string out;
  run_shell(cmd, &out);
  if (stderr_text) {
    std::ifstream err(io / "err");
    std::stringstream ss;
    ss << err.rdbuf();
    *stderr_text = ss.str();
  }
  std::vector<std::string> result;
  std::stringstream ss(out);
  std::string l;
  while (std::getline(ss, l)) result.push_back(l);
  return result;
}

bv::json ipc_line(const std::string& cmd, const bv::json& args) {
  bv::json l = {{"cmd", cmd}, {"args", args}};
  return l;
}

std::string mask_stamp(std::string sql) {
  static const std::regex re("updated_at = [0-9]+");
  return std::regex_replace(sql, re, "updated_at = <now>");
}

namespace {
// Every test process keeps its settings in a scratch folder, never the user's.
class ScratchConfig : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>();
    setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_->path() + "/data").c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<ScratchDir> dir_;
};
// Registered during static initialisation, ahead of the test run; the framework owns and deletes
// the object.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new ScratchConfig);
}  // namespace

}  // namespace bvtest
