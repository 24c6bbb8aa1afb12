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
#include <vector>

namespace judge {

struct PageRun {
  std::uintptr_t first = 0;  // address of the first page
  std::size_t count = 0;
};

// A run whose first address is a page's and whose end does not pass the top
// of the address space: what a report may name.
bool page_run_in_bounds(std::uint64_t first, std::uint64_t count);

// Child side, after its run: the pages of its writable private memory that
// it holds for itself now, less those it was given to copy.
std::vector<PageRun> pages_written(const std::vector<PageRun>& copied);

// Judge side: `known` and, of the pages a child wrote, those the judge itself
// has (so that a new child shares them), up to `limit` pages in all. A page
// once known stays known: a child cannot tell a copied page it used from
// one it did not.
std::vector<PageRun> pages_worth_copying(const std::vector<PageRun>& known,
                                         const std::vector<PageRun>& written, std::size_t limit);

// Child side, before its run: copies the pages now, ignoring any it lacks.
void copy_pages(const std::vector<PageRun>& runs);

}  // namespace judge
