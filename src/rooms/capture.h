#pragma once
// The run's standard streams: capture objects of the engine's own stream type
// that keep what a program writes, within a bound, and see whether the room's
// expected text occurred in it. Call with the interpreter lock held.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "cut_text.h"

namespace rooms {

// Everything one run wrote, in the order of the writes. An endless print must
// not grow the process without bound, so the text keeps its beginning and its
// end and counts the characters in between; the expected text is looked for in
// every write as it arrives, so the output check sees the whole stream.
class CapturedOutput {
 public:
  static constexpr std::size_t kKeptHead = KEPT_END_BYTES;
  static constexpr std::size_t kKeptTail = KEPT_END_BYTES;

  explicit CapturedOutput(std::string expected);

  // One write: its UTF-8 text and how many characters that text holds.
  void write(std::string_view text, std::size_t characters);
  // Writes that arrive later (from a thread the program left running) are dropped.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

  // All that was written or, past the bound, its beginning and end around the
  // note "[… N more characters …]" that the window also uses.
  std::string text() const;
  // True when the expected text occurred anywhere in all that was written; an
  // empty expected text occurs in every output.
  bool expected_seen() const { return seen_; }

 private:
  void look_for_expected(std::string_view text);

  std::string expected_;
  bool seen_;
  std::string carry_;    // the stream's last bytes, for an occurrence split across writes
  std::string scratch_;  // carry_ joined with the start of a write
  std::string head_;
  std::string tail_;  // the latest text after the head, trimmed to kKeptTail now and then
  std::size_t characters_ = 0;
  bool closed_ = false;
};

// Makes the engine's stream type, once, before any program runs.
void prepare_capture_type();

// A new capture object writing into `output`. The type can be neither
// instantiated nor changed from a program, so every run's streams behave alike.
pybind11::object make_capture(std::shared_ptr<CapturedOutput> output);

// Sees each text a program writes, on the writing thread, with the
// interpreter lock held, before the capture keeps it; must not call into the
// interpreter. None by default; the engine's face sets it.
using WriteListener = void (*)(pybind11::handle text);
void set_write_listener(WriteListener listener);

}  // namespace rooms
