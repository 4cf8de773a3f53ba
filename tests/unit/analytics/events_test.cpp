// The shape of one statistics event and the rules its data passes.
#include "analytics/events.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// The site part every payload carries, as the build settings give it.
std::string site_members() {
  // The members stand in key order, so the text can be spliced into an expected payload: after
  // "data" when there is one, before "name" or "referrer".
  const StatsSite& site = built_in_stats_site();
  return "\"hostname\":\"" + site.hostname + "\",\"id\":\"" + kId + "\",\"language\":\"ru-RU\"";
}

TEST(BuildAnalyticsEvent, PageViewBytes) {
  // Without an event name this is a page view: the data passed here is dropped, and the expected
  // bytes hold neither "data" nor "name".
  const Json event = build_analytics_event(kId, "0.2.42", "/launcher/store/item", "Магазин", std::nullopt,
                                           Json{{"where", "ignored"}});
  EXPECT_EQ(to_compact(event), "{\"payload\":{" + site_members() +
                                   ",\"referrer\":\"\",\"screen\":\"\",\"title\":\"Магазин\","
                                   "\"url\":\"/launcher/store/item\",\"website\":\"" +
                                   built_in_stats_site().website + "\"},\"type\":\"event\"}");
}

TEST(BuildAnalyticsEvent, NamedEventBytesWithTheLauncherVersionWinning) {
  // The keys are deliberately out of order and "version" clashes: the expected bytes list http,
  // total_rub, version, where, with 0.2.42 in place of 9.9.9.
  const Json data = Json::parse(R"({"where":"store","version":"9.9.9","http":404,"total_rub":499.5})");
  const Json event = build_analytics_event(kId, "0.2.42", "/launcher/home", "", std::string("click"), data);
  EXPECT_EQ(to_compact(event),
            "{\"payload\":{\"data\":{\"http\":404,\"total_rub\":499.5,\"version\":\"0.2.42\",\"where\":\"store\"}," +
                site_members() +
                ",\"name\":\"click\",\"referrer\":\"\",\"screen\":\"\",\"title\":\"\",\"url\":\"/launcher/home\","
                "\"website\":\"" +
                built_in_stats_site().website + "\"},\"type\":\"event\"}");
}

TEST(BuildAnalyticsEvent, NamedEventWithoutDataCarriesOnlyTheVersion) {
  const Json event = build_analytics_event(kId, "0.2.42", "/launcher/home", "", std::string("launch"), std::nullopt);
  EXPECT_EQ(event["payload"]["data"], Json({{"version", "0.2.42"}}));
  // The version is added only for a named event; with neither name nor data the payload has no
  // "data" member at all.
  EXPECT_FALSE(build_analytics_event(kId, "0.2.42", "/launcher/home", "", std::nullopt, std::nullopt)["payload"]
                   .contains("data"));
}

TEST(AnalyticsEventNames, TheFixedTable) {
  // Pins the size of the table, so adding or removing a name means changing this number too.
  EXPECT_EQ(ANALYTICS_EVENT_NAMES.size(), 50u);
  for (const char* name : {"first_run", "launch", "update_applied", "session_length", "game_start", "click",
                           "store_checkout_start", "password_reset_code_submit"})
    EXPECT_TRUE(is_analytics_event_name(name)) << name;
  // Near misses show that the match is exact: case, a trailing space and a longer word such as
  // "game_started" each make a name unknown.
  for (const char* name : {"Click", "click ", "", "purchase", "game_started"})
    EXPECT_FALSE(is_analytics_event_name(name)) << name;
}

// One input and what the filter must leave of it. The name also becomes part of the test's name,
// so it must stay unique once its punctuation and spaces are replaced.
struct DataCase {
  const char* name;
  Json data;
  Json kept;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const DataCase& c, std::ostream* out) { *out << c.name; }

class FilterEventData : public testing::TestWithParam<DataCase> {};

TEST_P(FilterEventData, KeepsOnlyWhatPassesItsRule) {
  EXPECT_EQ(filter_event_data(GetParam().data), GetParam().kept) << GetParam().data.dump();
}

const Json kEmpty = Json::object();

// Appends whole strings, so a multi-byte letter is never split; zero times gives an empty string.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Cases come in pairs around a limit: http 999 stays and 1000 goes, "from" ends at 20 bytes,
// "target" at 64. The "err" limit counts characters instead: 80 Cyrillic letters are 160 bytes and
// still pass. A value that breaks its rule loses its key; it is not shortened or converted, so "3"
// for items leaves an empty object.
INSTANTIATE_TEST_SUITE_P(
    Rules, FilterEventData,
    testing::Values(
        DataCase{"empty stays empty", kEmpty, kEmpty},
        DataCase{"unknown key", {{"email", "a@b.c"}}, kEmpty},
        DataCase{"gift as a string", {{"gift", "true"}}, kEmpty},
        DataCase{"gift true", {{"gift", true}}, {{"gift", true}}},
        DataCase{"http 1000", {{"http", 1000}}, kEmpty},
        DataCase{"http 404", {{"http", 404}}, {{"http", 404}}},
        DataCase{"http 999", {{"http", 999}}, {{"http", 999}}},
        DataCase{"percent -1", {{"percent", -1}}, kEmpty},
        DataCase{"percent 0", {{"percent", 0}}, {{"percent", 0}}},
        DataCase{"percent -0.0 passes as zero", Json::parse(R"({"percent":-0.0})"), Json::parse(R"({"percent":-0.0})")},
        DataCase{"percent 100.5", {{"percent", 100.5}}, kEmpty},
        DataCase{"total_rub with a fraction", {{"total_rub", 499.5}}, {{"total_rub", 499.5}}},
        DataCase{"number as a string", {{"items", "3"}}, kEmpty},
        DataCase{"screen upper case", {{"screen", "Home"}}, kEmpty},
        DataCase{"screen with a space", {{"screen", "home page"}}, kEmpty},
        DataCase{"screen token", {{"screen", "store/item-1:a_b.c"}}, {{"screen", "store/item-1:a_b.c"}}},
        DataCase{"empty token", {{"code", ""}}, kEmpty},
        DataCase{"from of 20 bytes", {{"from", std::string(20, 'a')}}, {{"from", std::string(20, 'a')}}},
        DataCase{"from of 21 bytes", {{"from", std::string(21, 'a')}}, kEmpty},
        DataCase{"target of 64 bytes", {{"target", std::string(64, 'x')}}, {{"target", std::string(64, 'x')}}},
        DataCase{"target of 65 bytes", {{"target", std::string(65, 'x')}}, kEmpty},
        DataCase{"err a Russian sentence", {{"err", "Сервер не ответил (код 503), попробуйте позже!"}},
                 {{"err", "Сервер не ответил (код 503), попробуйте позже!"}}},
        DataCase{"err with an order number", {{"err", "Заказ 12345 не найден"}}, kEmpty},
        DataCase{"err with four digits", {{"err", "Ошибка 1234"}}, {{"err", "Ошибка 1234"}}},
        DataCase{"err with five digits in one word", {{"err", "код a1b2c3d4e5"}}, kEmpty},
        DataCase{"err with an at sign", {{"err", "почта a@b"}}, kEmpty},
        DataCase{"err with a line break", {{"err", "строка\nещё"}}, kEmpty},
        DataCase{"err of 80 Cyrillic letters", {{"err", repeat("ж", 80)}}, {{"err", repeat("ж", 80)}}},
        DataCase{"err of 81 Cyrillic letters", {{"err", repeat("ж", 81)}}, kEmpty}),
    [](const testing::TestParamInfo<DataCase>& param) {
      // GoogleTest accepts only letters, digits and underscores here, so "percent -1" becomes
      // "percent__1". The cast matters because std::isalnum is undefined for a negative char.
      std::string name = param.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(FilterEventDataLimit, ThirteenValidKeysKeepTheTwelveThatSortFirst) {
  Json data = Json::object();
  const std::vector<std::string> keys{"where", "to",     "total_s", "target", "step",     "state",  "seconds",
                                      "screen", "reason", "patch",  "item",   "category", "action"};
  // The two keys ending in seconds-like counts need a number to pass their rule; the other eleven
  // take a short token.
  for (const std::string& key : keys) data[key] = key == "total_s" || key == "seconds" ? Json(1) : Json("x");
  data["bogus"] = "x";      // unknown: does not count
  data["http"] = "string";  // breaks its rule: does not count
  // The limit must apply after the rules. If the first twelve of all fifteen keys were taken
  // before checking, "bogus" and "http" would use up two places and only ten keys would be left.
  const Json kept = filter_event_data(data);
  ASSERT_EQ(kept.size(), 12u);
  EXPECT_FALSE(kept.contains("where"));  // the last in byte order
  std::vector<std::string> order;
  for (auto it = kept.begin(); it != kept.end(); ++it) order.push_back(it.key());
  EXPECT_TRUE(std::ranges::is_sorted(order));
}

TEST(CleanPageTitle, ControlCharactersGoAndSixtyCharactersStay) {
  // 35 pairs make 70 characters, and the cut at 60 leaves 30 pairs. Counting bytes would leave
  // fewer, since the Cyrillic letter takes two.
  const std::string seventy = repeat("aя", 35);
  EXPECT_EQ(clean_page_title(seventy), repeat("aя", 30));  // characters, not bytes
  // The tab, the DEL byte and U+0085 go, while the plain space before it stays. U+0085 is two
  // bytes in UTF-8, so a check for single bytes below 0x20 would miss it.
  EXPECT_EQ(clean_page_title("Мага\tзин\x7f \xc2\x85!"), "Магазин !");
  EXPECT_EQ(clean_page_title("  spaces kept  "), "  spaces kept  ");
}

}  // namespace
}  // namespace orvane
