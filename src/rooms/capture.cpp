#include "capture.h"

#include <Python.h>

#include <atomic>
#include <new>
#include <utility>

#include "cut_text.h"

namespace py = pybind11;

namespace rooms {
namespace {

// Set by the judge's main thread, read by the writing thread: an atomic, since
// it may be set outside the GIL.
std::atomic<WriteListener> write_listener = nullptr;

}  // namespace

CapturedOutput::CapturedOutput(std::string expected)
    : expected_(std::move(expected)), seen_(expected_.empty()) {}

void CapturedOutput::look_for_expected(std::string_view text) {
  const std::size_t reach = expected_.size() - 1;  // bytes an occurrence can reach back
  if (!carry_.empty()) {
    scratch_.assign(carry_);
    scratch_.append(text.substr(0, reach));
    if (scratch_.find(expected_) != std::string::npos) {
      seen_ = true;
      return;
    }
  }
  if (text.find(expected_) != std::string_view::npos) {
    seen_ = true;
    return;
  }
  if (text.size() >= reach) {
    carry_.assign(text.substr(text.size() - reach));
  } else {
    carry_.append(text);
    if (carry_.size() > reach) carry_.erase(0, carry_.size() - reach);
  }
}

void CapturedOutput::write(std::string_view text, std::size_t characters) {
  if (closed_) return;
  characters_ += characters;
  if (!seen_) look_for_expected(text);
  if (tail_.empty() && head_.size() < kKeptHead) {
    const std::size_t room = kKeptHead - head_.size();
    if (text.size() <= room) {
      head_.append(text);
      return;
    }
    const std::size_t cut = cut_before(text, room);
    head_.append(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  if (text.size() >= kKeptTail) {
    // One write larger than the tail replaces it; only its end is copied.
    tail_.assign(text.substr(cut_after(text, text.size() - kKeptTail)));
    return;
  }
  tail_.append(text);
  // Trimmed only once the tail has doubled, so that each byte moves at most once.
  if (tail_.size() > 2 * kKeptTail) tail_.erase(0, cut_after(tail_, tail_.size() - kKeptTail));
}

std::string CapturedOutput::text() const {
  std::string_view tail = tail_;
  if (tail.size() > kKeptTail) tail.remove_prefix(cut_after(tail, tail.size() - kKeptTail));
  const std::size_t kept = characters_in(head_) + characters_in(tail);
  if (kept >= characters_) return head_ + std::string(tail);
  return head_ + left_out_note(characters_ - kept) + std::string(tail);
}

// The engine's stream type, in the C API rather than as a bound C++ class: it
// is immutable and has no constructor a program could call, so no program can
// silence a later run's output or make an object without its output.
namespace {

struct CaptureObject {
  PyObject_HEAD std::shared_ptr<CapturedOutput>*
      output;  // set by make_capture, freed with the object
};

PyTypeObject* capture_type = nullptr;  // made once, held under the GIL

// Keeps the text as UTF-8; a lone surrogate shows as its escape instead of
// breaking the text.
PyObject* capture_write(PyObject* self, PyObject* text) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "write() argument must be str, not %.200s",
                 Py_TYPE(text)->tp_name);
    return nullptr;
  }
  auto* output = reinterpret_cast<CaptureObject*>(self)->output;
  if (!output || (*output)->closed()) Py_RETURN_NONE;
  if (const WriteListener listener = write_listener.load(std::memory_order_relaxed))
    listener(text);  // the judge's copy of a run's writes, kept outside the process
  try {
    if (PyUnicode_IS_COMPACT_ASCII(text)) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(text, &size);  // the object's own bytes
      if (!data) return nullptr;
      (*output)->write({data, static_cast<std::size_t>(size)}, static_cast<std::size_t>(size));
    } else {
      const auto bytes = py::reinterpret_steal<py::object>(
          PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
      if (!bytes) return nullptr;
      const std::string_view utf8(PyBytes_AS_STRING(bytes.ptr()),
                                  static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
      (*output)->write(utf8, characters_in(utf8));
    }
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  Py_RETURN_NONE;
}

PyObject* capture_flush(PyObject*, PyObject*) {
  Py_RETURN_NONE;
}

void capture_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<CaptureObject*>(self)->output;
  type->tp_free(self);
  Py_DECREF(type);
}

PyMethodDef capture_methods[] = {
    {"write", capture_write, METH_O, nullptr},
    {"flush", capture_flush, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void prepare_capture_type() {
  if (capture_type) return;
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(capture_dealloc)},
      {Py_tp_methods, capture_methods},
      {0, nullptr},
  };
  static PyType_Spec capture_type_shape = {
      "tessark.Capture", sizeof(CaptureObject), 0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  capture_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&capture_type_shape));
  if (!capture_type) throw py::error_already_set();
}

py::object make_capture(std::shared_ptr<CapturedOutput> output) {
  prepare_capture_type();
  PyObject* made = capture_type->tp_alloc(capture_type, 0);
  if (!made) throw py::error_already_set();
  reinterpret_cast<CaptureObject*>(made)->output =
      new std::shared_ptr<CapturedOutput>(std::move(output));
  return py::reinterpret_steal<py::object>(made);
}

void set_write_listener(WriteListener listener) {
  write_listener.store(listener, std::memory_order_relaxed);
}

}  // namespace rooms
