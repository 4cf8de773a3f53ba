/*
 * Pins down how a realm line is recognised, read and rewritten in plain text, and how the file
 * holding it is found in a client folder. The text tests touch no disk: strings go in, and the
 * address, the rewritten text or the list of lines is compared whole. The FindRealmFile tests
 * build a client folder, write candidate files into it and check the chosen path, the is_config
 * flag or the exact error text. read_realm_address joins both halves, since it locates the file
 * and then parses its content.
 */
#include "client/realm_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "client_env.h"
#include "support/client_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::ClientEnv;
using test::write_bytes;

struct ParseCase {
  std::string name;
  std::string text;
  // std::nullopt means that no realm line was found; an empty string means that the line was there
  // without an address, as for "set realmlist\n".
  std::optional<std::string> address;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; failures then show the case name instead of raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseRealmlist : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseRealmlist, AddressOfTheFirstRealmLine) { EXPECT_EQ(parse_realmlist(GetParam().text), GetParam().address); }

// One white-space character ends a field. With two spaces after "set" the second field is empty,
// so the line does not count, while extra spaces after "realmlist" belong to the rest and are
// trimmed. Outer quotes go after that trimming, which is why spaces inside them stay. The literal
// with "a.b" in a piece of its own is split because the hex escape before it would otherwise
// swallow the letter a.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseRealmlist,
    testing::Values(
        ParseCase{"Empty", "", std::nullopt},
        ParseCase{"Plain", "set realmlist logon.example.org\n", "logon.example.org"},
        ParseCase{"MixedCaseWords", "SET realmList \"10.0.0.1\"\r\n", "10.0.0.1"},
        ParseCase{"TabBetweenWords", "set\trealmlist a.b", "a.b"},
        ParseCase{"TwoSpacesBetweenWordsIsNoRealmLine", "set  realmlist a.b", std::nullopt},
        ParseCase{"NoSpaceBetweenWords", "setrealmlist a.b", std::nullopt},
        ParseCase{"ByteOrderMarkInFront", "\xEF\xBB\xBFset realmlist a.b", std::nullopt},
        ParseCase{"LeadingAndTrailingWhiteSpace", " \t set realmlist a.b \t\r\n", "a.b"},
        ParseCase{"UnicodeWhiteSpaceSeparates", "set\xE3\x80\x80realmlist\xC2\xA0" "a.b", "a.b"},
        ParseCase{"OnlyTheTwoWords", "set realmlist\n", ""},
        ParseCase{"OnlyTheFirstWord", "set\n", std::nullopt},
        ParseCase{"SpacesInsideQuotesStay", "set realmlist \"  a.b  \"", "  a.b  "},
        ParseCase{"AllOuterQuotesGo", "set realmlist \"\"a.b\"\"", "a.b"},
        ParseCase{"ThirdFieldIsTheWholeRest", "set realmlist  a.b c", "a.b c"},
        ParseCase{"FirstOfTwoRealmLines", "set realmlist one\nset realmlist two\n", "one"},
        ParseCase{"OtherSettingsOnly", "SET locale \"ruRU\"\nSET accountName \"X\"\n", std::nullopt},
        ParseCase{"LoneCarriageReturnSeparatesFields", "set\rrealmlist a.b", "a.b"}),
    [](const auto& param_info) { return param_info.param.name; });

struct RewriteCase {
  std::string name;
  std::string text;
  // Chooses the form of the written line: true gives SET realmList with the host in quotes, false
  // gives lower-case set realmlist with the bare host.
  bool is_config;
  std::string expected;
};
void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class RewriteRealmText : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteRealmText, ReplacesTheFirstRealmLineAndEndsEveryLineWithCrLf) {
  EXPECT_EQ(rewrite_realm_text(GetParam().text, "new.host", GetParam().is_config), GetParam().expected);
}

// The first realm line is replaced where it stands, later ones are dropped, and without one the
// new line is appended. A lone carriage return ends a line too: "a\rb\r\rset realmlist x" is four
// lines, the third of them empty. A break at the very end adds no empty line, so "foo\r" is
// followed directly by the new line.
INSTANTIATE_TEST_SUITE_P(
    Texts, RewriteRealmText,
    testing::Values(
        RewriteCase{"EmptyFile", "", false, "set realmlist new.host\r\n"},
        RewriteCase{"EmptyConfig", "", true, "SET realmList \"new.host\"\r\n"},
        RewriteCase{"NoLineBreakNoRealmLine", "SET gxWindow \"1\"", true, "SET gxWindow \"1\"\r\nSET realmList \"new.host\"\r\n"},
        RewriteCase{"ConfigWithTwoRealmLines",
                    "SET a \"1\"\nset realmlist old.host\r\nSET b \"2\"\nSET realmList \"older.host\"\n", true,
                    "SET a \"1\"\r\nSET realmList \"new.host\"\r\nSET b \"2\"\r\n"},
        RewriteCase{"LocaleFileReplacedInPlace", "# realm\nset realmlist old\nset patchlist x\n", false,
                    "# realm\r\nset realmlist new.host\r\nset patchlist x\r\n"},
        RewriteCase{"LoneCarriageReturnEndsTheLastLine", "foo\r", false, "foo\r\nset realmlist new.host\r\n"},
        RewriteCase{"RealmLineBehindABareCarriageReturnIsReplaced", "SET a \"1\"\rset realmlist evil.host\r\nSET b \"2\"\n",
                    true, "SET a \"1\"\r\nSET realmList \"new.host\"\r\nSET b \"2\"\r\n"},
        RewriteCase{"BareCarriageReturnsBetweenLines", "a\rb\r\rset realmlist x", false,
                    "a\r\nb\r\n\r\nset realmlist new.host\r\n"},
        RewriteCase{"UntouchedLinesKeepBytesThatAreNotUtf8", "SET name \"\xCF\xF0\xE8\xE2\xE5\xF2\"\nset realmlist old\n",
                    false, "SET name \"\xCF\xF0\xE8\xE2\xE5\xF2\"\r\nset realmlist new.host\r\n"},
        RewriteCase{"EmptyLinesKept", "a\n\nset realmlist x\n\n", false, "a\r\n\r\nset realmlist new.host\r\n\r\n"}),
    [](const auto& param_info) { return param_info.param.name; });

// The returned lines are string views and own no text; the literals passed here outlive them.
TEST(ReplaceRealmlistLine, ReportsWhetherALineWasReplaced) {
  auto none = replace_realmlist_line("a\nb", "N");
  EXPECT_FALSE(none.replaced);
  EXPECT_EQ(none.lines, (std::vector<std::string_view>{"a", "b"}));
  auto two = replace_realmlist_line("set realmlist x\r\nset realmlist y", "N");
  EXPECT_TRUE(two.replaced);
  // The second realm line is removed, not replaced, so two input lines leave one.
  EXPECT_EQ(two.lines, (std::vector<std::string_view>{"N"}));
}

class FindRealmFile : public testing::Test {
 protected:
  ClientEnv env;
  // Must stay below env, because members are initialised in the order of declaration and this one
  // reads env.client.
  fs::path client = test::write_client_folder(env.client);
  void write(const std::string& relative, const std::string& text = "set realmlist x\n") {
    write_bytes(client / relative, text);
  }
};

// The folders are created in reverse order, so creation order cannot explain the result: "enUS"
// sorts before "ruRU". The config file is present as well and loses to a locale file.
TEST_F(FindRealmFile, FirstLocaleInByteOrderWins) {
  write("Data/ruRU/realmlist.wtf");
  write("Data/enUS/realmlist.wtf");
  write("WTF/Config.wtf");
  auto file = find_realm_file(client);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path, client / "Data/enUS/realmlist.wtf");
  EXPECT_FALSE(file->is_config);
}

TEST_F(FindRealmFile, ConfigWhenNoLocaleFileExists) {
  write("WTF/Config.wtf");
  // A locale folder without the file does not end the search.
  fs::create_directories(client / "Data" / "deDE");
  auto file = find_realm_file(client);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, client / "WTF/Config.wtf");
  EXPECT_TRUE(file->is_config);
}

TEST_F(FindRealmFile, FixedNamesIgnoreLetterCase) {
  write("data/ruRU/REALMLIST.WTF");
  auto file = find_realm_file(client);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path, client / "data/ruRU/REALMLIST.WTF");

  // With the locale file still there, the config file would not be reached. Both returned paths
  // keep the spelling found on disk.
  fs::remove_all(client / "data");
  write("wtf/config.WTF");
  file = find_realm_file(client);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path, client / "wtf/config.WTF");
}

// Locale folders must match two lower-case and two upper-case letters exactly, unlike the fixed
// names around them.
TEST_F(FindRealmFile, WrongLocaleCaseOrLengthIsIgnored) {
  for (const char* locale : {"ruru", "RuRu", "RURU", "ruRUx", "ru_RU"}) write(std::string("Data/") + locale + "/realmlist.wtf");
  EXPECT_EQ(find_realm_file(client).error(), "realmlist.wtf not found");
}

TEST_F(FindRealmFile, LinkOnTheWayIsRefusedWithoutFallingBack) {
  write("WTF/Config.wtf");
  write_bytes(env.root / "elsewhere/realmlist.wtf", "set realmlist evil\n");
  fs::create_directories(client / "Data/ruRU");
  fs::create_symlink(env.root / "elsewhere/realmlist.wtf", client / "Data/ruRU/realmlist.wtf");
  EXPECT_EQ(find_realm_file(client).error(), "Data/ruRU/realmlist.wtf is a link");

  // Now the folder is the link and the file behind it is an ordinary one. The target outside the
  // client folder survives the removal, since only the link in this folder is deleted.
  fs::remove_all(client / "Data/ruRU");
  fs::create_directory_symlink(env.root / "elsewhere", client / "Data/ruRU");
  EXPECT_EQ(find_realm_file(client).error(), "Data/ruRU/realmlist.wtf is a link");  // the whole path
}

// "enUS" is met first, and the directory found there ends the search with an error although "ruRU"
// holds a usable file.
TEST_F(FindRealmFile, FolderNamedRealmlistIsOutsideAndFinal) {
  fs::create_directories(client / "Data/enUS/realmlist.wtf");
  write("Data/ruRU/realmlist.wtf");
  EXPECT_EQ(find_realm_file(client).error(), "file outside client folder");
}

TEST_F(FindRealmFile, ReadRealmAddress) {
  write("Data/ruRU/realmlist.wtf", "set realmlist \"Logon.Example.org\"\n");
  auto read = read_realm_address(client);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->address, "Logon.Example.org");

  write("Data/ruRU/realmlist.wtf", "# nothing here\n");
  // A file without a realm line is a successful read with no address, not an error.
  EXPECT_EQ(read_realm_address(client)->address, std::nullopt);

  // One byte more than 64 KiB, which gives an error instead of the empty address of the case
  // above.
  write("Data/ruRU/realmlist.wtf", std::string(65'537, '#'));
  EXPECT_EQ(read_realm_address(client).error(), "file too large");
}

}  // namespace
}  // namespace orvane
