#include "grading.h"
#include "engine.h"
#include "worker.h"

namespace judge {

void grade_shared(const rooms::Room& room, const std::vector<Program>& programs,
                  const GradingEvents& events) {
  for (std::size_t i = 0; i < programs.size(); ++i) {
    events.started(i);
    // The run leaves the verdict to us, as the engine would decide it, so
    // that the figures it was decided from are kept for the rules' results.
    rooms::RunFigures figures;
    rooms::RunResult result = run_on_worker(room, programs[i].text, &figures);
    rooms::SourceRules rules = rooms::check_source_rules(room, programs[i].text);
    if (rules.error && !result.error) result.error = std::move(rules.error);
    figures.raised = result.error.has_value();
    figures.subclass_ok = rules.subclass_ok;
    figures.missing_calls = std::move(rules.missing_calls);
    figures.missing_yields = std::move(rules.missing_yields);
    const rooms::Verdict verdict = rooms::decide_verdict(room, figures);
    result.passed = verdict.passed;
    result.failure_reason = verdict.failure_reason;
    events.graded(i, {.file = programs[i].file, .result = std::move(result), .figures = figures});
  }
}

}  // namespace judge
