/*
 * Frames a payload as the magic, a four-byte little-endian length, the payload itself, and an
 * eight-byte SipHash tag over everything before it. `open` accepts only one exact frame. `find`
 * scans a stream for magics and passes each span of plausible size to `open`. `cut_short` tells a
 * frame whose writer stopped partway through from bytes that are not a frame at all.
 */
#include "report_seal.h"

#include <string.h>
#include <sys/random.h>

#include <bit>
#include <cerrno>

namespace judge {
namespace {

constexpr std::string_view kMagic = "TSKR";

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v = 0;
  // Reads eight bytes as a little-endian word on any host, shifting in from the last byte down.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t load_le(std::string_view in, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

}  // namespace

std::uint64_t siphash24(const ReportSeal::Key& key, std::string_view data) {
  const std::uint64_t k0 = load64(key.data()), k1 = load64(key.data() + 8);
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1,
                v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  const auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load64(p + i);
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  // The final block holds the data length's low byte in its top byte and the 0 to 7 leftover bytes
  // below it. For 11 bytes, `whole` is 8, and three bytes sit under a top byte of 11.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xFF) << 56;
  for (std::size_t i = 0; i < data.size() - whole; ++i)
    last |= static_cast<std::uint64_t>(p[whole + i]) << (8 * i);
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  // Two rounds per block and four final rounds make up SipHash-2-4.
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::optional<ReportSeal> ReportSeal::make() {
  Key key;
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  // The seal keeps its own copy of the array, so the local key is wiped and the key stays only in
  // the seal.
  ReportSeal seal(key);
  ::explicit_bzero(key.data(), key.size());
  return seal;
}

std::string ReportSeal::seal(std::string_view payload) const {
  std::string frame(kMagic);
  store_le(frame, payload.size(), 4);
  frame += payload;
  store_le(frame, siphash24(key_, frame), 8);
  return frame;
}

std::optional<std::string> ReportSeal::open(std::string_view received) const {
  if (received.size() < kHeader + kTag || !received.starts_with(kMagic)) return std::nullopt;
  const std::uint64_t length = load_le(received.substr(kMagic.size()), 4);
  // The length is bounded to kMaxPayload first, which keeps the size sum from overflowing and
  // rejects a flood before any hashing.
  if (length > kMaxPayload || received.size() != kHeader + length + kTag) return std::nullopt;
  const std::string_view sealed = received.substr(0, kHeader + length);
  const std::uint64_t tag = load_le(received.substr(kHeader + length), 8);
  // The comparison of a 64-bit value takes the same time whatever differs.
  if ((siphash24(key_, sealed) ^ tag) != 0) return std::nullopt;
  return std::string(sealed.substr(kHeader));
}

std::optional<std::string> ReportSeal::find(std::string_view received) const {
  std::size_t at = received.find(kMagic);
  // At most kMaxTries magics are examined, so a stream full of fake headers costs a bounded number
  // of hashes.
  for (int tries = 0; at != std::string_view::npos && tries < kMaxTries; ++tries) {
    const std::string_view rest = received.substr(at);
    if (rest.size() >= kHeader + kTag) {
      const std::uint64_t length = load_le(rest.substr(kMagic.size()), 4);
      if (length <= kMaxPayload && rest.size() >= kHeader + length + kTag)
        if (auto payload = open(rest.substr(0, kHeader + length + kTag))) return payload;
    }
    // The search resumes one byte further on, so a magic inside the bytes of a rejected candidate
    // is still tried.
    at = received.find(kMagic, at + 1);
  }
  return std::nullopt;
}

bool ReportSeal::cut_short(std::string_view received) {
  if (!received.starts_with(kMagic)) return false;
  if (received.size() < kHeader) return true;
  // A header that declares 10 bytes means a whole frame of 26 bytes, so a 20-byte stream that
  // starts with the magic counts as cut short.
  return kHeader + load_le(received.substr(kMagic.size()), 4) + kTag > received.size();
}

void ReportSeal::wipe() {
  ::explicit_bzero(key_.data(), key_.size());
}

}  // namespace judge
