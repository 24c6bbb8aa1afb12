#pragma once
// A forked child shares the judge's memory until it writes to it; the first
// write to each shared page then costs a fault that copies the page. A
// program touches hundreds of the interpreter's pages that way, inside its
// timed window, where a program run in the judge's own process pays nothing.
// So each child reports the shared pages it had to copy, and the next child
// copies those in one call before its window opens: the programs of one room
// touch much the same pages.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace judge {

struct PageRun {
  std::uintptr_t first = 0;  // address of the first page
  std::size_t count = 0;
};

// A run whose first address is a page's and whose end does not pass the top
// of the address space: what a report may name.
bool page_run_in_bounds(std::uint64_t first, std::uint64_t count);

// A process's own page map. The kernel lets a process open it only while
// the process is dumpable, and neither the judge nor a program is once its
// guard is up: so it is opened before that, with the process made dumpable
// for the one call if need be, and read through the descriptor afterwards.
// A map that could not be opened reads as no pages at all.
class OwnPageMap {
 public:
  OwnPageMap() = default;
  static OwnPageMap open();
  ~OwnPageMap();
  OwnPageMap(OwnPageMap&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnPageMap& operator=(OwnPageMap&& other) noexcept;
  OwnPageMap(const OwnPageMap&) = delete;
  OwnPageMap& operator=(const OwnPageMap&) = delete;
  int fd() const { return fd_; }

 private:
  explicit OwnPageMap(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Child side, after its run: the pages of its writable private memory that
// it holds for itself now, less those it was given to copy.
std::vector<PageRun> pages_written(const OwnPageMap& own, const std::vector<PageRun>& copied);

// Judge side: `known` and, of the pages a child wrote, those the judge itself
// has (so that a new child shares them), up to `limit` pages in all. A page
// once known stays known: a child cannot tell a copied page it used from
// one it did not.
std::vector<PageRun> pages_worth_copying(const OwnPageMap& own, const std::vector<PageRun>& known,
                                         const std::vector<PageRun>& written, std::size_t limit);

// Child side, before its run: copies the pages now, ignoring any it lacks.
void copy_pages(const std::vector<PageRun>& runs);

// Child side, on the thread that is to run the program, before its run: the
// thread's heap grown by `bytes` of pages already made, and kept once freed,
// for the allocations a run makes: in the judge's own process a program
// finds the heap its predecessor grew.
void warm_heap(std::size_t bytes);
constexpr std::size_t kWarmHeapBytes = 4 << 20;

}  // namespace judge
