// Whole files for the tests and the fuzzers alike: nothing here reports a
// failure, each harness does that its own way.
#ifndef VERIPORT_TESTS_SUPPORT_FILES_H
#define VERIPORT_TESTS_SUPPORT_FILES_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace vpt {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `bytes` as the whole file, its directory made first; false when the
// file could not be written.
inline bool PutFile(const std::string &path, std::string_view bytes) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

} // namespace vpt

#endif
