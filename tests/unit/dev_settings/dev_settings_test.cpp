/*
 * Checks how a JSON file overrides a product's connection target, CA roots and public key. The
 * fixture writes the files into a temporary directory and supplies a valid JSON object, which the
 * refusal cases spoil one field at a time. The last test reaches the same code through a
 * command-line argument that carries the file's path.
 */
#include "demo/dev_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

const std::string kKey = "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A";
// The tests compare this text as a whole with ca_pem, so the loader has to take it over unchanged.
const std::string kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// Gives the starting values that a refusal must preserve. The host matters too, because connect_to
// has to begin with it, and connect_to itself stays empty so that a change shows.
ProductSettings built_in() {
  ProductSettings product;
  product.product_host = "orvane-kell.invalid";
  product.ca_pem = "built-in roots";
  return product;
}

class DevSettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path settings(const Json& json) { return dir.write("dev-settings.json", json.dump()); }
  // Writes the CA file as well, since ca_file must name a file that exists, by an absolute path.
  Json valid() {
    return {{"connect_to", "orvane-kell.invalid:443:127.0.0.1:40123"},
            {"ca_file", dir.write("ca.pem", kPem).string()},
            {"public_key", kKey}};
  }
  // GoogleTest builds a new fixture object for each test, so each test gets its own directory
  // object.
  test::TempDir dir;
};

TEST_F(DevSettingsTest, ReplacesSiteCaAndKeyOnly) {
  ProductSettings product = built_in();
  ASSERT_TRUE(apply_dev_settings(product, settings(valid())));
  EXPECT_EQ(product.connect_to, std::vector<std::string>{"orvane-kell.invalid:443:127.0.0.1:40123"});
  EXPECT_EQ(product.ca_pem, kPem);
  // The first and last bytes, from the digit pairs D7 and 1A, show that the key is stored in the
  // order written and filled to its end.
  EXPECT_EQ(product.public_key[0], 0xd7);
  EXPECT_EQ(product.public_key[31], 0x1a);
  EXPECT_EQ(product.product_host, "orvane-kell.invalid");
}

TEST_F(DevSettingsTest, RefusalsLeaveTheSettingsAlone) {
  struct Case {
    const char* name;
    // A std::function is needed here because some of the lambdas capture this to reach dir, and
    // those do not convert to a function pointer.
    std::function<void(Json&)> change;
    std::string error;
  } cases[] = {
      {"missing key", [](Json& j) { j.erase("public_key"); }, "missing field `public_key`"},
      {"short key", [](Json& j) { j["public_key"] = kKey.substr(2); }, "public_key must be 64 hexadecimal digits"},
      {"other host", [](Json& j) { j["connect_to"] = "example.org:443:127.0.0.1:1"; },
       "connect_to must begin with orvane-kell.invalid:443:"},
      {"other port", [](Json& j) { j["connect_to"] = "orvane-kell.invalid:80:127.0.0.1:1"; },
       "connect_to must begin with orvane-kell.invalid:443:"},
      {"relative CA", [](Json& j) { j["ca_file"] = "ca.pem"; }, "ca_file must be an absolute path"},
      {"CA without certificate", [this](Json& j) { j["ca_file"] = dir.write("empty.pem", "nothing").string(); },
       "no certificate"},
      {"CA missing", [this](Json& j) { j["ca_file"] = (dir / "absent.pem").string(); }, "absent.pem: "},
  };
  for (const Case& c : cases) {
    Json json = valid();
    c.change(json);
    ProductSettings product = built_in();
    Status status = apply_dev_settings(product, settings(json));
    ASSERT_FALSE(status) << c.name;
    // Looks for a part of the message only, as the text for a missing CA file may hold a path that
    // changes from run to run.
    EXPECT_NE(status.error().find(c.error), std::string::npos) << c.name << ": " << status.error();
    EXPECT_EQ(product.ca_pem, "built-in roots") << c.name;
    // In the CA cases connect_to is valid by itself, yet it must not be taken over when another
    // field is refused.
    EXPECT_TRUE(product.connect_to.empty()) << c.name;
  }
  ProductSettings product = built_in();
  // Input cut off in the middle of the JSON, and then a file that does not exist, must both come
  // back as a failed status.
  EXPECT_FALSE(apply_dev_settings(product, dir.write("dev-settings.json", "{\"connect_to\": 1,")));
  EXPECT_FALSE(apply_dev_settings(product, dir / "none.json"));
}

// The argument stays: the relaunch after an update passes the arguments on.
TEST_F(DevSettingsTest, TheArgumentIsAppliedAndKept) {
  Context ctx;
  ctx.product = built_in();
  ctx.args = {"orvane-kell-demo", "--after-update=1.0.0"};
  // False inside a successful result means that no settings argument was given. An error is a
  // separate outcome, and value() would throw on it.
  EXPECT_EQ(apply_dev_settings_arg(ctx).value(), false);
  EXPECT_EQ(ctx.args.size(), 2u);

  const std::string arg = std::string(kDevSettingsArg) + settings(valid()).string();
  // Goes in after the program name and before the other argument, so the comparison below also
  // shows that the order is kept.
  ctx.args.insert(ctx.args.begin() + 1, arg);
  EXPECT_EQ(apply_dev_settings_arg(ctx).value(), true);
  EXPECT_EQ(ctx.args, (std::vector<std::string>{"orvane-kell-demo", arg, "--after-update=1.0.0"}));
  EXPECT_EQ(ctx.product.ca_pem, kPem);

  // A settings argument whose file is absent is an error, not the same as having no argument.
  ctx.args = {"orvane-kell-demo", std::string(kDevSettingsArg) + (dir / "none.json").string()};
  EXPECT_FALSE(apply_dev_settings_arg(ctx));
}

}  // namespace
}  // namespace orvane
