#include "programs.h"

#include <Python.h>
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>

#include "command_line.h"

namespace fs = std::filesystem;
namespace py = pybind11;

namespace judge {
namespace {

// Some editors start a UTF-8 file with a byte-order mark; Python reading the
// file skips it, and so does the judge.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The interpreter's own strict decoder decides, so a text the judge accepts
// is one the interpreter reads the same way.
// The decoded copy is wiped before it is freed: see read_all.
bool is_utf8(const std::string& text) {
  py::gil_scoped_acquire gil;
  py::object decoded = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
  if (decoded) {
    std::memset(PyUnicode_DATA(decoded.ptr()), 0,
                static_cast<std::size_t>(PyUnicode_GET_LENGTH(decoded.ptr())) *
                    PyUnicode_KIND(decoded.ptr()));
    return true;
  }
  PyErr_Clear();
  return false;
}

std::string too_long(const std::string& what) {
  return what + " is longer than " + std::to_string(kMaxProgramBytes >> 20) +
         " MB; no program is that long";
}

// Reads a whole descriptor, up to one byte past the cap, leaving no copy of
// the text in freed memory: a child grading one submission wipes the others'
// texts, and must find no other.
bool read_capped(int fd, std::string& text) {
  std::size_t used = text.size();
  text.resize(std::max<std::size_t>(used, 65536));
  for (;;) {
    if (used == text.size()) {
      std::string bigger(text.size() * 2, '\0');
      std::memcpy(bigger.data(), text.data(), used);
      std::memset(text.data(), 0, text.capacity());
      text.swap(bigger);
    }
    const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      text.resize(used);
      return got == 0;
    }
    used += static_cast<std::size_t>(got);
    if (used > kMaxProgramBytes) {
      text.resize(used);
      return true;
    }
  }
}

void read_file(const std::string& path, Program& program) {
  // Looked at before it is opened: opening a FIFO would wait for a writer,
  // and a device may never end.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      usage_error(path + " is a link to nothing");
    usage_error("cannot read " + path);
  }
  if (!S_ISREG(st.st_mode)) usage_error(path + " is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxProgramBytes) usage_error(too_long(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) usage_error("cannot read " + path);
  // The name may have been pointed elsewhere since: what counts is what is open.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    usage_error(path + " is not a regular file");
  }
  const bool read = read_capped(fd, program.text);
  ::close(fd);
  if (!read) usage_error("cannot read " + path);
  if (program.text.size() > kMaxProgramBytes) usage_error(too_long(path));
  program.device = opened.st_dev;
  program.inode = opened.st_ino;
}

void read_stdin(Program& program) {
  if (!read_capped(STDIN_FILENO, program.text)) usage_error("cannot read standard input");
  if (program.text.size() > kMaxProgramBytes) usage_error(too_long("standard input"));
}

std::vector<std::string> programs_under(const std::string& folder) {
  std::vector<fs::path> found;
  std::error_code failed;
  for (fs::recursive_directory_iterator it(folder, failed), end; !failed && it != end;
       it.increment(failed)) {
    if (it->path().extension() != ".py") continue;
    std::error_code odd;
    // A folder named *.py holds programs, it is not one; anything else that
    // is not a file is named rather than passed over.
    if (it->is_directory(odd)) continue;
    if (it->is_symlink(odd) && !fs::exists(it->path(), odd))
      usage_error(it->path().string() + " is a link to nothing");
    if (!it->is_regular_file(odd)) usage_error(it->path().string() + " is not a regular file");
    found.push_back(it->path());
  }
  if (failed) usage_error("cannot read " + folder + ": " + failed.message());
  if (found.empty()) usage_error(folder + " holds no *.py files");
  std::ranges::sort(found);
  std::vector<std::string> files;
  for (const auto& path : found) files.push_back(path.string());
  return files;
}

}  // namespace

std::vector<Program> read_programs(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const auto& input : inputs) {
    std::error_code failed;
    if (input != "-" && fs::is_directory(input, failed)) {
      std::ranges::move(programs_under(input), std::back_inserter(files));
    } else {
      files.push_back(input);
    }
  }
  std::vector<Program> programs;
  for (const auto& file : files) {
    Program program{.file = file};
    if (file == "-")
      read_stdin(program);
    else
      read_file(file, program);
    std::string& text = program.text;
    if (!is_utf8(text)) usage_error((file == "-" ? "standard input" : file) + " is not UTF-8 text");
    if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
    programs.push_back(std::move(program));
  }
  return programs;
}

}  // namespace judge
