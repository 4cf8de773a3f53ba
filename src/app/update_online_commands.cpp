// The online self-update commands: update_online_check and
// update_online_apply run as tasks whose network and file work runs on the
// blocking pool. The apply holds the download right (BUSY_FLAG) from its
// first step to its last, and gives it back on every way out.
#include <future>
#include <memory>

#include "app/app.h"
#include "app/command.h"
#include "update/online_update.h"

namespace orvane {
namespace {

// Runs `job` on the blocking pool and waits for it; `interrupted` when the job
// ended by an exception or the pool dropped it unstarted.
template <class T, class Job>
Result<T> on_blocking_pool(BlockingPool& pool, Job job, std::string_view interrupted) {
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto answer = done->get_future();
  pool.run([done = std::move(done), job = std::move(job)]() mutable {  // the job alone owns the promise
    try {
      done->set_value(job());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    return answer.get();
  } catch (...) {
    return fail(std::string(interrupted));
  }
}

Answer update_online_check(CommandEnv& env) {
  const Context& ctx = env.ctx;
  const std::string running = ctx.version;
  return resolve_option_string(on_blocking_pool<std::optional<std::string>>(
      env.blocking, [&ctx, running] { return run_update_check_task(ctx, running); },
      online_update_text::check_interrupted));
}

}  // namespace

void register_update_online_commands(CommandTable& table) {
  table.add("update_online_check", Runs::task, [](CommandEnv& env, const Args&) { return update_online_check(env); });
}

}  // namespace orvane
