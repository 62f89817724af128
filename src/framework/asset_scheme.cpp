/*
 * Turns local file paths into asset addresses and answers requests for them. A request must pass
 * the method, host and folder checks before links are resolved, and the resolved file is checked
 * against the folder again before it is opened. A failure gives a short text answer; a successful
 * GET carries an open descriptor rather than the bytes.
 */
#include "framework/asset_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "framework/assets.h"
#include "framework/fs_scope.h"
#include "base/diag.h"
#include "base/json.h"

namespace bv::fw {

namespace {

SchemeAnswer answer(int status, std::string text, const std::string& app_origin) {
  SchemeAnswer a;
  a.status = status;
  a.content_type = "text/plain; charset=utf-8";
  a.body = std::move(text);
  a.headers = {{"Access-Control-Allow-Origin", app_origin}, {"Cache-Control", "no-cache"}};
  return a;
}

// The reason goes only to the log; the page just sees "forbidden". Dumping the path as ASCII JSON
// escapes control characters, and the replace handler keeps invalid UTF-8 from throwing.
SchemeAnswer refuse(const SchemeRequest& r, const std::string& why, const std::string& app_origin) {
  diag::print("Refused asset request {}: {}\n", json(r.path).dump(-1, ' ', true, json::error_handler_t::replace), why);
  return answer(403, "forbidden", app_origin);
}

}  // namespace

std::string asset_address(std::string_view asset_origin, std::string_view path) {
  // encodeURIComponent: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( )
  static const char* hex = "0123456789ABCDEF";
  std::string out(asset_origin);
  out += '/';
  // Slashes are encoded too: "/tmp/a b" becomes "/%2Ftmp%2Fa%20b" after the origin.
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::string> asset_path_of(std::string_view request_path) {
  std::string_view p = request_path;
  // Only the separator goes; the path's own leading slash arrives as %2F and appears on decoding.
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  auto decoded = percent_decode(p);
  if (!decoded) return Status::error("bad percent-encoding");
  auto path = normalise_path(*decoded);
  if (!path) return Status::error("not an absolute path without \".\" or \"..\"");
  return *path;
}

SchemeAnswer serve_local_file(const SchemeRequest& r, const std::string& root, const std::string& app_origin) {
  if (r.method != "GET" && r.method != "HEAD") return answer(405, "method not allowed", app_origin);
  if (r.host != "localhost") return refuse(r, "unknown host", app_origin);
  auto path = asset_path_of(r.path);
  if (!path) return refuse(r, path.error(), app_origin);
  auto root_n = normalise_path(root);
  // Checked before realpath, so a path outside gets 403 whether or not it exists.
  if (!root_n || !path_within(*path, *root_n) || *path == *root_n)
    return refuse(r, "outside the assets folder", app_origin);

  // Links are followed once, here; what they lead to must still be inside.
  char real_root[PATH_MAX], real_file[PATH_MAX];
  // The root is resolved as well: were it a link, resolved files would not compare as inside its
  // unresolved name.
  if (!::realpath(root_n->c_str(), real_root) || !::realpath(path->c_str(), real_file)) {
    diag::print("Asset request {}: no such file\n", json(*path).dump(-1, ' ', true, json::error_handler_t::replace));
    return answer(404, "not found", app_origin);
  }
  if (!path_within(real_file, real_root) || std::string_view(real_file) == real_root)
    return refuse(r, "leads outside the assets folder", app_origin);
  // O_NOFOLLOW makes the open fail if the last part has become a link since realpath.
  int fd = ::open(real_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // fstat examines the opened file, not the path again. A directory can be opened read-only, so
  // the type test is what makes it a 404.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return answer(404, "not found", app_origin);
  }
  SchemeAnswer a;
  a.status = 200;
  a.content_type = content_type_for(real_file);
  // HEAD passes the same checks as GET, so both give the same status.
  if (r.method == "HEAD") {
    ::close(fd);
  } else {
    a.body_fd = fd;
  }
  a.headers = {{"Access-Control-Allow-Origin", app_origin},
               {"Cache-Control", "no-cache"},
               // A file shown here never runs as a document of its own.
               {"Content-Security-Policy",
                "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; sandbox"}};
  return a;
}

}  // namespace bv::fw
