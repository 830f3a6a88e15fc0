#include "base/file_read.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "base/os_error.h"

namespace parlavine {

TEST(FileRead, BytesUnchangedAndOsErrors) {
  auto dir = std::filesystem::temp_directory_path() / ("pv-file-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string bytes(200000, 'a');  // longer than one read
  bytes[5] = '\0';
  bytes[6] = '\xff';
  std::ofstream(dir / "f", std::ios::binary) << bytes;
  auto r = read_file_bytes(dir / "f");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r.value(), bytes);

  EXPECT_EQ(read_utf8_file(dir / "f").error().text, "stream did not contain valid UTF-8");
  std::ofstream(dir / "t", std::ios::binary) << "caf\xc3\xa9";
  EXPECT_EQ(read_utf8_file(dir / "t").value(), "caf\xc3\xa9");

  EXPECT_EQ(read_file_bytes(dir / "missing").error().text, os_error_text(ENOENT));
  EXPECT_EQ(read_utf8_file(dir / "missing").error().text, os_error_text(ENOENT));
  EXPECT_EQ(read_file_bytes(dir).error().text, os_error_text(EISDIR));
  std::filesystem::remove_all(dir);
}

}  // namespace parlavine
