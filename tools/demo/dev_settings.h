#pragma once
// The settings a development run puts in place of the ones built into the
// program: the product site mapped to a loopback port, the certificate
// authority that issued the site's certificate, and the key that signs its
// descriptions. The product never reads them; the demonstration and the
// end-to-end test programs take them from a file named on the command line:
//
//   --dev-settings=<file>
//   {"connect_to": "<product host>:443:127.0.0.1:<port>",
//    "ca_file": "<absolute path of a PEM file>",
//    "public_key": "<64 hexadecimal digits>"}
//
// Every field is required; the host name, the port 443 rule and the
// certificate checks still run as in production.
#include <filesystem>
#include <string>

#include "core/context.h"
#include "core/result.h"

namespace orvane {

inline constexpr std::string_view kDevSettingsArg = "--dev-settings=";

// Reads the file and replaces connect_to, ca_pem and public_key of `product`;
// on failure `product` is unchanged.
Status apply_dev_settings(ProductSettings& product, const std::filesystem::path& file);

// Applies the first --dev-settings=<file> of ctx.args. False: no such argument.
// The argument stays in ctx.args, so that a relaunch after an update hands it
// on and the new build plays against the same site.
Result<bool> apply_dev_settings_arg(Context& ctx);

}  // namespace orvane
