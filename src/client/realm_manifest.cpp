/*
 * Decides which server address the launcher should set. The configuration folder is searched
 * first, then the launcher's own folder, and the first one with a description settles the result,
 * even if that is a refusal. The signature is verified over the raw bytes before they are parsed;
 * then the schema, product, address and optional name are checked. Without a description in either
 * place the built-in host is used.
 */
#include "client/realm_manifest.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "client/client_names.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/signature.h"
#include "core/text.h"

namespace orvane {
namespace {

constexpr char kDamaged[] = "Описание адреса мира повреждено";
constexpr char kUnreadable[] = "Описание адреса мира не читается";
constexpr char kUnsigned[] = "Адрес мира без подписи — отклонён, файлы клиента не изменены";
constexpr char kBadSignature[] = "Подпись адреса мира не подтверждена — файлы клиента не изменены";
constexpr char kOtherProduct[] = "Это описание не для мира Orvane Kell";
constexpr char kBadAddress[] = "Адрес мира в описании недопустим";
constexpr char kBadName[] = "Имя мира в описании недопустимо";

constexpr std::string_view kProduct = "orvane-kell-realm";

// Compares with ASCII bounds, so the result does not depend on the locale and a negative char is
// simply no digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Empty parts are kept, so n separators give n + 1 parts: "a..b" gives "a", "" and "b". The
// callers rely on this to refuse doubled dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Stricter than parse_port_u16: no plus sign, no leading zero, and 3724 is the one accepted value.
// "03724" fails on its zero, "8085" on its number.
bool is_valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5 || !all_digits(port) || port.front() == '0') return false;
  return parse_port_u16(port) == 3724;
}

bool is_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.size() != 4) return false;
  return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    if (part.empty() || part.size() > 3 || !all_digits(part)) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    return std::stoi(std::string(part)) <= 255;
  });
}

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.back() == '.') return false;
  std::vector<std::string_view> labels = split(host, '.');
  auto label_ok = [](std::string_view label) {
    auto allowed = [](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; };
    return !label.empty() && label.size() <= 63 && std::all_of(label.begin(), label.end(), allowed) &&
           label.front() != '-' && label.back() != '-';
  };
  bool some_label_not_numeric = std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return !all_digits(l); });
  return some_label_not_numeric && std::all_of(labels.begin(), labels.end(), label_ok);
}

// Code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

struct RealmManifest {
  std::uint32_t schema = 0;
  std::string product;
  std::string realmlist;
  std::optional<std::string> name;
};

Result<RealmManifest> parse_realm_manifest(std::string_view bytes) {
  static constexpr std::string_view kFields[] = {"schema", "product", "realmlist", "name"};
  Json json = TRY(parse_json_strict(bytes));
  if (!json.is_object() && !json.is_array()) return fail("not a record");
  // Unknown keys are refused here because Record::open lets them through. An array has no keys and
  // is read by position.
  if (json.is_object())
    for (const auto& [key, value] : json.items())
      if (std::find(std::begin(kFields), std::end(kFields), key) == std::end(kFields)) return fail("unknown field");
  Record record = TRY(Record::open(json, "RealmManifest", {"schema", "product", "realmlist", "name"}));
  RealmManifest manifest;
  manifest.schema = TRY(record.required<std::uint32_t>("schema"));
  manifest.product = TRY(record.required<std::string>("product"));
  manifest.realmlist = TRY(record.required<std::string>("realmlist"));
  manifest.name = TRY(record.optional<std::string>("name"));
  return manifest;
}

// The folders that may hold a description, in the order they are searched.
Result<std::vector<fs::path>> description_places(const Context& ctx) {
  fs::path config = TRY(app_config_dir(ctx));
  std::vector<fs::path> places{config};
  if (auto exe = launcher_exe_path(ctx); exe && exe->has_parent_path()) places.push_back(exe->parent_path());
  return places;
}

}  // namespace

Json realm_target_to_json(const RealmTarget& target) {
  Json json = Json::object();
  json["realmlist"] = target.realmlist;
  json["name"] = target.name ? Json(*target.name) : Json(nullptr);
  json["source"] = target.source;
  return json;
}

// Accepts one leading plus sign and leading zeros, so "+080" gives 80. An empty text, a lone plus
// or a value above 65535 gives none.
std::optional<std::uint16_t> parse_port_u16(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !all_digits(digits)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so the value never exceeds 655359 and cannot overflow 32 bits
    // however long the input is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool is_valid_realm_address(std::string_view address) {
  if (address.empty() || address.size() > 260) return false;
  // Shuts out spaces, line breaks and non-ASCII bytes, so the address cannot split the realm line
  // it is written into. Bytes from 0x80 up fail whether char is signed or not.
  if (!std::all_of(address.begin(), address.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) return false;
  std::string_view host = address;
  // Cut at the first colon, so "host:3724:1" leaves the port "3724:1" and is refused. A colon with
  // nothing after it is refused as well.
  if (std::size_t colon = address.find(':'); colon != std::string_view::npos) {
    if (!is_valid_port(address.substr(colon + 1))) return false;
    host = address.substr(0, colon);
  }
  return is_ipv4(host) || is_host_name(host);
}

// The limit counts code points, not bytes: 64 Cyrillic letters take 128 bytes and still pass. The
// UTF-8 check must come first, since code_points depends on it.
bool is_valid_realm_name(std::string_view name) {
  if (!is_valid_utf8(name) || trim_unicode_ws(name).empty()) return false;
  std::vector<char32_t> chars = code_points(name);
  if (chars.size() > 64) return false;
  return std::none_of(chars.begin(), chars.end(), [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

Result<std::optional<std::string>> read_realm_file(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry itself without following it, so that a link can be recognised and refused
  // below.
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return std::optional<std::string>{};
  if (fs::is_symlink(status) || fs::is_directory(status)) return fail(kDamaged);
  std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kRealmFileCap) return fail(kDamaged);
  auto bytes = read_capped(path, kRealmFileCap);
  // The cap applies again during the read, which covers a file that grew after its size was taken
  // or whose size could not be read.
  if (!bytes) return fail(bytes.error() == "file too large" ? kDamaged : kUnreadable);
  return std::optional<std::string>(std::move(*bytes));
}

// Does not verify the signature; the caller must have done that on these same bytes.
Result<RealmTarget> realm_target_of_description(std::string_view description) {
  auto manifest = parse_realm_manifest(description);
  if (!manifest) return fail(kDamaged);
  if (manifest->schema != 1 || manifest->product != kProduct) return fail(kOtherProduct);
  // Lower-cased because address_differs lower-cases only the address found in the client.
  std::string address = ascii_lower(manifest->realmlist);
  if (!is_valid_realm_address(address)) return fail(kBadAddress);
  if (manifest->name && !is_valid_realm_name(*manifest->name)) return fail(kBadName);
  return RealmTarget{std::move(address), std::move(manifest->name), "signed"};
}

Result<RealmTarget> load_realm_manifest(const Context& ctx) {
  for (const fs::path& place : TRY(description_places(ctx))) {
    std::optional<std::string> description = TRY(read_realm_file(place / "orvane-realm.json"));
    // A signature file without a description is ignored. Once a description is found, though, each
    // failure below returns at once, so a bad one is not bypassed by the next folder or the
    // built-in host.
    if (!description) continue;
    std::optional<std::string> signature = TRY(read_realm_file(place / "orvane-realm.sig"));
    if (!signature) return fail(kUnsigned);
    if (!verify_manifest_signature(ctx.product.public_key, *description, *signature)) return fail(kBadSignature);
    return realm_target_of_description(*description);
  }
  return RealmTarget{ctx.product.realm_host, std::nullopt, "builtin"};
}

}  // namespace orvane
