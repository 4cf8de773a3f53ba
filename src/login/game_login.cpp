#include "login/login_session.h"

namespace orvane {

// The recognition of the login screen and the typing of the credentials
// arrive with the rest of the automatic login. Until then nothing arms the
// session with credentials, so spawn_auto_login never starts this thread.
void game_login_thread(const Context&, EmitEvent, AutoLoginJob, std::uint64_t) {}

}  // namespace orvane
