#include "kept_output.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <format>
#include <new>

namespace judge {
namespace {

bool continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::size_t sequence_length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

std::uint64_t characters_in(std::string_view text) {
  return static_cast<std::uint64_t>(
      std::ranges::count_if(text, [](char c) { return !continuation(c); }));
}

}  // namespace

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
  past_head_chars_ += characters_in(text);
  if (text.size() > kTail) {
    past_head_ += text.size() - kTail;
    text.remove_prefix(text.size() - kTail);
  }
  const std::size_t at = past_head_ % kTail;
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
  for (std::uint64_t i = past_head - kept; i < past_head; ++i) tail += tail_[i % kTail];
  if (past_head == kept) return head + tail;

  // Bytes were dropped between the two: cut both at whole characters.
  std::size_t lead = head.size();
  while (lead > 0 && continuation(head[lead - 1])) --lead;
  if (lead > 0 && lead - 1 + sequence_length(head[lead - 1]) > head.size()) head.resize(lead - 1);
  const std::size_t cut_from_head = head_used - head.size();
  std::size_t skip = 0;
  while (skip < tail.size() && continuation(tail[skip])) ++skip;
  tail.erase(0, skip);
  const std::uint64_t shown = characters_in(tail), written = past_head_chars_;
  const std::uint64_t hidden =
      (written > shown ? written - shown : 0) + (cut_from_head > 0 ? 1 : 0);
  return head + std::format("\n\n[… {} more characters …]\n\n", hidden) + tail;
}

}  // namespace judge
