/*
 * Turns a build into a signed update description and scripts a test HTTPS server to answer with
 * it. Publishing writes the JSON text, signs that same text, then routes the executable. Routes
 * and request counts share one folder prefix, so callers pass bare file names.
 */
#include "support/update_site.h"

#include "core/digest.h"
#include "core/json.h"
#include "support/signing.h"

namespace orvane::test {
namespace {

const std::string kFolder = "/download/";

}  // namespace

std::string update_description(const PublishedBuild& build, const std::string& host) {
  const Json description{
      {"schema", 1},
      {"product", "orvane-kell-launcher"},
      {"version", build.version},
      {"file", build.file},
      {"size", build.executable.size()},
      {"sha256", build.sha256.empty() ? sha256_hex(build.executable) : build.sha256},
      {"url", build.url.empty() ? "https://" + host + kFolder + build.file : build.url},
  };
  return to_compact(description);
}

UpdateSite::UpdateSite() : UpdateSite(host) {}

// authority_ is declared before server_ in the class, so it already exists when it issues the
// certificate here.
UpdateSite::UpdateSite(const std::string& certificate_host)
    : server_(authority_.issue_server_certificate({certificate_host})) {}

ProductSettings UpdateSite::product() const {
  ProductSettings product;
  product.product_host = host;
  product.public_key = test_public_key();
  product.ca_pem = authority_.certificate_pem();
  product.connect_to = {server_.connect_to(host)};
  return product;
}

ProductSettings UpdateSite::product_trusting_another_authority() const {
  ProductSettings settings = product();
  settings.ca_pem = other_authority_.certificate_pem();
  return settings;
}

void UpdateSite::publish_description(const std::string& text) {
  serve("launcher-update.json", ScriptedResponse::with_body(text));
  serve("launcher-update.sig", ScriptedResponse::with_body(sign_hex(text)));
}

void UpdateSite::publish(const PublishedBuild& build) {
  publish_description(update_description(build, host));
  serve(build.file, ScriptedResponse::with_body(build.executable));
}

void UpdateSite::serve(const std::string& file, ScriptedResponse response) { server_.route(kFolder + file, std::move(response)); }

std::size_t UpdateSite::request_count(const std::string& file) const { return server_.request_count(kFolder + file); }

}  // namespace orvane::test
