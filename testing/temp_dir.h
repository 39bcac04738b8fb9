// A temporary directory for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace ostrakon::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Where the repository's test data lives (testing/…).
std::filesystem::path source_dir();

// Reads or writes a whole file as bytes.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace ostrakon::testing
