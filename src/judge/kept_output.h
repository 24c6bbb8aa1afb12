#pragma once
// What a program in an isolated child wrote, kept in memory the child shares
// with the judge, so that the judge can still show it after it had to end
// the child (at the time limit) or the child died. A huge output keeps its
// beginning and its end, as the window shows it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cut_text.h"

namespace judge {

class KeptOutput {
 public:
  static constexpr std::size_t kHead = rooms::SHOWN_END_BYTES;
  static constexpr std::size_t kTail = rooms::SHOWN_END_BYTES;

  // A fresh region shared with the children forked after this; null if the
  // system refuses one.
  static KeptOutput* make();
  static void unmake(KeptOutput* kept);

  // Child side, one writer at a time (the interpreter lock orders them).
  void append(std::string_view text);
  void note_memory_ran_out() { memory_ran_out_.store(true, std::memory_order_relaxed); }

  // Judge side, once the child has ended.
  std::string text() const;
  bool memory_ran_out() const { return memory_ran_out_.load(std::memory_order_relaxed); }

 private:
  KeptOutput() = default;

  std::atomic<bool> memory_ran_out_{false};
  std::size_t head_used_ = 0;
  std::uint64_t past_head_ = 0;        // bytes written after the head filled up
  std::uint64_t past_head_chars_ = 0;  // characters among them
  char head_[kHead];
  char tail_[kTail];  // the last bytes of those, round a ring
};

static_assert(std::atomic<bool>::is_always_lock_free, "shared between processes");

}  // namespace judge
