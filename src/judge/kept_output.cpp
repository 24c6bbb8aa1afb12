/*
 * Keeps what a program writes in an anonymous shared mapping, so that a child writes to it and a
 * process that shares it (the judge) can read it after the child ends. make builds the object in
 * fresh mapped memory, and unmake destroys it and unmaps it. append fills a fixed head first. It
 * keeps later bytes in a ring that holds only the last kTail of them, and it counts every byte and
 * character past the head. text rebuilds the head and the tail in order. When bytes were dropped,
 * it joins the two with a note of how many characters were left out.
 */
#include "kept_output.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "cut_text.h"

namespace judge {

KeptOutput* KeptOutput::make() {
  void* region = ::mmap(nullptr, sizeof(KeptOutput), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  return new (region) KeptOutput;
}

void KeptOutput::unmake(KeptOutput* kept) {
  if (!kept) return;
  kept->~KeptOutput();
  ::munmap(kept, sizeof(KeptOutput));
}

void KeptOutput::append(std::string_view text) {
  head_used_ = std::min(head_used_, kHead);
  const std::size_t to_head = std::min(text.size(), kHead - head_used_);
  std::memcpy(head_ + head_used_, text.data(), to_head);
  head_used_ += to_head;
  text.remove_prefix(to_head);
  if (text.empty()) return;
  past_head_chars_ += rooms::characters_in(text);
  // Only the last kTail bytes can survive, so the earlier ones are counted as written and skipped.
  if (text.size() > kTail) {
    past_head_ += text.size() - kTail;
    text.remove_prefix(text.size() - kTail);
  }
  const std::size_t at = past_head_ % kTail;
  // The write may wrap: the first bytes go up to the ring's end, and the rest start again at its
  // start.
  const std::size_t first = std::min(text.size(), kTail - at);
  std::memcpy(tail_ + at, text.data(), first);
  std::memcpy(tail_, text.data() + first, text.size() - first);
  past_head_ += text.size();
}

std::string KeptOutput::text() const {
  // The region is the child's to write: each count is read once and held to
  // what the region can hold, whatever a program left in it.
  const std::size_t head_used = std::min(head_used_, kHead);
  const std::uint64_t past_head = past_head_;
  std::string head(head_, head_used);
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(past_head, kTail));
  std::string tail;
  tail.reserve(kept);
  // Starts at the oldest byte still kept, so the ring comes out in the order it was written.
  for (std::uint64_t i = past_head - kept; i < past_head; ++i) tail += tail_[i % kTail];
  if (past_head == kept) return head + tail;

  // Bytes were dropped between the two: cut both at whole characters.
  head.resize(rooms::whole_characters(head).size());
  const std::size_t cut_from_head = head_used - head.size();
  tail.erase(0, rooms::cut_after(tail, 0));
  const std::uint64_t shown = rooms::characters_in(tail), written = past_head_chars_;
  // Characters written past the head minus those shown, plus one for the character that cutting
  // the head split.
  const std::uint64_t hidden =
      (written > shown ? written - shown : 0) + (cut_from_head > 0 ? 1 : 0);
  return head + rooms::left_out_note(hidden) + tail;
}

}  // namespace judge
