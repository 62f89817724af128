#include "main/start_theme.h"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "models/db.h"

namespace bv {

namespace {

constexpr fw::Rgb kWhite{255, 255, 255};
constexpr fw::Rgb kBlack{0, 0, 0};

// The page background of each theme class the page knows.
constexpr std::array<std::pair<std::string_view, fw::Rgb>, 10> kThemes = {{
    {"theme-light", kWhite},
    {"theme-dark", kBlack},
    {"theme-XinQiaoQing", kWhite},
    {"theme-RuiXueHong", kWhite},
    {"theme-ZiYouLan", kWhite},
    {"theme-JinSe", kWhite},
    {"theme-ChenXiang", kWhite},
    {"theme-Panda", kWhite},
    {"theme-MoLv", kWhite},
    {"theme-HuangDan", kWhite},
}};

// The page treats the first active row as the signed-in account.
constexpr const char* kThemeSql =
    "SELECT theme FROM state WHERE uid = (SELECT identity FROM user WHERE active = 1 ORDER BY rowid LIMIT 1)";

}  // namespace

std::optional<std::string> stored_theme(const std::string& db_dir) {
  if (db_dir.empty()) return std::nullopt;
  struct stat st{};
  if (::stat((db_dir + "/ferrowick.db").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Keyed as the stores key it; the derived key is kept, so their opens
  // that follow cost nothing more.
  auto db = open_database(db_dir, false);
  if (!db) return std::nullopt;
  auto q = Stmt::prepare(**db, kThemeSql);
  if (!q) return std::nullopt;
  auto row = q->step();
  if (!row || !*row) return std::nullopt;
  return q->col_text(0);
}

void key_attachments_file(const std::string& db_dir) {
  if (db_dir.empty()) return;
  struct stat st {};
  const std::string path = db_dir + "/" + kAssetsFileName;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4096) return;
  (void)open_db_file_for_reading(db_dir, kAssetsFileName, false, kAssetsFallbackLen);
}

std::optional<fw::Rgb> theme_background(std::string_view theme) {
  for (const auto& [name, colour] : kThemes)
    if (name == theme) return colour;
  return std::nullopt;
}

std::optional<fw::Rgb> start_background(const std::string& db_dir) {
  auto theme = stored_theme(db_dir);
  return theme ? theme_background(*theme) : std::nullopt;
}

}  // namespace bv
