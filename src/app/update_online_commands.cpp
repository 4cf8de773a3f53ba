// The online self-update commands: update_online_check and
// update_online_apply run as tasks whose network and file work runs on the
// blocking pool. The apply holds the download right (BUSY_FLAG) from its
// first step to its last, and gives it back on every way out.
#include <future>
#include <memory>

#include "app/app.h"
#include "app/command.h"
#include "core/log.h"
#include "net/download_state.h"
#include "update/install.h"
#include "update/online_update.h"

namespace orvane {
namespace {

// Runs `job` on the blocking pool and waits for it; none when the job ended
// by an exception or the pool dropped it unstarted.
template <class T, class Job>
std::optional<Result<T>> on_blocking_pool(BlockingPool& pool, Job job) {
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
    return std::nullopt;
  }
}

Answer reject(std::string_view text) { return std::unexpected(Json(std::string(text))); }

Answer update_online_check(CommandEnv& env) {
  const Context& ctx = env.ctx;
  const std::string running = ctx.version;
  auto checked = on_blocking_pool<std::optional<std::string>>(
      env.blocking, [&ctx, running] { return run_update_check_task(ctx, running); });
  if (!checked) return reject(online_update_text::check_interrupted);
  return resolve_option_string(*checked);
}

// Holds BUSY_FLAG from the first step to the answer: the guard gives it back
// on every way out, an exception included.
Answer update_online_apply(CommandEnv& env) {
  BusyFlagGuard busy = try_take_busy_flag();
  if (!busy.taken()) return reject(online_update_text::already_downloading);
  start_download_run(busy);
  const Context& ctx = env.ctx;
  auto launcher = running_launcher(ctx);
  if (!launcher) return reject(launcher.error());
  auto finished = on_blocking_pool<UpdateState>(
      env.blocking, [&ctx, running = *launcher] { return run_online_update_task(ctx, running); });
  if (!finished) return reject(online_update_text::apply_interrupted);
  append_launcher_log(ctx, *finished ? "online update installed" : "online update refused");
  return to_answer(*finished, update_state_response);
}

}  // namespace

void register_update_online_commands(CommandTable& table) {
  table.add("update_online_check", Runs::waiting_task, [](CommandEnv& env, const Args&) { return update_online_check(env); });
  table.add("update_online_apply", Runs::waiting_task, [](CommandEnv& env, const Args&) { return update_online_apply(env); });
}

}  // namespace orvane
