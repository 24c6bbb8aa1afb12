#include "programs.h"

#include <Python.h>
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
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

// Reads to the end, leaving no copy of the text in freed memory: a child
// grading one submission wipes the others' texts, and must find no other.
bool read_all(int fd, std::string& text) {
  std::size_t used = 0;
  text.resize(65536);
  for (;;) {
    if (used == text.size()) {
      std::string bigger(text.size() * 2, '\0');
      std::memcpy(bigger.data(), text.data(), used);
      std::memset(text.data(), 0, text.capacity());
      text.swap(bigger);
    }
    const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  text.resize(used);
  return true;
}

std::string read_text(const std::string& path) {
  std::string text;
  if (path == "-") {
    if (!read_all(STDIN_FILENO, text)) usage_error("cannot read standard input");
    return text;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && read_all(fd, text);
  if (fd >= 0) ::close(fd);
  if (!read) usage_error("cannot read " + path);
  return text;
}

std::vector<std::string> programs_under(const std::string& folder) {
  std::vector<fs::path> found;
  std::error_code failed;
  for (fs::recursive_directory_iterator it(folder, failed), end; !failed && it != end;
       it.increment(failed)) {
    if (it->path().extension() == ".py" && it->is_regular_file(failed)) found.push_back(it->path());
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
    std::string text = read_text(file);
    if (!is_utf8(text)) usage_error((file == "-" ? "standard input" : file) + " is not UTF-8 text");
    if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
    programs.push_back({file, std::move(text)});
  }
  return programs;
}

}  // namespace judge
