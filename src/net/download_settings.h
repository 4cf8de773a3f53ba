#pragma once
// What a download needs to know about the product site. Production takes the
// product settings of the context; tests put in their own host, root
// certificates and a CONNECT_TO mapping to a loopback server, so every check
// (host name, port 443, certificate chain) runs exactly as in production.
#include <chrono>
#include <string>
#include <vector>

#include "core/context.h"

namespace orvane {

struct DownloadSettings {
  std::string product_host;             // the only host a download may name
  std::string ca_pem;                   // root certificates the site's chain must end in
  std::vector<std::string> connect_to;  // libcurl CONNECT_TO entries; empty in production
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{600'000};  // the whole request, body included
};

// The settings of `product` with the fixed time-outs (10 s to connect, 600 s in
// all). Empty `ca_pem` means the roots built into the program.
DownloadSettings download_settings(const ProductSettings& product);

}  // namespace orvane
