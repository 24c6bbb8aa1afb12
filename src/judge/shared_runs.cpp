#include "grading.h"
#include "worker.h"

namespace judge {

void grade_shared(const rooms::Room& room, const std::vector<Program>& programs,
                  const GradingEvents& events) {
  for (std::size_t i = 0; i < programs.size(); ++i) {
    events.started(i);
    events.graded(i, {.file = programs[i].file, .result = run_on_worker(room, programs[i].text)});
  }
}

}  // namespace judge
