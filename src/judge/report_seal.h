#pragma once
// The seal on what an isolated child reports: a key of its own, drawn by the
// judge before the fork and kept in C++ memory only, and a keyed hash
// (SipHash-2-4) over a length-prefixed frame. A program in the child can
// write into the result pipe, but without the key it cannot write anything
// the judge takes for the child's report.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace judge {

class ReportSeal {
 public:
  // Larger than any honest report (the kept output, a bounded error text,
  // the pages written): a longer stream is a flood, and is not read further.
  static constexpr std::size_t kMaxPayload = 4u << 20;
  static constexpr std::size_t kHeader = 8;  // magic and length
  static constexpr std::size_t kTag = 8;
  static constexpr std::size_t kMaxFrame = kHeader + kMaxPayload + kTag;

  using Key = std::array<unsigned char, 16>;

  // A fresh random key; none when the system gives no random bytes.
  static std::optional<ReportSeal> make();
  explicit ReportSeal(const Key& key) : key_(key) {}

  // The frame for `payload`, which must not be longer than kMaxPayload.
  std::string seal(std::string_view payload) const;
  // The payload when `received` is exactly one frame sealed with this key.
  std::optional<std::string> open(std::string_view received) const;
  // The payload of the first frame sealed with this key within `received`,
  // among the first kMaxTries that look like frames: bytes that others wrote
  // into the pipe around it (a process of the same user that reached the
  // pipe) cannot unseal the report, nor make many long checks.
  static constexpr int kMaxTries = 16;
  std::optional<std::string> find(std::string_view received) const;
  // True when `received` is the start of a frame, cut short (its writer was
  // killed while writing it).
  static bool cut_short(std::string_view received);

  // Overwrites the key, in a process that must not keep it.
  void wipe();

 private:
  Key key_;
};

// SipHash-2-4 of `data` under `key`, as its authors define it.
std::uint64_t siphash24(const ReportSeal::Key& key, std::string_view data);

}  // namespace judge
