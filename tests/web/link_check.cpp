// Runs URLs through the link allow-list and its URL parser for the web test
// that compares them with node's WHATWG URL. Reads one JSON object from
// standard input:
//   {"settings": {"product_host": "...", "payment_hosts": ["...", "...", "..."]},
//    "urls": ["...", ...]}
// and writes one JSON array, an entry per URL:
//   {"allowed": true|false, "parsed": "<href>" | "not_a_url" | "other_scheme" | "not_modelled"}
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "archive/link_allow_list.h"
#include "archive/link_url.h"

int main() {
  using nlohmann::json;
  using namespace orvane;
  std::string text(std::istreambuf_iterator<char>(std::cin), {});
  json input = json::parse(text);
  ProductSettings product;
  product.product_host = input.at("settings").at("product_host").get<std::string>();
  auto hosts = input.at("settings").at("payment_hosts").get<std::vector<std::string>>();
  for (std::size_t i = 0; i < product.payment_hosts.size() && i < hosts.size(); ++i) product.payment_hosts[i] = hosts[i];

  json out = json::array();
  for (const auto& entry : input.at("urls")) {
    std::string url = entry.get<std::string>();
    json parsed;
    if (auto result = parse_https_url(url)) {
      parsed = result->href();
    } else {
      switch (result.error()) {
        case UrlRefusal::not_a_url: parsed = "not_a_url"; break;
        case UrlRefusal::other_scheme: parsed = "other_scheme"; break;
        case UrlRefusal::not_modelled: parsed = "not_modelled"; break;
      }
    }
    out.push_back({{"allowed", is_allowed_store_url(url, product)}, {"parsed", parsed}});
  }
  std::cout << out.dump() << "\n";
}
