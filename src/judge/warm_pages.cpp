#include "warm_pages.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace judge {
namespace {

const std::uintptr_t kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));

constexpr std::uint64_t kPresent = 1ULL << 63;
constexpr std::uint64_t kExclusive = 1ULL << 56;

// Reads the page map's entries for [first, first + count pages).
std::vector<std::uint64_t> page_entries(int pagemap, std::uintptr_t first, std::size_t count) {
  std::vector<std::uint64_t> entries(count);
  const auto bytes = static_cast<ssize_t>(count * sizeof(std::uint64_t));
  const off_t at = static_cast<off_t>(first / kPage * sizeof(std::uint64_t));
  if (::pread(pagemap, entries.data(), static_cast<std::size_t>(bytes), at) != bytes) return {};
  return entries;
}

std::set<std::uintptr_t> pages_of(const std::vector<PageRun>& runs) {
  std::set<std::uintptr_t> pages;
  for (const PageRun& run : runs)
    for (std::size_t i = 0; i < run.count; ++i) pages.insert(run.first + i * kPage);
  return pages;
}

void add_page(std::vector<PageRun>& runs, std::uintptr_t page) {
  if (!runs.empty() && runs.back().first + runs.back().count * kPage == page)
    ++runs.back().count;
  else
    runs.push_back({page, 1});
}

}  // namespace

OwnPageMap OwnPageMap::open() {
  const int was_dumpable = ::prctl(PR_GET_DUMPABLE);
  if (was_dumpable != 1) ::prctl(PR_SET_DUMPABLE, 1);
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (was_dumpable != 1) ::prctl(PR_SET_DUMPABLE, was_dumpable < 0 ? 0 : was_dumpable);
  return OwnPageMap(fd);
}

OwnPageMap::~OwnPageMap() {
  if (fd_ >= 0) ::close(fd_);
}

OwnPageMap& OwnPageMap::operator=(OwnPageMap&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::vector<PageRun> pages_written(const OwnPageMap& own, const std::vector<PageRun>& copied) {
  const std::set<std::uintptr_t> given = pages_of(copied);
  std::vector<PageRun> runs;
  const int pagemap = own.fd();
  if (pagemap < 0) return runs;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    // Writable and private: the memory a fork shares until it is written.
    if (perms.size() < 4 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
    std::uintptr_t first = 0, end = 0;
    if (std::sscanf(range.c_str(), "%lx-%lx", &first, &end) != 2) continue;
    const auto entries = page_entries(pagemap, first, (end - first) / kPage);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if ((entries[i] & kPresent) && (entries[i] & kExclusive) &&
          !given.contains(first + i * kPage))
        add_page(runs, first + i * kPage);
  }
  return runs;
}

bool page_run_in_bounds(std::uint64_t first, std::uint64_t count) {
  const std::uint64_t top = UINTPTR_MAX;
  return first % kPage == 0 && count >= 1 && count <= (top - first) / kPage;
}

std::vector<PageRun> pages_worth_copying(const OwnPageMap& own, const std::vector<PageRun>& known,
                                         const std::vector<PageRun>& written, std::size_t limit) {
  std::set<std::uintptr_t> pages = pages_of(known);
  if (const int pagemap = own.fd(); pagemap >= 0) {
    for (const PageRun& run : written) {
      // Never more entries than pages still wanted, whatever count a run says.
      if (pages.size() >= limit) break;
      const auto entries =
          page_entries(pagemap, run.first, std::min(run.count, limit - pages.size()));
      for (std::size_t i = 0; i < entries.size() && pages.size() < limit; ++i)
        if (entries[i] & kPresent) pages.insert(run.first + i * kPage);
    }
  }
  std::vector<PageRun> runs;
  for (std::uintptr_t page : pages) add_page(runs, page);
  return runs;
}

void copy_pages(const std::vector<PageRun>& runs) {
  for (const PageRun& run : runs)
    ::madvise(reinterpret_cast<void*>(run.first), run.count * kPage, MADV_POPULATE_WRITE);
}

void warm_heap(std::size_t bytes) {
  // Freed memory at the top of the heap stays up to twice this much; beyond
  // that the C library gives it back as usual.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes));
  // In blocks under the C library's mapping threshold, so that they come
  // from the heap and join up again once freed.
  constexpr std::size_t kBlock = 64 << 10;
  std::vector<void*> blocks;
  blocks.reserve(bytes / kBlock);
  for (std::size_t made = 0; made < bytes; made += kBlock) {
    void* block = std::malloc(kBlock);
    if (!block) break;
    blocks.push_back(block);
  }
  // The blocks lie end to end at the heap's top, as a rule: their pages made
  // in one call where they do and the kernel can, else block by block.
  if (!blocks.empty()) {
    const auto first =
        (reinterpret_cast<std::uintptr_t>(blocks.front()) + kPage - 1) / kPage * kPage;
    const auto end = (reinterpret_cast<std::uintptr_t>(blocks.back()) + kBlock) / kPage * kPage;
    if (end <= first || end - first > 2 * bytes ||
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) != 0)
      for (void* block : blocks)
        for (std::size_t at = 0; at < kBlock; at += kPage)
          static_cast<volatile char*>(block)[at] = 0;
  }
  for (void* block : blocks) std::free(block);
}

}  // namespace judge
