#pragma once
// Runs a piece of a test as an unprivileged user when the tests run as root,
// so a check of access rights cannot pass only because root may write
// anything. Without root the piece simply runs.
#include <filesystem>
#include <functional>
#include <string>

namespace orvane::test {

// Hands `folder` (from its topmost "orvane-test-" folder down) to that user,
// then runs `body` on a thread of its own whose credentials alone are the
// user's: the rest of the process keeps root's, and nothing is forked, so no
// lock another thread holds at that moment is copied into a child. Threads the
// body starts inherit the user. The body's answer, or the reason it could not
// run.
std::string run_unprivileged(const std::filesystem::path& folder, const std::function<std::string()>& body);

}  // namespace orvane::test
