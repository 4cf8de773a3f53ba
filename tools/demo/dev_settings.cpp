/*
 * Swaps three product settings for values from a JSON file. The argument lookup hands the path
 * after its prefix to the loader, which reads that file and then the PEM file it names. Errors
 * return early, before any setting is written.
 */
#include "demo/dev_settings.h"

#include <algorithm>

#include "core/files.h"
#include "core/json.h"
#include "core/signature.h"

namespace orvane {
namespace {

constexpr std::uint64_t kSettingsCap = 65'536;
constexpr std::uint64_t kCaFileCap = 1'048'576;

// Prefixes the path to a read error, so the message tells which of the two files failed.
Result<std::string> read_text(const std::filesystem::path& file, std::uint64_t cap) {
  auto bytes = read_capped(file, cap);
  if (!bytes) return fail(file.string() + ": " + bytes.error());
  return std::move(*bytes);
}

}  // namespace

Status apply_dev_settings(ProductSettings& product, const std::filesystem::path& file) {
  const std::string text = TRY(read_text(file, kSettingsCap));
  const Json json = TRY(parse_json_strict(text));
  const Record record = TRY(Record::open(json, "DevSettings", {"connect_to", "ca_file", "public_key"}));
  const std::string connect_to = TRY(record.required<std::string>("connect_to"));
  const std::string ca_file = TRY(record.required<std::string>("ca_file"));
  const std::string key_hex = TRY(record.required<std::string>("public_key"));

  // Only the product site moves: any other host would bypass the URL rules' meaning.
  if (!connect_to.starts_with(product.product_host + ":443:")) {
    return fail("connect_to must begin with " + product.product_host + ":443:");
  }
  if (!std::filesystem::path(ca_file).is_absolute()) return fail("ca_file must be an absolute path");
  const std::string ca_pem = TRY(read_text(ca_file, kCaFileCap));
  // Looks only for the PEM header text; the certificate itself is not parsed here.
  if (ca_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return fail(ca_file + ": no certificate");
  const auto key = public_key_from_hex(key_hex);
  if (!key) return fail("public_key must be 64 hexadecimal digits");

  // Assignments follow the last check, so a bad key cannot leave a new host mapping beside the old
  // key.
  product.connect_to = {connect_to};
  product.ca_pem = ca_pem;
  product.public_key = *key;
  return {};
}

Result<bool> apply_dev_settings_arg(Context& ctx) {
  auto arg = std::find_if(ctx.args.begin(), ctx.args.end(),
                          [](const std::string& a) { return a.starts_with(kDevSettingsArg); });
  // A missing argument is a result, not an error; the caller decides whether to go on.
  if (arg == ctx.args.end()) return false;
  TRY(apply_dev_settings(ctx.product, arg->substr(kDevSettingsArg.size())));
  return true;
}

}  // namespace orvane
