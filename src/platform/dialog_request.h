#pragma once
// The page's open dialog message, read into what the shell shows.
#include <string>

#include "platform/shell.h"

namespace orvane::platform {

// Reads the bridge's "dialog" message { directory, title, filters, defaultPath }.
// A missing title is "Выбор папки" or "Выбор файла"; filters and extensions
// that are not texts are left out.
//
// Where the dialog opens: `defaultPath` is taken only when it is an absolute
// path naming a folder that exists now (a link to one counts). A folder dialog
// then opens on that folder's parent with the folder selected, so accepting
// picks it at once; a file dialog opens on the folder itself. Anything else
// (no path, a relative path, a file, a missing folder, a text with a NUL)
// opens on `home` when that is a folder, else where the toolkit likes. The
// path chooses only where the dialog opens: nothing in it is opened, read or
// returned, and the answer is still what the player picks.
DialogRequest read_dialog_request(const Json& message, const std::string& home);

}  // namespace orvane::platform
