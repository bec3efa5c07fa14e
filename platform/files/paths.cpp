// DOS names to Linux paths.
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/text.h"
#include "platform/files/files.h"

namespace vp::dos {

namespace {

// Turns a DOS or Linux file name into a Linux path that fits the letter case found on disk.
// MapPath takes off the drive or root, cuts the rest into parts and walks them from that base,
// trying each part as spelled before scanning the directory for it. Nothing is remembered between
// calls, so each one looks at the environment and the disk afresh.
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpCaseChar(a[i]) != UpCaseChar(b[i])) return false;
  return true;
}

// Follows symbolic links, so a link to nothing counts as missing here, though FindIgnoringCase can
// still find its entry.
bool Exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string &path) {
  struct stat st;
  // An empty path is the start of a relative name and means the current directory.
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string &dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The entry of `dir` that matches `name` without regard to case. Several
// candidates (a Linux directory may hold both FOO and foo) give the
// smallest name, so the choice does not depend on the directory's order.
bool FindIgnoringCase(const std::string &dir, std::string_view name, std::string &found) {
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent *e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (!SameIgnoringCase(entry, name)) continue;
    // Bytes are compared, so FOO wins over foo. The name is copied because the next readdir may
    // overwrite the entry.
    if (!any || entry < std::string_view(found)) found.assign(entry);
    any = true;
  }
  ::closedir(d);
  return any;
}

} // namespace

std::string DriveVariable(std::string_view name) {
  bool drive = name.size() >= 2 && name[1] == ':' &&
               ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  if (!drive) return {};
  return std::string("VERIPORT_DRIVE_") + UpCaseChar(name[0]);
}

bool MapPath(std::string_view name, std::string &out, int *error, std::string *detail) {
  auto fail = [&](int code, std::string why) {
    if (error) *error = code;
    if (detail) *detail = std::move(why);
    return false;
  };
  // Cleared before `name` is read, so `name` must not be a view into `out`. After a failure `out`
  // stays empty.
  out.clear();
  if (name.empty()) return fail(FileNotFound, "empty file name");

  std::string_view base; // the drive's directory, the root, or nothing
  std::string_view rest = name;
  if (std::string var = DriveVariable(name); !var.empty()) {
    const char *dir = std::getenv(var.c_str());
    if (!dir || !*dir)
      return fail(PathNotFound,
                  "set " + var + " to the directory of drive " + UpCaseChar(name[0]) + ":");
    base = dir;
    // C:FOO is therefore the same as C:\FOO; there is no current directory per drive.
    rest = name.substr(2);
  } else if (IsSeparator(name[0])) {
    base = "/";
  }

  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < rest.size();) {
    if (IsSeparator(rest[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j]))
      ++j;
    parts.push_back(rest.substr(i, j - i));
    i = j;
  }
  bool trailing = !rest.empty() && IsSeparator(rest.back());

  std::string path(base);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool last = i + 1 == parts.size();
    std::string exact = Join(path, part);
    std::string found;
    // The exact spelling wins over other matches and saves a directory scan.
    if (part == "." || part == ".." || Exists(exact)) {
      path = std::move(exact);
    } else if (FindIgnoringCase(path, part, found)) {
      path = Join(path, found);
    } else if (last && IsDirectory(path)) {
      path = std::move(exact);
    } else {
      return fail(PathNotFound, "no directory " + (last ? path : exact));
    }
  }
  if (trailing && !path.empty() && path.back() != '/') path += '/';
  out = std::move(path);
  return true;
}

bool FileExists(std::string_view name) {
  std::string path;
  // MapPath also succeeds for a missing last part, so the result must still be looked up.
  return MapPath(name, path, nullptr) && Exists(path);
}

int ErrorFromErrno(int err) {
  switch (err) {
  case ENOENT:
    return FileNotFound;
  case ENOTDIR:
    return PathNotFound;
  case EACCES:
  case EPERM:
  case EISDIR:
  case EROFS:
  // Errors not listed, such as too many open files, are also reported as AccessDenied.
  default:
    return AccessDenied;
  }
}

} // namespace vp::dos
