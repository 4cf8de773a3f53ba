#pragma once
// The product site's download folder for tests: the in-process HTTPS server
// with a test CA, serving /download/ with an update description signed by the
// test key, its signature and the executable it names.
#include <cstddef>
#include <string>

#include "core/context.h"
#include "support/https_test_server.h"

namespace orvane::test {

// What the site publishes; `url` defaults to the download base followed by `file`.
struct PublishedBuild {
  std::string version = "0.3.0";
  std::string file = "orvane-kell-launcher";
  std::string executable = "#!/bin/sh\necho new launcher build\n";
  std::string sha256;  // empty: the digest of `executable`
  std::string url;     // empty: the download address of `file`
};

// The description text of a build: every field, `url` last.
std::string update_description(const PublishedBuild& build, const std::string& host);

class UpdateSite {
 public:
  static constexpr const char* host = "update.orvane.test";

  UpdateSite();
  // A site whose certificate names `certificate_host` (a wrong-host certificate when it is not `host`).
  explicit UpdateSite(const std::string& certificate_host);

  // Settings that reach this server exactly as production reaches the product
  // site: its host, the test key, the test CA and a CONNECT_TO mapping.
  ProductSettings product() const;
  // The same, trusting a different certificate authority than the one that signed the server.
  ProductSettings product_trusting_another_authority() const;

  // Serves the description (signed with the test key), its signature and the executable.
  void publish(const PublishedBuild& build);
  // Serves the description text with the test key's signature over exactly these bytes.
  void publish_description(const std::string& text);
  // Answers requests for a file of the download folder ("launcher-update.sig", the executable).
  void serve(const std::string& file, ScriptedResponse response);

  std::size_t request_count() const { return server_.requests().size(); }
  std::size_t request_count(const std::string& file) const;

 private:
  TestCertificateAuthority authority_;
  TestCertificateAuthority other_authority_{"Orvane Other Root"};
  HttpsTestServer server_;
};

}  // namespace orvane::test
