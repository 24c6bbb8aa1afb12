#include "child.h"

// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include <Python.h>
#include <pybind11/pybind11.h>
#include "engine.h"
// clang-format on

#include <fcntl.h>
#include <poll.h>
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
#include <format>

#include "cut_text.h"
#include "memory_guard.h"
#include "worker.h"

namespace py = pybind11;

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

// A text past `limit` bytes keeps its beginning and its end, cut at whole
// characters, around the note of how much was left out (which the 64 bytes
// spared at each end leave room for).
std::string within(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return rooms::ends_of(text, limit / 2 - 64);
}

// The report, sealed; without the pages when it would be too long with them
// (the next child then copies fewer pages, nothing more).
std::string sealed_report(ChildReport& report, const ReportSeal& seal) {
  rooms::RunResult& r = report.result;
  r.output = within(std::move(r.output), kMaxReportOutput);
  if (r.error) r.error = within(std::move(*r.error), kMaxReportError);
  r.tamper_warning = within(std::move(r.tamper_warning), kMaxReportNote);
  report.tracer_tampering = within(std::move(report.tracer_tampering), kMaxReportNote);
  if (report.pages_written.size() > kMaxPageRuns) report.pages_written.resize(kMaxPageRuns);
  std::string encoded = encode_report(report);
  if (encoded.size() > ReportSeal::kMaxPayload) {
    report.pages_written.clear();
    encoded = encode_report(report);
  }
  if (encoded.size() > ReportSeal::kMaxPayload) return {};
  return seal.seal(encoded);
}

}  // namespace

void run_child(const rooms::Room& room, std::string_view code, const ChildSetup& setup) {
  // Dies with the judge, and leads a process group of its own: whatever the
  // program starts is ended with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A judge that died before that leaves its pipes without a reader (the
  // parent's pid cannot say it: outside a new PID namespace, it reads 0).
  if (pollfd judge{setup.output_fd, 0, 0}; ::poll(&judge, 1, 0) > 0 && (judge.revents & POLLERR))
    ::_exit(0);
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
  OwnPageMap page_map;
  setup.sandbox->enter({.kept_fds = {setup.result_fd},
                        .output_fd = setup.output_fd,
                        .status_fd = setup.status_fd,
                        .memory_limit_mb = setup.limits.memory_limit_mb,
                        .page_map = &page_map});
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
  {
    py::gil_scoped_acquire gil;
    guard_own_memory();
  }
  rooms::RunFigures figures;
  // The program's thread finds its memory ready, as the second program run in
  // one interpreter does.
  ChildReport report{.result = run_on_worker(room, code, &figures, [&] {
    warm_heap(kWarmHeapBytes);
    copy_pages(setup.warm_pages);
  })};
  std::string sealed;
  try {
    report.output_ok = figures.output_ok;
    report.tracer_tampering = figures.tracer_tampering;
    report.pages_written = pages_written(page_map, setup.warm_pages);
    sealed = sealed_report(report, setup.seal);
  } catch (const std::exception& e) {
    ChildReport lost{.result = broken_run(e.what())};
    lost.result.output = kept_output->text();
    try {
      sealed = sealed_report(lost, setup.seal);
    } catch (const std::exception&) {
      ::_exit(0);
    }
  }
  write_all(setup.result_fd, sealed);
  ::_exit(0);
}

}  // namespace judge
