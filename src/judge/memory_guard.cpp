#include "memory_guard.h"

#include <Python.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "engine.h"

namespace judge {
namespace {

int refuse(const char* why) {
  PyErr_Format(PyExc_PermissionError, "the judge does not allow %s during grading", why);
  return -1;
}

bool is_ctypes(PyObject* name) {
  if (!name || !PyUnicode_Check(name)) return false;
  const char* text = PyUnicode_AsUTF8(name);
  if (!text) {
    PyErr_Clear();
    return false;
  }
  const std::string_view n(text);
  return n == "ctypes" || n == "_ctypes" || n.starts_with("ctypes.") || n.starts_with("_ctypes.");
}

// The path the object names, as the system will see it; none when it is a
// descriptor. A path-like object of the program's own making could answer
// differently when asked again, so only the standard library's are asked.
std::optional<std::string> path_bytes(PyObject* path, bool& refused) {
  if (PyLong_Check(path)) return std::nullopt;
  PyObject* fs = nullptr;
  if (PyUnicode_Check(path) || PyBytes_Check(path)) {
    fs = Py_NewRef(path);
  } else {
    const bool heap = PyType_HasFeature(Py_TYPE(path), Py_TPFLAGS_HEAPTYPE);
    PyObject* module =
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(path)), "__module__");
    const char* name = module && PyUnicode_Check(module) ? PyUnicode_AsUTF8(module) : nullptr;
    const bool standard = !heap || (name && std::string_view(name).starts_with("pathlib"));
    Py_XDECREF(module);
    PyErr_Clear();
    if (!standard) {
      refused = true;
      return std::nullopt;
    }
    fs = PyOS_FSPath(path);
    if (!fs) {
      PyErr_Clear();
      return std::nullopt;
    }
  }
  std::optional<std::string> out;
  if (PyBytes_Check(fs)) {
    out = std::string(PyBytes_AS_STRING(fs), static_cast<std::size_t>(PyBytes_GET_SIZE(fs)));
  } else if (PyObject* encoded = PyUnicode_EncodeFSDefault(fs)) {
    out = std::string(PyBytes_AS_STRING(encoded),
                      static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
  } else {
    PyErr_Clear();
  }
  Py_DECREF(fs);
  return out;
}

bool on_proc(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Where a path leads, symbolic links and "self" followed; for a file yet to
// be made, its folder resolved and its name kept.
std::string resolved(std::string path) {
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    path = std::string(cwd) + "/" + path;
  }
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out(real);
    ::free(real);
    return out;
  }
  const auto slash = path.find_last_of('/');
  std::string folder = path.substr(0, slash + 1), name = path.substr(slash + 1);
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    folder = real;
    ::free(real);
    return (folder == "/" ? "" : folder) + "/" + name;
  }
  return path;
}

// A process's memory file, or a /proc folder that a relative open could reach
// it from: /proc itself, a process's or a thread's folder, a task folder.
bool reaches_memory(const std::string& path) {
  const std::string where = resolved(path);
  const auto slash = where.find_last_of('/');
  const std::string folder = slash == 0 ? "/" : where.substr(0, slash);
  const std::string_view name = std::string_view(where).substr(slash + 1);
  if (name == "mem" && on_proc(folder)) return true;
  if (!on_proc(where) || !is_directory(where)) return false;
  return all_digits(name) || name == "task" || !on_proc(folder) || name == "self" ||
         name == "thread-self";
}

int guard(const char* event, PyObject* args, void*) {
  const std::string_view e(event);
  if (e.starts_with("ctypes.")) return refuse("ctypes");
  if (e == "import" && PyTuple_Check(args) && PyTuple_GET_SIZE(args) > 0 &&
      is_ctypes(PyTuple_GET_ITEM(args, 0)))
    return refuse("ctypes");
  if (e == "open" && PyTuple_Check(args) && PyTuple_GET_SIZE(args) > 0) {
    bool refused = false;
    const auto path = path_bytes(PyTuple_GET_ITEM(args, 0), refused);
    if (refused) return refuse("opening a path given by a path-like object of the program's own");
    if (path && reaches_memory(*path)) return refuse("opening a process's memory under /proc");
  }
  return 0;
}

}  // namespace

void guard_own_memory() {
  if (rooms::add_engine_audit_hook(guard, nullptr) != 0) PyErr_Clear();
  // Whatever the judge imported before the fork stays in sys.modules; the
  // hook refuses every use of ctypes, so a module already there is no way in.
}

}  // namespace judge
