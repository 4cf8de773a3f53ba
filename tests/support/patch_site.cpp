/*
 * Builds a patch description as JSON and serves it, its signature and the archives from the test
 * server. publish() turns the archives into description text and hands it to
 * publish_description(), which signs it; every route goes through serve(), under the same folder
 * that request_count() looks in.
 */
#include "support/patch_site.h"

#include "core/digest.h"
#include "support/signing.h"

namespace orvane::test {
namespace {

const std::string kFolder = "/patch/client/";

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name stays;
// "ruRU/patch-ruRU-A.MPQ" becomes "patch-ruRU-A.MPQ".
std::string last_part(const std::string& name) { return name.substr(name.rfind('/') + 1); }

}  // namespace

Json remote_description(const std::vector<RemoteArchive>& archives, const std::string& version) {
  Json files = Json::array();
  for (const RemoteArchive& archive : archives)
    files.push_back(Json{{"name", archive.name},
                         {"size", archive.bytes.size()},
                         {"sha256", sha256_hex(archive.bytes)},
                         {"version", version}});
  return Json{{"schema", 1},
              {"product", "orvane-kell-client-patch"},
              {"build", 12340},
              {"version", version},
              {"files", std::move(files)}};
}

// authority_ is declared before server_, so it is already built when it issues the certificate
// here.
PatchSite::PatchSite() : server_(authority_.issue_server_certificate({host})) {}

ProductSettings PatchSite::product() const {
  ProductSettings product;
  product.product_host = host;
  product.public_key = test_public_key();
  product.ca_pem = authority_.certificate_pem();
  product.connect_to = {server_.connect_to(host)};
  return product;
}

void PatchSite::publish_description(const std::string& text) {
  serve("client-patch.json", ScriptedResponse::with_body(text));
  serve("client-patch.sig", ScriptedResponse::with_body(sign_hex(text)));
}

void PatchSite::publish(const std::vector<RemoteArchive>& archives, const std::string& version) {
  publish_description(to_compact(remote_description(archives, version)));
  // Routes drop the locale folder, so archives in one call need different last parts.
  for (const RemoteArchive& archive : archives) serve(last_part(archive.name), ScriptedResponse::with_body(archive.bytes));
}

void PatchSite::serve(const std::string& file, ScriptedResponse response) { server_.route(kFolder + file, std::move(response)); }

std::size_t PatchSite::request_count(const std::string& file) const { return server_.request_count(kFolder + file); }

}  // namespace orvane::test
