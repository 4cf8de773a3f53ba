#pragma once
// The product site's patch folder for tests: the in-process HTTPS server with
// a test CA, serving /patch/client/ with a description signed by the test key.
#include <cstddef>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "support/https_test_server.h"

namespace orvane::test {

// An archive the server publishes: its description name and its bytes.
struct RemoteArchive {
  std::string name;  // "patch-A.MPQ" or "ruRU/patch-ruRU-A.MPQ"
  std::string bytes;
};

// {"schema":1,"product":"orvane-kell-client-patch","build":12340,"version":...,"files":[...]}.
Json remote_description(const std::vector<RemoteArchive>& archives, const std::string& version = "1.0");

class PatchSite {
 public:
  static constexpr const char* host = "patch.orvane.test";

  PatchSite();

  // Settings that reach this server exactly as production reaches the product
  // site: its host, the test key, the test CA and a CONNECT_TO mapping.
  ProductSettings product() const;

  // Serves the description with the test key's signature over exactly these bytes.
  void publish_description(const std::string& text);
  // Serves the description, the archives and the signature.
  void publish(const std::vector<RemoteArchive>& archives, const std::string& version = "1.0");
  // Answers requests for a file of the patch folder ("client-patch.sig", "patch-A.MPQ").
  void serve(const std::string& file, ScriptedResponse response);

  std::size_t request_count() const { return server_.requests().size(); }
  std::size_t request_count(const std::string& file) const;

 private:
  TestCertificateAuthority authority_;
  HttpsTestServer server_;
};

}  // namespace orvane::test
