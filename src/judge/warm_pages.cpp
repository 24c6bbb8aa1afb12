#include "warm_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<PageRun> pages_written(const std::vector<PageRun>& copied) {
  const std::set<std::uintptr_t> given = pages_of(copied);
  std::vector<PageRun> runs;
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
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
  ::close(pagemap);
  return runs;
}

bool page_run_in_bounds(std::uint64_t first, std::uint64_t count) {
  const std::uint64_t top = UINTPTR_MAX;
  return first % kPage == 0 && count >= 1 && count <= (top - first) / kPage;
}

std::vector<PageRun> pages_worth_copying(const std::vector<PageRun>& known,
                                         const std::vector<PageRun>& written, std::size_t limit) {
  std::set<std::uintptr_t> pages = pages_of(known);
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap >= 0) {
    for (const PageRun& run : written) {
      // Never more entries than pages still wanted, whatever count a run says.
      if (pages.size() >= limit) break;
      const auto entries =
          page_entries(pagemap, run.first, std::min(run.count, limit - pages.size()));
      for (std::size_t i = 0; i < entries.size() && pages.size() < limit; ++i)
        if (entries[i] & kPresent) pages.insert(run.first + i * kPage);
    }
    ::close(pagemap);
  }
  std::vector<PageRun> runs;
  for (std::uintptr_t page : pages) add_page(runs, page);
  return runs;
}

void copy_pages(const std::vector<PageRun>& runs) {
  for (const PageRun& run : runs)
    ::madvise(reinterpret_cast<void*>(run.first), run.count * kPage, MADV_POPULATE_WRITE);
}

}  // namespace judge
