#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace parlavine {

TEST(OsError, MessageThenCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EROFS), "Read-only file system (os error 30)");
  EXPECT_EQ(os_error_text(std::error_code(ENOSPC, std::generic_category())),
            "No space left on device (os error 28)");
  Error e = os_error(EACCES, "open settings.json");
  EXPECT_EQ(e.text, "Permission denied (os error 13)");
  EXPECT_EQ(e.detail, "open settings.json");
}

}  // namespace parlavine
