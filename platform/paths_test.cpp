// Names from a settings file joined to the folder they are relative to.
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(PathInFolder, FullPathsAreKeptOrAppended) {
  struct Case {
    std::string folder, name;
    FullPaths full_paths;
    std::string path;
  } cases[] = {
      {"/app/", "langs.txt", FullPaths::kKept, "/app/langs.txt"},
      {"/app/", "langs.txt", FullPaths::kAppended, "/app/langs.txt"},
      {"/app/", "sub/l.txt", FullPaths::kKept, "/app/sub/l.txt"},
      {"/app/", "/x/l.txt", FullPaths::kKept, "/x/l.txt"},
      {"/app/", "/x/l.txt", FullPaths::kAppended, "/app//x/l.txt"},
      {"/app/", "", FullPaths::kKept, "/app/"},  // the folder itself
      {"/app/", "", FullPaths::kAppended, "/app/"},
      {"", "l.txt", FullPaths::kKept, "l.txt"},  // relative to the current folder
      {"", "/x/l.txt", FullPaths::kAppended, "/x/l.txt"},
      {"/app/", "./l.txt", FullPaths::kKept, "/app/./l.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathInFolder(c.folder, c.name, c.full_paths), c.path)
        << c.folder << " + " << c.name << (c.full_paths == FullPaths::kKept ? " kept" : " appended");
}

}  // namespace
