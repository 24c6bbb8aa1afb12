#include "child.h"

// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include <Python.h>
#include <pybind11/pybind11.h>
#include "runner.h"
// clang-format on

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QString>
#include <QStringView>
#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include "worker.h"

namespace py = pybind11;
using ordered_json = nlohmann::ordered_json;

namespace judge {
namespace {

KeptOutput* kept_output = nullptr;

// Copies each text the program writes into the shared region. Non-ASCII text
// is converted outside the interpreter's allocator, so that keeping a copy
// adds nothing to the traced memory figure.
void keep_written(py::handle text) {
  PyObject* s = text.ptr();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
  const void* data = PyUnicode_DATA(s);
  if (PyUnicode_IS_ASCII(s)) {
    kept_output->append({static_cast<const char*>(data), static_cast<std::size_t>(length)});
    return;
  }
  try {
    QByteArray utf8;
    switch (PyUnicode_KIND(s)) {
      case PyUnicode_1BYTE_KIND:
        utf8 = QString::fromLatin1(static_cast<const char*>(data), length).toUtf8();
        break;
      case PyUnicode_2BYTE_KIND:
        utf8 = QStringView(static_cast<const char16_t*>(data), length).toUtf8();
        break;
      default:
        utf8 = QString::fromUcs4(static_cast<const char32_t*>(data), length).toUtf8();
        break;
    }
    kept_output->append({utf8.constData(), static_cast<std::size_t>(utf8.size())});
  } catch (const std::bad_alloc&) {
    // Out of memory at the limit: the run's own capture still has the text.
  }
}

// Every block the interpreter takes from the system passes through its raw
// allocator or its arena allocator; a refusal there means the process met
// its memory limit. Wrapped before the run, so the tracer wraps these.
PyMemAllocatorEx raw_inner;
PyObjectArenaAllocator arena_inner;

void* note(void* block, std::size_t size) {
  if (!block && size > 0) kept_output->note_memory_ran_out();
  return block;
}
void* raw_malloc(void*, std::size_t size) {
  return note(raw_inner.malloc(raw_inner.ctx, size), size);
}
void* raw_calloc(void*, std::size_t count, std::size_t size) {
  return note(raw_inner.calloc(raw_inner.ctx, count, size), count * size);
}
void* raw_realloc(void*, void* block, std::size_t size) {
  return note(raw_inner.realloc(raw_inner.ctx, block, size), size);
}
void raw_free(void*, void* block) {
  raw_inner.free(raw_inner.ctx, block);
}
void* arena_alloc(void*, std::size_t size) {
  return note(arena_inner.alloc(arena_inner.ctx, size), size);
}
void arena_free(void*, void* block, std::size_t size) {
  arena_inner.free(arena_inner.ctx, block, size);
}

void watch_allocations() {
  PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &raw_inner);
  PyMemAllocatorEx raw{nullptr, raw_malloc, raw_calloc, raw_realloc, raw_free};
  PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &raw);
  PyObject_GetArenaAllocator(&arena_inner);
  PyObjectArenaAllocator arena{nullptr, arena_alloc, arena_free};
  PyObject_SetArenaAllocator(&arena);
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t wrote = ::write(fd, data.data(), data.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

std::string encode_report(const ChildReport& report) {
  const rooms::RunResult& r = report.result;
  ordered_json j;
  j["output"] = r.output;
  j["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  j["elapsed"] = r.elapsed;
  j["peak_memory_mb"] = r.peak_memory_mb;
  j["passed"] = r.passed;
  j["failure_reason"] = r.failure_reason;
  j["tamper_warning"] = r.tamper_warning;
  ordered_json pages = ordered_json::array();
  for (const PageRun& run : report.pages_written) pages.push_back({run.first, run.count});
  j["pages_written"] = std::move(pages);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool decode_report(const std::string& text, ChildReport& report) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return false;
  rooms::RunResult& r = report.result;
  try {
    r.output = j.at("output");
    if (!j.at("error").is_null()) r.error = j.at("error").get<std::string>();
    r.elapsed = j.at("elapsed");
    r.peak_memory_mb = j.at("peak_memory_mb");
    r.passed = j.at("passed");
    r.failure_reason = j.at("failure_reason");
    r.tamper_warning = j.at("tamper_warning");
    for (const auto& run : j.at("pages_written"))
      report.pages_written.push_back(
          {run.at(0).get<std::uintptr_t>(), run.at(1).get<std::size_t>()});
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return true;
}

void run_child(const rooms::Room& room, std::string_view code, const ChildSetup& setup) {
  // Dies with the judge, and leads a process group of its own: whatever the
  // program starts is ended with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != setup.judge_pid) ::_exit(0);
  ::setpgid(0, 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
  for (int fd : setup.judge_fds) ::close(fd);
  for (KeptOutput* other : setup.others) ::munmap(other, sizeof(KeptOutput));
  // No other submission's text stays in this process's memory.
  if (setup.programs)
    for (std::size_t i = 0; i < setup.programs->size(); ++i)
      if (i != setup.index) {
        const std::string& text = (*setup.programs)[i].text;
        std::memset(const_cast<char*>(text.data()), 0, text.capacity());
      }
  // From here on only the program's own process goes on.
  setup.sandbox->enter({.kept_fds = {setup.result_fd},
                        .output_fd = setup.output_fd,
                        .memory_limit_mb = setup.limits.memory_limit_mb,
                        .judge_pid = setup.judge_pid});
  // Nothing to read: the judge may have read its own standard input already,
  // and programs running side by side must not share a terminal.
  if (const int nothing = ::open("/dev/null", O_RDONLY); nothing >= 0) {
    ::dup2(nothing, STDIN_FILENO);
    if (nothing != STDIN_FILENO) ::close(nothing);
  }
  // A crashing program is reported, not dumped into the teacher's folder.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (setup.limits.memory_limit_mb > 0) {
    const auto bytes = static_cast<rlim_t>(setup.limits.memory_limit_mb * 1048576.0);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_DATA, &limit);
  }

  kept_output = setup.kept;
  watch_allocations();
  rooms::set_output_listener(keep_written);
  copy_pages(setup.warm_pages);
  ChildReport report{.result = run_on_worker(room, code)};
  std::string encoded;
  try {
    report.pages_written = pages_written(setup.warm_pages);
    encoded = encode_report(report);
  } catch (const std::exception& e) {
    ChildReport lost{.result = broken_run(e.what())};
    lost.result.output = kept_output->text();
    try {
      encoded = encode_report(lost);
    } catch (const std::exception&) {
      ::_exit(0);
    }
  }
  write_all(setup.result_fd, encoded);
  ::_exit(0);
}

}  // namespace judge
