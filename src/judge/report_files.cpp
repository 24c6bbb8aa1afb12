/*
 * Guards and writes the report files. `check_report_paths` runs before grading: it compares every
 * pair of report paths, then checks each path against the programs and the inputs, and ends with a
 * usage error on any clash or on a place it cannot write. `write_report_file` later fills a hidden
 * temporary file beside the target and renames it over the target. Existing names are compared by
 * device and inode, and names that may not exist yet by their normalised absolute paths.
 */
#include "report_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "command_line.h"

namespace fs = std::filesystem;

namespace judge {
namespace {

// The path with its folders resolved, for comparing names that need not exist.
fs::path normalised(const std::string& path) {
  std::error_code failed;
  fs::path p = fs::weakly_canonical(fs::absolute(path, failed), failed);
  // If resolving fails, this falls back to a purely textual normalisation of the path as given, so
  // the comparison still takes place.
  return failed ? fs::path(path).lexically_normal() : p;
}

bool same_file(const std::string& path, dev_t device, ino_t inode) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

void check_one(const std::string& path, const std::vector<std::string>& inputs,
               const std::vector<Program>& programs) {
  const fs::path name = normalised(path);
  // "--junit subs/*.py" with the report's name forgotten: the shell makes the
  // first program the report's path, and that program is no input any more.
  if (name.extension() == ".py")
    usage_error("the report " + path + " would overwrite a program; give the report its own name");
  for (const Program& program : programs) {
    if (program.file == "-") continue;
    if (same_file(path, program.device, program.inode) || normalised(program.file) == name)
      usage_error("the report " + path + " would overwrite the program " + program.file);
  }
  for (const std::string& input : inputs)
    if (input != "-" && normalised(input) == name)
      usage_error("the report " + path + " would overwrite the input " + input);
  struct stat st {};
  // An existing path that is not a regular file, such as a folder or a device, is refused; a path
  // that does not exist yet is allowed.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) usage_error("cannot write " + path);
  const fs::path folder = name.has_parent_path() ? name.parent_path() : fs::path(".");
  // Creating the temporary file and renaming it needs write and search permission on the folder,
  // not on the file.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) usage_error("cannot write " + path);
}

}  // namespace

void check_report_paths(const std::vector<ReportPath>& reports,
                        const std::vector<std::string>& inputs,
                        const std::vector<Program>& programs) {
  for (std::size_t i = 0; i < reports.size(); ++i)
    for (std::size_t j = i + 1; j < reports.size(); ++j) {
      const std::string& a = reports[i].path;
      const std::string& b = reports[j].path;
      struct stat sa {
      }, sb{};
      const bool same_inode = ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
                              sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
      if (same_inode || normalised(a) == normalised(b))
        usage_error(std::string(reports[i].option) + " and " + reports[j].option +
                    " name one file, " + a + "; give each its own");
    }
  for (const ReportPath& report : reports) check_one(report.path, inputs, programs);
}

void write_report_file(const std::string& path, const std::string& text) {
  const fs::path target = normalised(path);
  // For /out/r.xml the temporary is /out/.r.xml.XXXXXX, and mkostemp fills in the six X's in
  // place. Because it sits in the same folder, the later rename replaces the target in one step.
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) usage_error("cannot write " + path);
  // A report is for others to read, as a file the judge made directly would be.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool written = ::fchmod(fd, 0666 & ~mask) == 0;
  std::string_view left = text;
  while (written && !left.empty()) {
    const ssize_t wrote = ::write(fd, left.data(), left.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) written = false;
    if (wrote > 0) left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  written = written && ::fsync(fd) == 0;
  // `close` runs even after an earlier failure, so the descriptor is not left open; a failed close
  // also counts as a failed write.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    usage_error("cannot write " + path);
  }
}

}  // namespace judge
