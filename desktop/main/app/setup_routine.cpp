#include "desktop/main/app/setup_routine.hpp"

#include <algorithm>

#include "desktop/main/app/guarded_step.hpp"

namespace zentova::app {

void StartSteps::add(StartStep step) { steps_.push_back(std::move(step)); }

std::vector<const StartStep*> StartSteps::ordered() const {
  std::vector<const StartStep*> out;
  for (const auto& step : steps_) out.push_back(&step);
  std::stable_sort(out.begin(), out.end(), [](const StartStep* a, const StartStep* b) {
    return static_cast<int>(a->slot) < static_cast<int>(b->slot);
  });
  return out;
}

Result<void, std::string> setup_app(platform::AppHandle& app, const StartSteps& steps) {
  SetupContext context{app, nullptr};
  core::Logger logger;
  for (const StartStep* step : steps.ordered()) {
    Result<void, std::string> done;
    if (auto thrown = exception_of_step(step->name, [&] { done = step->run(context); })) {
      done = tl::unexpected(std::move(*thrown));
    }
    if (done) continue;
    if (step->fatal) return tl::unexpected(done.error());
    logger.record(step->error_level ? "ERROR" : "WARN", done.error());
  }
  return {};
}

}  // namespace zentova::app
