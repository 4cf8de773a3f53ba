// The report package: redaction, the exact files, the log tail and saving.
#include "analytics/report.h"

#include <gtest/gtest.h>


#include <random>

#include "analytics/unicode.h"
#include "core/files.h"
#include "platform/system_info.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct RedactCase {
  const char* name;
  std::string text;
  std::string redacted;
};

void PrintTo(const std::pair<Redactor, RedactCase>& c, std::ostream* out) { *out << c.second.name; }

const Redactor kWindowsLike{{"C:\\Users\\Vasya"}, {"Vasya"}};
const Redactor kLinux{{"/home/vasya", "/data/homes/vasya"}, {"vasya", "vasilij"}};

class RedactReportText : public testing::TestWithParam<std::pair<Redactor, RedactCase>> {};

TEST_P(RedactReportText, Table) {
  const auto& [redactor, c] = GetParam();
  EXPECT_EQ(redact_report_text(c.text, redactor), c.redacted) << c.name;
}

std::vector<std::pair<Redactor, RedactCase>> with(const Redactor& redactor, std::vector<RedactCase> cases) {
  std::vector<std::pair<Redactor, RedactCase>> out;
  for (RedactCase& c : cases) out.emplace_back(redactor, std::move(c));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, RedactReportText,
    testing::ValuesIn(with(kWindowsLike, {
        {"verbatim prefix then home", "\\\\?\\C:\\Users\\Vasya\\x", "%USERPROFILE%\\x"},
        {"escaped verbatim prefix inside JSON", "\"\\\\\\\\?\\\\C:\\\\Users\\\\Vasya\\\\x\"",
         "\"%USERPROFILE%\\\\x\""},
        {"slash form", "C:/users/vasya/AppData", "%USERPROFILE%/AppData"},
        {"home before user", "C:\\Users\\Vasya and vasya", "%USERPROFILE% and <user>"},
    })));

INSTANTIATE_TEST_SUITE_P(
    Linux, RedactReportText,
    testing::ValuesIn(with(kLinux, {
        {"home", "/home/vasya/.config/x", "%USERPROFILE%/.config/x"},
        {"real path of home", "/data/homes/vasya/.config/x", "%USERPROFILE%/.config/x"},
        {"home ignoring case", "/HOME/Vasya/x", "%USERPROFILE%/x"},
        {"user elsewhere", "user=VASYA; account vasilij", "user=<user>; account <user>"},
        {"JSON member keeps its quotes", R"({"password": "hunter2", "x": 1})", R"({"password": "<redacted>", "x": 1})"},
        {"authorization bearer header", "Authorization: Bearer abc.def", "Authorization: Bearer <redacted>"},
        {"authorization basic header", "authorization: Basic dXNlcjpwdw==", "authorization: Basic <redacted>"},
        {"authorization digest scheme", "Authorization: Digest abc", "Authorization: Digest <redacted>"},
        {"quoted secret with spaces", R"(password="my secret, pass" next)", R"(password="<redacted>" next)"},
        {"quoted secret with an escaped quote", R"({"secret":"a\"b c"})", R"({"secret":"<redacted>"})"},
        {"unterminated quote falls back to the plain rule", "pwd='abc def", "pwd='<redacted> def"},
        {"tokens followed by a number untouched", "tokens: 5", "tokens: 5"},
        {"key before a comma untouched", "password: , x", "password: , x"},
        {"key before a line end and another key untouched", "password:\nnext: 1", "password:\nnext: 1"},
        {"key at the end untouched", "token=", "token="},
        {"key inside a longer word", "access_token=abc123&x=1 y", "access_token=<redacted> y"},
        {"passwd and pwd", "passwd=a pwd=b", "passwd=<redacted> pwd=<redacted>"},
        {"31 token characters stay", std::string(31, 'a'), std::string(31, 'a')},
        {"32 become a token", std::string(32, 'a'), "<token>"},
        {"a digest", "sha " + std::string(64, 'f'), "sha <token>"},
        {"outside address", "from 192.168.0.10 ok", "from <ip> ok"},
        {"loopback stays", "127.0.0.1 127.8.8.8 0.0.0.0", "127.0.0.1 127.8.8.8 0.0.0.0"},
        {"full stop after an address", "to 10.0.0.1.", "to <ip>."},
        {"not addresses", "1.2.3 1.2.3.4.5 300.1.1.1 1..2.3 3.3.5.12340 10.0.22631",
         "1.2.3 1.2.3.4.5 300.1.1.1 1..2.3 3.3.5.12340 10.0.22631"},
        {"letter before an address", "x1.2.3.4", "x<ip>"},
        {"Cyrillic text untouched", "Ошибка: сервер недоступен", "Ошибка: сервер недоступен"},
    })));

// Shapes that request data would bring into the log.
INSTANTIATE_TEST_SUITE_P(
    RequestShapes, RedactReportText,
    testing::ValuesIn(with(kLinux, {
        {"URL userinfo", "GET https://u:pw@api.example.org/x ok", "GET https://<redacted>@api.example.org/x ok"},
        {"URL user alone", "ftp://anon@host/", "ftp://<redacted>@host/"},
        {"an at sign after the path is no userinfo", "https://host/a@b", "https://host/a@b"},
        {"URL without userinfo", "https://api.example.org:8443/x?q=1", "https://api.example.org:8443/x?q=1"},
        {"URL userinfo holding the user name", "proxy=https://vasya:hunter2@proxy.example.org:3128/",
         "proxy=https://<redacted>@proxy.example.org:3128/"},
        {"cookie header: every pair", "Cookie: session=abc; theme=dark\nnext", "Cookie: <redacted>\nnext"},
        {"set-cookie header", "Set-Cookie: sid=abc; Path=/; HttpOnly", "Set-Cookie: <redacted>"},
        {"quoted cookie", R"({"cookie": "a=1; b=2", "x": 1})", R"({"cookie": "<redacted>", "x": 1})"},
        {"session pair", "url?session=s3cr3t&x=1 y", "url?session=<redacted> y"},
        {"api keys", "api_key=k1 apikey: k2 API-KEY=k3", "api_key=<redacted> apikey: <redacted> API-KEY=<redacted>"},
        {"sessions counted untouched", "sessions: 3", "sessions: 3"},
        {"percent-encoded separator", "q=password%3Dhunter2%26x%3D1 y", "q=password%3D<redacted>%26x%3D1 y"},
        {"percent-encoded colon and quotes", "d=%7B%22token%22%3A%22abc%22%7D", "d=%7B%22token%22%3A%22<redacted>%22%7D"},
        {"JSON inside a JSON string", R"({"body":"{\"password\":\"hunter2\",\"n\":1}"})",
         R"({"body":"{\"password\":\"<redacted>\",\"n\":1}"})"},
        {"JSON inside JSON inside JSON", R"(x="{\\\"pwd\\\":\\\"p w\\\"}")", R"(x="{\\\"pwd\\\":\\\"<redacted>\\\"}")"},
        {"array value", R"({"token": ["a", "b"], "n": 1})", R"({"token": [<redacted>], "n": 1})"},
        {"object value", R"({"secret": {"k": "v", "l": [1]}, "n": 1})", R"({"secret": {<redacted>}, "n": 1})"},
        {"array value going past the line", "password=[a,\nb]", "password=[<redacted>\nb]"},
        {"empty array untouched", "token=[] x", "token=[] x"},
        {"outside IPv6", "from 2001:db8::7334 ok", "from <ip> ok"},
        {"full IPv6 in brackets with a port", "[2001:0db8:0000:0000:0000:ff00:0042:8329]:443",
         "[<ip>]:443"},
        {"link-local IPv6 with its zone", "fe80::1%eth0 up", "<ip> up"},
        {"IPv4-mapped outside address", "::ffff:192.168.0.10", "<ip>"},
        {"IPv6 at a sentence end", "peer 2001:db8::1.", "peer <ip>."},
        {"IPv6 before a colon", "peer 2001:db8::1: refused", "peer <ip>: refused"},
        {"loopback and unspecified IPv6 stay", "::1 [::1]:80 :: ::ffff:127.0.0.1", "::1 [::1]:80 :: ::ffff:127.0.0.1"},
        {"times and names are no IPv6", "15:11:54 std::string a:b:c 1:2:3:4:5:6:7 1:2:3:4:5:6:7:8:9",
         "15:11:54 std::string a:b:c 1:2:3:4:5:6:7 1:2:3:4:5:6:7:8:9"},
        {"two elisions are no IPv6", "1::2::3", "1::2::3"},
    })));

// Secrets written in other ways, and ordinary words that only look like their keys.
INSTANTIATE_TEST_SUITE_P(
    OtherSecretShapes, RedactReportText,
    testing::ValuesIn(with(kLinux, {
        {"Russian key in any case", "пароль: qwerty1 ПАРОЛЬ=abc", "пароль: <redacted> ПАРОЛЬ=<redacted>"},
        {"password after a blank", "login with password hunter2 ok", "login with password <redacted> ok"},
        {"a word after password stays", "password reset link sent", "password reset link sent"},
        {"hyphenated words after password stay", "password re-entered, пароль изменён",
         "password re-entered, пароль изменён"},
        {"passphrase", "passphrase=correct-horse-7 next=1", "passphrase=<redacted> next=1"},
        {"pass pair", "user=pl&pass=hunter2 next=1", "user=pl&pass=<redacted> next=1"},
        {"pass member", R"({"pass":"hunter2","n":1})", R"({"pass":"<redacted>","n":1})"},
        {"words ending in pass stay", "passage=3 bypass=on compass: north", "passage=3 bypass=on compass: north"},
        {"session ids", "sessionid=abc123; JSESSIONID=def456", "sessionid=<redacted>; JSESSIONID=<redacted>"},
        {"credentials", "credentials: pl:hunter2 next", "credentials: <redacted> next"},
        {"JSON web token", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ2In0.dBjftJeZ4CVPmB92K27uhbUJU1p1r_wW1gFWFOEjXk ok",
         "jwt <token> ok"},
        {"unsigned JSON web token", "got eyJhbGciOiJub25lIn0.eyJzdWIiOiJ2In0.", "got <token>"},
        {"digest authorization: every parameter",
         "Authorization: Digest username=\"pl\", realm=\"api\", nonce=\"dcd98b71\", uri=\"/x\", "
         "response=\"6629fae4\"\nnext",
         "Authorization: Digest <redacted>\nnext"},
        {"fat arrow", "password => 'x'", "password => '<redacted>'"},
        {"thin arrow", "password -> x", "password -> <redacted>"},
        {"colon and equals", "password := x", "password := <redacted>"},
        {"tab as the separator", "password\thunter2 password:\thunter2", "password\t<redacted> password:\t<redacted>"},
        {"no-break space as the separator", "password\u00a0hunter2 token=\u00a0abc",
         "password\u00a0<redacted> token=\u00a0<redacted>"},
        {"fullwidth colon", "password\uff1ahunter2 пароль\uff1a qwerty1", "password\uff1a<redacted> пароль\uff1a <redacted>"},
        {"inflected Russian key", "пароля: qwerty1 пароли=abc ПАРОЛЕМ qwerty1", "пароля: <redacted> пароли=<redacted> ПАРОЛЕМ <redacted>"},
        {"Russian token", "токен: abc123", "токен: <redacted>"},
        {"pw and pin", "pw=hunter2 PIN: 1234 db_pw=x", "pw=<redacted> PIN: <redacted> db_pw=<redacted>"},
        {"prose around the new keys stays", "пароля нет, пароли изменены, токены: 5, ping=20 pinned: yes pwned=no spin=1",
         "пароля нет, пароли изменены, токены: 5, ping=20 pinned: yes pwned=no spin=1"},
    })));

// Shapes that once looked redacted to a reader while the secret stayed: the
// separator was taken for the value, or the secret was written in a form the
// rules did not read. The user name sits inside several of them.
const Redactor kAlice{{"/home/alice"}, {"alice"}};
INSTANTIATE_TEST_SUITE_P(
    KeptSecretShapes, RedactReportText,
    testing::ValuesIn(with(kAlice, {
        {"em dash after password", "password — hunter2", "password — <redacted>"},
        {"en dash after the Russian key", "пароль – hunter2", "пароль – <redacted>"},
        {"hyphen after password", "password - hunter2", "password - <redacted>"},
        {"arrow after password", "password → hunter2", "password → <redacted>"},
        {"double arrow after password", "password ⇒ hunter2", "password ⇒ <redacted>"},
        {"arrows after other keys", "token → abc123 secret⇒abc123", "token → <redacted> secret⇒<redacted>"},
        {"a word after a dash stays", "password — changed, пароль – изменён", "password — changed, пароль – изменён"},
        {"proxy userinfo without a scheme", "proxy=alice:hunter2@proxy.example:3128",
         "proxy=<redacted>@proxy.example:3128"},
        {"userinfo with escaped slashes", R"({"url":"https:\/\/alice:hunter2@host\/x"})",
         R"({"url":"https:\/\/<redacted>@host\/x"})"},
        {"percent-encoded userinfo", "next=https%3A%2F%2Falice%3Ahunter2%40host", "next=https%3A%2F%2F<redacted>%40host"},
        {"percent-encoded user alone", "next=ftp%3a%2f%2fanon%40host", "next=ftp%3a%2f%2f<redacted>%40host"},
        {"mail addresses and paths stay", "mail alice.b@example.org, https://host/a@b",
         "mail <user>.b@example.org, https://host/a@b"},
        {"key with a suffix", "Secret-Key: abc123 secret_key=abc123", "Secret-Key: <redacted> secret_key=<redacted>"},
        {"suffixed key as a JSON member", R"({"Secret-Key": "abc123", "n": 1})", R"({"Secret-Key": "<redacted>", "n": 1})"},
        {"basic auth", "auth: Basic YWxpY2U6aHVudGVyMg==", "auth: Basic <redacted>"},
        {"auth member", R"({"auth": "YWxpY2U6aHVudGVyMg==", "n": 1})", R"({"auth": "<redacted>", "n": 1})"},
        {"words beginning with auth stay", "author: Tolkien authentication: ok", "author: Tolkien authentication: ok"},
        {"escaped quote inside an escaped JSON string", R"({\"token\":\"a\\\"b\"})", R"({\"token\":\"<redacted>\"})"},
        {"backslash ending an escaped JSON string", R"({\"token\":\"a\\\\\",\"n\":1})",
         R"({\"token\":\"<redacted>\",\"n\":1})"},
        // A run with no letter or digit between the key and the value is never the value.
        {"horizontal bar", "password ― hunter2", "password ― <redacted>"},
        {"figure dash", "password ‒ hunter2", "password ‒ <redacted>"},
        {"minus sign", "password − hunter2", "password − <redacted>"},
        {"tilde", "password ~ hunter2", "password ~ <redacted>"},
        {"bar", "password | hunter2", "password | <redacted>"},
        {"fullwidth equals sign", "password ＝ hunter2", "password ＝ <redacted>"},
        {"two hyphens", "password -- hunter2", "password -- <redacted>"},
        {"ASCII long arrow", "password --> hunter2", "password --> <redacted>"},
        {"two greater-than signs", "password >> hunter2", "password >> <redacted>"},
        {"long arrow", "password ⟶ hunter2", "password ⟶ <redacted>"},
        {"heavy arrow", "password ➜ hunter2", "password ➜ <redacted>"},
        {"guillemet", "password » hunter2", "password » <redacted>"},
        {"middle dot", "password · hunter2", "password · <redacted>"},
        {"a word joined to a colon", "password is: hunter2", "password is: <redacted>"},
        {"equals sign after the colon", "password: = hunter2", "password: = <redacted>"},
        {"hyphen after the colon", "password: - hunter2", "password: - <redacted>"},
        {"hyphen after the equals sign", "password = - hunter2", "password = - <redacted>"},
        {"greater-than sign after the colon", "password: > hunter2", "password: > <redacted>"},
        {"arrow of equals signs", "password ==> hunter2", "password ==> <redacted>"},
        {"YAML literal block", "secret: |\n  hunter2\nnext: 1", "secret: |\n  <redacted>\nnext: 1"},
        {"YAML folded block of two lines", "password: >-\n  hunter2\n  alice2\nnext: 1",
         "password: >-\n  <redacted>\nnext: 1"},
        {"a word after other separators stays", "password ~ changed, password » reset",
         "password ~ changed, password » reset"},
        {"symbols at the line's end are the value", "password: !@#$%\nnext", "password: <redacted>\nnext"},
        // A tab, or several blanks, after the scheme.
        {"tab after Bearer", "Authorization: Bearer\tabc123xyz", "Authorization: Bearer\t<redacted>"},
        {"tab after Basic", "Authorization: Basic\tYWxpY2U6aHVudGVyMg==", "Authorization: Basic\t<redacted>"},
        {"blanks after Bearer", "Authorization: Bearer    abc", "Authorization: Bearer    <redacted>"},
        {"blanks after Bearer of a token", "token: bearer  abc", "token: bearer  <redacted>"},
        // The user part ends at the last at sign before the host.
        {"percent-encoded at sign in the password", "https://bob:p%40ssw0rd@host/x", "https://<redacted>@host/x"},
        {"at sign in a proxy's password", "proxy=bob:p@ssw0rd@proxy:3128", "proxy=<redacted>@proxy:3128"},
        {"at sign in a URL's password", "https://bob:p@ss@host/a@b", "https://<redacted>@host/a@b"},
        // Keys joined to a word by camelCase or an underscore.
        {"camelCase secret key", "secretKey=abc123", "secretKey=<redacted>"},
        {"camelCase private key", "privateKey=abc123", "privateKey=<redacted>"},
        {"camelCase password hash", "passwordHash=abc123", "passwordHash=<redacted>"},
        {"camelCase short key", "dbPass=abc123", "dbPass=<redacted>"},
        {"private key with an underscore", "private_key=abc123", "private_key=<redacted>"},
        {"lower-case words after a short key stay", "bypassMode=on dbPassed=3", "bypassMode=on dbPassed=3"},
        // A key is a name: lower-cased, its separators dropped, it holds a
        // secret word (a short one as a word of its own).
        {"numbered keys of a form", "password1=hunter2 password2=hunter2 pwd1=hunter2 pw1=hunter2 PIN2: 1234",
         "password1=<redacted> password2=<redacted> pwd1=<redacted> pw1=<redacted> PIN2: <redacted>"},
        {"secret words joined to lower-case words", "passwordhash=abc123 secretkey=abc123 SECRETKEY=abc123 tokenvalue=abc123",
         "passwordhash=<redacted> secretkey=<redacted> SECRETKEY=<redacted> tokenvalue=<redacted>"},
        {"session ids named sid", "sid=abc123; PHPSESSID=def456", "sid=<redacted>; PHPSESSID=<redacted>"},
        {"words holding sid stay", "sidebar=left inside=1 consider: 3", "sidebar=left inside=1 consider: 3"},
        {"counts after plural keys stay", "passwords: 3, secrets: 2, токены: 5, пароли: 1, cookies: 0",
         "passwords: 3, secrets: 2, токены: 5, пароли: 1, cookies: 0"},
        {"lists after plural keys go", "tokens: [abc123, def456] passwords: [1234, 5678]",
         "tokens: [<redacted>] passwords: [<redacted>]"},
        {"versions, paths and error codes stay", "client: 3.3.5a-12340 path: /home/alice/wow error: E_TOKEN_EXPIRED",
         "client: 3.3.5a-12340 path: %USERPROFILE%/wow error: E_TOKEN_EXPIRED"},
        // The scheme word in any case.
        {"Bearer in capitals", "access_token: BEARER abc123 token: BEARER abc123",
         "access_token: BEARER <redacted> token: BEARER <redacted>"},
        {"Bearer in mixed case", "token: bEaReR abc123", "token: bEaReR <redacted>"},
        {"fullwidth equals sign after a key that needs a separator", "token ＝ abc123 secret＝abc123",
         "token ＝ <redacted> secret＝<redacted>"},
        // A user part holding what would end a path.
        {"slash in a URL's password", "https://bob:p/ss@host/x", "https://<redacted>@host/x"},
        {"number sign in a URL's password", "https://bob:p#ss@host/x", "https://<redacted>@host/x"},
        {"question mark in a URL's password", "https://bob:p?ss@host/x", "https://<redacted>@host/x"},
        {"a port before a path's at sign stays", "https://host:8080/a@b https://host:8080?q=a@b",
         "https://host:8080/a@b https://host:8080?q=a@b"},
        // Values on the next line.
        {"JSON value on the next line", "{\"password\":\n  \"hunter2\", \"n\": 1}",
         "{\"password\":\n  \"<redacted>\", \"n\": 1}"},
        {"folded authorization header", "Authorization: Basic\r\n  YWxpY2U6aHVudGVyMg==\r\nnext: 1",
         "Authorization: Basic\r\n  <redacted>\r\nnext: 1"},
        {"folded with a tab after Bearer", "Authorization: Bearer\n\tabc123\nnext", "Authorization: Bearer\n\t<redacted>\nnext"},
        {"an unindented line after a scheme is no credential", "Authorization: Basic\nnext", "Authorization: <redacted>\nnext"},
        {"unquoted value on an indented next line", "token=\n  abc123\nnext: 1", "token=\n  <redacted>\nnext: 1"},
        {"unquoted value after a line break and a tab", "password:\r\n\thunter2\r\nnext: 1",
         "password:\r\n\t<redacted>\r\nnext: 1"},
        {"a list on the indented lines under the key", "secret:\n  - a1\n  - b2\nnext: 1",
         "secret:\n  <redacted>\nnext: 1"},
        {"a mapping under the key is read pair by pair", "credentials:\n  user: alice\n  password: hunter2",
         "credentials:\n  user: <user>\n  password: <redacted>"},
        // A word of letters before a credential may be a scheme or the secret
        // itself: after a key that is no authorization header both go.
        {"scheme word after a token key", "token: Token abc123def next", "token: <redacted> next"},
        {"Basic after a password key", "password=Basic QkFzaWM6aHVudGVy", "password=<redacted>"},
        {"scheme word and a credential of letters", "secret: Digest dXNlcjpwdw", "secret: <redacted>"},
        {"scheme word with its credential on the next line", "token: Token\n  abc123def\nnext: 1",
         "token: <redacted>\nnext: 1"},
        {"a pair after a word stays", "token=letmein user=alice reason: timeout",
         "token=<redacted> user=<user> reason: timeout"},
        {"credentials of letters after a scheme word", "token: Token abc next=1 password=Basic Hunter, secret: Foo deadbeef",
         "token: <redacted> next=1 password=<redacted>, secret: <redacted>"},
        {"credential of letters on the next line", "token: Token\n  abc\nnext: 1", "token: <redacted>\nnext: 1"},
        {"a word after a word goes with it", "token=abc def /home/alice, session: Closed abc",
         "token=<redacted> %USERPROFILE%, session: <redacted>"},
        {"a word that ties the phrase on is no credential",
         "password=hunter2 from 192.168.0.10, token=abc for /home/alice, session: Closed by peer",
         "password=<redacted> from <ip>, token=<redacted> for %USERPROFILE%, session: Closed by peer"},
        {"another key after a word keeps its own value", "token: abc PASSWORD hunter2 пароли=abc ПАРОЛЕМ qwerty1",
         "token: <redacted> PASSWORD <redacted> пароли=<redacted> ПАРОЛЕМ <redacted>"},
        // A label of two words before the separator is a key.
        {"two-word labels", "Secret Key: abc123 Session ID: def456 API key = ghi789",
         "Secret Key: <redacted> Session ID: <redacted> API key = <redacted>"},
        {"more two-word labels", "Private Key: abc123, PIN Code: 1234, Auth Code: 5678, Token Value: xyz",
         "Private Key: <redacted>, PIN Code: <redacted>, Auth Code: <redacted>, Token Value: <redacted>"},
        {"two-word labels in Russian", "Токен доступа: abc123 Пароль пользователя: hunter2",
         "Токен доступа: <redacted> Пароль пользователя: <redacted>"},
        {"quoted two-word label", R"({"Secret Key": "abc123", 'API key'='def456'})",
         R"({"Secret Key": "<redacted>", 'API key'='<redacted>'})"},
        {"a secret after a blank is no part of a label", "password hunter2: x", "password <redacted> x"},
        {"secret words in prose stay", "token expired, session closed by server",
         "token expired, session closed by server"},
        // Only a plural of things that are no number themselves counts them.
        {"numbers after plurals that hold secrets", "credentials=9107345731 pins: 4321 PINs: 1234",
         "credentials=<redacted> pins: <redacted> PINs: <redacted>"},
        {"counts after other plurals stay", "tokens: 5 sessions: 12 sids: 2 api_keys: 3",
         "tokens: 5 sessions: 12 sids: 2 api_keys: 3"},
    })));

// More shapes whose secret stayed: a scheme word holding digits or hyphens, or
// written twice; a label whose secret word comes first or in the middle, or is
// Russian; a value on the unindented line after its key's separator; a key
// written percent-encoded or form-encoded.
INSTANTIATE_TEST_SUITE_P(
    SchemesLabelsLinesAndEncodings, RedactReportText,
    testing::ValuesIn(with(kAlice, {
        {"scheme word with a digit", "Authorization: OAuth2 ya29.a0Af", "Authorization: OAuth2 <redacted>"},
        {"scheme word with hyphens and digits", "token=AWS4-HMAC-SHA256 x", "token=<redacted>"},
        {"signature scheme with its parameters",
         "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261218/s3/aws4_request, Signature=fe5f80f7",
         "Authorization: AWS4-HMAC-SHA256 <redacted>"},
        {"scheme word twice after a key", "token=Token token x", "token=<redacted>"},
        {"Bearer twice in a header", "Authorization: Bearer Bearer x", "Authorization: Bearer Bearer <redacted>"},
        {"Bearer twice after a key", "token: Bearer Bearer x", "token: Bearer Bearer <redacted>"},
        {"Bearer twice with no key", "Bearer Bearer x", "Bearer Bearer <redacted>"},
        {"three-word label ending in a value word", "Secret Access Key: wJalrXUtnFEMI",
         "Secret Access Key: <redacted>"},
        {"label with a preposition after the secret word", "Password For Account: hunter2",
         "Password For Account: <redacted>"},
        {"Russian label with a preposition", "Пароль от почты: hunter2", "Пароль от почты: <redacted>"},
        {"Russian label of three words", "Пароль учётной записи: hunter2", "Пароль учётной записи: <redacted>"},
        {"Russian secret key", "Секретный ключ: abc123", "Секретный ключ: <redacted>"},
        {"Russian API key", "Ключ API: abc123", "Ключ API: <redacted>"},
        {"Russian session id", "Идентификатор сессии: abc123", "Идентификатор сессии: <redacted>"},
        {"Russian PIN code", "ПИН код: 1234", "ПИН код: <redacted>"},
        {"value on the unindented next line", "password:\nhunter2", "password:\n<redacted>"},
        {"scheme word and credential percent-encoded", "password%3DToken%20abc", "password%3D<redacted>"},
        {"percent-encoded label", "Secret%20Key%3Dx", "Secret%20Key%3D<redacted>"},
        {"form-encoded blanks around the separator", "password+%3D+x", "password+%3D+<redacted>"},
        {"plain quotes after an encoded blank", "password%3D%20\"correct horse battery\"",
         "password%3D%20\"<redacted>\""},
    })));

// What support reads to help the player stays: an address and port, error
// codes, states, counts and durations after labels that only mention a
// secret, and a state word even after a secret key.
INSTANTIATE_TEST_SUITE_P(
    ReadableForSupport, RedactReportText,
    testing::ValuesIn(with(kAlice, {
        {"realm address", "Auth server: logon.example.org:3724", "Auth server: logon.example.org:3724"},
        {"error and its code", "Session error: E_NET_TIMEOUT (os error 110)",
         "Session error: E_NET_TIMEOUT (os error 110)"},
        {"a state after a secret key", "token: expired, code 401", "token: expired, code 401"},
        {"a method", "auth method: password", "auth method: password"},
        {"a policy", "password policy: 8 characters", "password policy: 8 characters"},
        {"a duration", "Session length: 3.2 s", "Session length: 3.2 s"},
        {"a count", "session count=3", "session count=3"},
        {"a count of the plural", "tokens used: 12", "tokens used: 12"},
        {"a Russian yes", "Пароль изменён: да", "Пароль изменён: да"},
        {"a closed session", "Session closed: ok", "Session closed: ok"},
        {"an error code before a code", "E_TOKEN_EXPIRED code=42", "E_TOKEN_EXPIRED code=42"},
    })));

// Where the two rules meet: a state is readable only when nothing else could
// be the secret, and a label that may name the secret hides its value.
INSTANTIATE_TEST_SUITE_P(
    WhereTheRulesMeet, RedactReportText,
    testing::ValuesIn(with(kAlice, {
        {"a state word with a credential after it goes", "token: expired abc123", "token: <redacted>"},
        {"a state word after a scheme goes", "Authorization: Bearer expired", "Authorization: Bearer <redacted>"},
        {"a state word after any scheme goes", "Authorization: Basic ok", "Authorization: Basic <redacted>"},
        {"another scheme word after Bearer goes with the credential", "token=Bearer Token x", "token=Bearer <redacted>"},
        {"Bearer before a word that ties the phrase on is prose", "the bearer of this card",
         "the bearer of this card"},
        {"an error code after a secret key stays", "token: E_TOKEN_EXPIRED", "token: E_TOKEN_EXPIRED"},
        {"a state after an authorization key with no scheme stays", "auth: ok", "auth: ok"},
        {"a Russian label holding a secret word hides its value", "Сессия закрыта: abc123", "Сессия закрыта: <redacted>"},
        {"a number after a Russian label is no count", "Идентификатор сессии: 9107345731",
         "Идентификатор сессии: <redacted>"},
        {"a label ending in a copy of the secret", "Password confirmation: hunter2", "Password confirmation: <redacted>"},
        {"Russian words holding a stem inside stay", "Подключение: logon.example.org:3724, выключен: 3",
         "Подключение: logon.example.org:3724, выключен: 3"},
        {"a YAML list as deep as its key", "secret:\n- a1\n- b2\nnext: 1", "secret:\n<redacted>\nnext: 1"},
        {"a secret label on the next line is no value", "password:\nSession ID: abc123",
         "password:\nSession ID: <redacted>"},
    })));

TEST(RedactReportText, ShortHomeAndOneLetterUserAreNotReplaced) {
  const Redactor redactor{{"/h"}, {"v"}};
  EXPECT_EQ(redact_report_text("/h/v/x", redactor), "/h/v/x");
}

// The home folder, its real path and the user name, inserted in random case
// at random places of random text, never survive.
TEST(RedactReportText, PersonalDataNeverSurvives) {
  std::mt19937 random(20261214);
  const std::vector<std::string> personal{"/home/vasya.petrov", "/mnt/disk2/users/vasya.petrov", "vasya.petrov",
                                          "ВасяПетров"};
  const Redactor redactor{{personal[0], personal[1]}, {personal[2], personal[3]}};
  const std::vector<std::string> filler{" ", "/", "x", "=", ":", "\"", "password", "ж", "1.2", "\n", "\\", "a_b"};
  const auto random_case = [&](const std::string& text) {
    std::string out;
    for (const CodePoint& c : code_points(text)) {
      std::string piece = text.substr(c.offset, c.length);
      if (random() % 2) {
        if (piece.size() == 1) piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
        else if (piece == "а") piece = "А";
        else if (piece == "с") piece = "С";
        else if (piece == "я") piece = "Я";
      }
      out += piece;
    }
    return out;
  };
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int parts = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < parts; ++i) {
      text += filler[random() % filler.size()];
      if (random() % 3 == 0) text += random_case(personal[random() % personal.size()]);
    }
    const std::string redacted = redact_report_text(text, redactor);
    std::string lowered = redacted;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lowered.find("vasya.petrov"), std::string::npos) << text << " -> " << redacted;
    EXPECT_EQ(redacted.find("ВасяПетров"), std::string::npos) << text << " -> " << redacted;
    EXPECT_EQ(lowered.find("васяпетров"), std::string::npos) << text << " -> " << redacted;
  }
}

// Whatever the key's name (a label of up to three words too, its blanks
// encoded or not), separator (encoded or not), quotes and scheme word (once or
// twice), on the key's line or the next one, a secret after a secret key never
// survives, a number after a plural that holds secrets neither.
TEST(RedactReportText, NoKeyShapeKeepsTheSecret) {
  const std::vector<std::string> names{
      "password", "password1", "passwordhash", "SECRETKEY", "access_token", "tokenValue", "PHPSESSID", "sid", "db_pw",
      "PIN2", "Пароль2", "X-Api-Key", "auth", "Secret Key", "Session ID", "API key", "Private Key", "PIN Code",
      "Auth Code", "Token Value", "Пароль пользователя", "credentials", "pins", "PINs", "Secret Access Key",
      "Password For Account", "password is", "Пароль от почты", "Пароль учётной записи", "Секретный ключ", "Ключ API",
      "Идентификатор сессии", "ПИН код", "Secret%20Key", "Secret+Access+Key"};
  const std::vector<std::string> separators{"=", ": ", " = ", " => ", "\uff1a", " \uff1d ", ":\t", "%3D", "+%3D+", "%3A%20"};
  const std::vector<std::string> line_breaks{"", "\n  ", "\r\n\t", "\n"};  // the value on the next line
  const std::vector<std::string> quotes{"", "\"", "'"};
  const std::vector<std::string> schemes{"",           "Bearer ",         "BEARER ",      "bearer\t",
                                         "Token ",     "Basic ",          "Digest\t",     "MAC  ",
                                         "OAuth2 ",    "AWS4-HMAC-SHA256 ", "Bearer Bearer ", "Token token ",
                                         "Token%20"};
  const std::vector<std::string> secrets{"hunter2x9", "9107345731", "abc", "Hunter"};
  for (const std::string& name : names)
    for (const std::string& separator : separators)
      for (const std::string& line_break : line_breaks)
        for (const std::string& quote : quotes)
          for (const std::string& scheme : schemes)
            for (const std::string& secret : secrets) {
              const std::string text =
                  "{" + quote + name + quote + separator + line_break + quote + scheme + secret + quote + ", n: 1}";
              const std::string redacted = redact_report_text(text, kLinux);
              EXPECT_EQ(redacted.find(secret), std::string::npos) << text << " -> " << redacted;
              EXPECT_NE(redacted.find("<redacted>"), std::string::npos) << text << " -> " << redacted;
            }
}

TEST(RedactJsonValue, KeysAndValuesAndSortedKeys) {
  const Json value = Json::parse(R"({"z":"/home/vasya/wow","a":[1,true,null,"192.168.1.1"],"vasya":"x","VASYA":"y"})");
  const Json redacted = redact_json_value(value, kLinux);
  EXPECT_EQ(to_compact(redacted), R"({"<user>":"x","a":[1,true,null,"<ip>"],"z":"%USERPROFILE%/wow"})");
}

TEST(RedactJsonValue, MembersWithSecretKeysKeepNoText) {
  const Json value = Json::parse(
      R"({"Password":"hunter2","api_keys":["k1","k2"],"session":{"id":"abc","n":3,"ok":true},"tokens":5,"name":"x"})");
  const Json redacted = redact_json_value(value, kLinux);
  EXPECT_EQ(to_compact(redacted),
            R"({"Password":"<redacted>","api_keys":["<redacted>","<redacted>"],"name":"x",)"
            R"("session":{"id":"<redacted>","n":3,"ok":true},"tokens":5})");
}

TEST(RedactJsonValue, ShortAndRussianKeysAsWords) {
  const Json value = Json::parse(
      R"({"pass":"p1","db_pass":"p2","Пароль":"p3","passed":"yes","bypass":"on","sessionId":"s1","n":"x"})");
  EXPECT_EQ(to_compact(redact_json_value(value, kLinux)),
            R"({"bypass":"on","db_pass":"<redacted>","n":"x","pass":"<redacted>","passed":"yes",)"
            R"("sessionId":"<redacted>","Пароль":"<redacted>"})");
}

// A member's key is read by the same rule as a key in text.
TEST(RedactJsonValue, MemberKeysReadLikeKeysInText) {
  const Json value = Json::parse(
      R"({"password1":"a","passwordhash":"b","SECRETKEY":"c","sid":"d","PHPSESSID":"e","sidebar":"left","passage":"3",)"
      R"("API key":"f","PIN Code":"g","pins":"4321","credentials":"9107345731"})");
  EXPECT_EQ(to_compact(redact_json_value(value, kLinux)),
            R"({"API key":"<redacted>","PHPSESSID":"<redacted>","PIN Code":"<redacted>","SECRETKEY":"<redacted>",)"
            R"("credentials":"<redacted>","passage":"3","password1":"<redacted>","passwordhash":"<redacted>",)"
            R"("pins":"<redacted>","sid":"<redacted>","sidebar":"left"})");
}

// Labels and states in members as in text.
TEST(RedactJsonValue, LabelsAndStatesReadLikeText) {
  const Json value = Json::parse(
      R"({"token":"expired","session":"abc123","password policy":"8 characters","Auth server":"logon.example.org:3724",)"
      R"("E_TOKEN_EXPIRED code":"42","Secret Access Key":"k1","Password For Account":"p1","Ключ API":"k2"})");
  EXPECT_EQ(to_compact(redact_json_value(value, kLinux)),
            R"({"Auth server":"logon.example.org:3724","E_TOKEN_EXPIRED code":"42","Password For Account":"<redacted>",)"
            R"("Secret Access Key":"<redacted>","password policy":"8 characters","session":"<redacted>",)"
            R"("token":"expired","Ключ API":"<redacted>"})");
}

TEST(CleanTexts, VersionAndStatusWords) {
  EXPECT_EQ(clean_version_text("Linux 6.1 (Debian [64-bit], x/y:z) Отладка", 80), "Linux 6.1 (Debian 64-bit xyz) Отладка");
  EXPECT_EQ(clean_version_text(std::string(100, 'a'), 80), std::string(80, 'a'));
  EXPECT_EQ(clean_status_word(std::string(30, 'a'), 24), std::string(24, 'a'));
  EXPECT_EQ(clean_status_word("ok-1_Z!?", 24), "ok-1_Z");
  EXPECT_EQ(clean_status_word("!!!", 24), "");
}

ReportData sample_data() {
  ReportData data;
  data.launcher_version = "0.2.42";
  data.os_version = "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm)) [64-bit]";
  data.webview2_version = "WebKitGTK 2.44.2";
  data.api = {"api", "ok", std::nullopt};
  data.log = "1700000000 launcher started\n1700000001 token=abc from /home/vasya";
  data.client_check = Json::parse(
      R"({"folder":"/home/vasya/Games/WoW","info":{"exe":"/home/vasya/Games/WoW/Wow.exe","version":"3.3.5.12340","build":12340,"compatible":true,"hint":null},"realmlist":"logon.example.org","realmlist_file":"/home/vasya/Games/WoW/Data/ruRU/realmlist.wtf","error":null})");
  data.generated_unix = 1'700'000'123;
  return data;
}

TEST(BuildReportPackage, GoldenFiles) {
  const std::vector<ReportFile> files = build_report_package(sample_data(), kLinux);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "README.txt");
  EXPECT_EQ(files[0].content,
            "Пакет диагностики Orvane Kell Launcher.\n"
            "Создан локально по вашему нажатию «Сообщить о проблеме». Лаунчер ничего не отправил:\n"
            "решите сами, кому передать эту папку. Домашний каталог, имя пользователя " +
                platform::system_name() +
                ",\n"
                "токены, пароли и внешние IP-адреса заменены метками.\n");
  EXPECT_EQ(files[1].name, "report.json");
  EXPECT_EQ(files[1].content, R"({
  "api_status": {
    "auth": "ok",
    "source": "api",
    "world": null
  },
  "client_check": {
    "error": null,
    "folder": "%USERPROFILE%/Games/WoW",
    "info": {
      "build": 12340,
      "compatible": true,
      "exe": "%USERPROFILE%/Games/WoW/Wow.exe",
      "hint": null,
      "version": "3.3.5.12340"
    },
    "realmlist": "logon.example.org",
    "realmlist_file": "%USERPROFILE%/Games/WoW/Data/ruRU/realmlist.wtf"
  },
  "generated_unix": 1700000123,
  "launcher_version": "0.2.42",
  "os_version": "Linux 6.1.0-18-amd64 (Debian GNULinux 12 (bookworm)) 64-bit",
  "telemetry": "none: package created locally, nothing sent",
  "webview2_version": "WebKitGTK 2.44.2"
})");
  EXPECT_EQ(files[2].name, "launcher-log.txt");
  EXPECT_EQ(files[2].content, "1700000000 launcher started\n1700000001 token=<redacted> from %USERPROFILE%");
}

TEST(BuildReportPackage, EmptyObjectsAndEscapes) {
  ReportData data = sample_data();
  data.client_check = Json::parse(R"({"folder":"a\tb\u0001","info":{}})");
  data.api = {"bad word!", std::nullopt, std::nullopt};
  const std::string json = build_report_package(data, {})[1].content;
  EXPECT_NE(json.find("\"folder\": \"a\\tb\\u0001\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"info\": {}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"auth\": null,\n    \"source\": \"badword\""), std::string::npos) << json;
}

TEST(ReportLogTail, OnlyARegularUtf8FileOfAtMost512KiB) {
  test::TempDir dir;
  const std::string line = std::string(1023, 'x') + "\n";
  std::string exact;
  while (exact.size() < kReportLogMaxBytes) exact += line;
  ASSERT_EQ(exact.size(), kReportLogMaxBytes);
  EXPECT_EQ(report_log_tail(dir.write("exact.log", exact)).size(), 200u * 1024 - 1);
  EXPECT_EQ(report_log_tail(dir.write("over.log", exact + "y")), "");
  EXPECT_EQ(report_log_tail(dir.write("bad.log", "fine\nbroken \xff here\n")), "");
  EXPECT_EQ(report_log_tail(dir.write("crlf.log", "a\r\nb\r\n")), "a\nb");
  fs::create_directories(dir / "folder.log");
  EXPECT_EQ(report_log_tail(dir / "folder.log"), "");
  fs::create_symlink(dir / "crlf.log", dir / "link.log");
  EXPECT_EQ(report_log_tail(dir / "link.log"), "");
  EXPECT_EQ(report_log_tail(dir / "missing.log"), "");
}

TEST(SaveReportPackage, AFileOfTheNameMovesToTheCounter) {
  test::TempDir dir;
  dir.write("Downloads/orvane-kell-report-77", "taken");
  const std::vector<ReportFile> files = build_report_package(sample_data(), {});
  auto saved = save_report_package(dir / "Downloads", files, 77, write_new_file);
  ASSERT_TRUE(saved) << saved.error().code;
  EXPECT_EQ(*saved, dir / "Downloads" / "orvane-kell-report-77-1");
  EXPECT_EQ(test::read_file(*saved / "report.json"), files[1].content);
}

TEST(SaveReportPackage, AFailureOnTheSecondFileIsReportedNotSaved) {
  test::TempDir dir;
  fs::create_directories(dir / "Downloads");
  int written = 0;
  const NewFileWriter second_fails = [&](const fs::path& path, std::string_view bytes) -> Status {
    if (++written == 2) return fail("No space left on device (os error 28)");
    return write_new_file(path, bytes);
  };
  auto saved = save_report_package(dir / "Downloads", build_report_package(sample_data(), {}), 5, second_fails);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "report write failed");
  EXPECT_EQ(saved.error().folder, dir / "Downloads" / "orvane-kell-report-5");
  EXPECT_EQ(saved.error().cause, "No space left on device (os error 28)");
  EXPECT_TRUE(fs::exists(dir / "Downloads" / "orvane-kell-report-5" / "README.txt"));
  EXPECT_FALSE(fs::exists(dir / "Downloads" / "orvane-kell-report-5" / "report.json"));
}

TEST(SaveReportPackage, MissingDownloadsAndAnUncreatableFolder) {
  test::TempDir dir;
  EXPECT_EQ(save_report_package(std::nullopt, {}, 1, write_new_file).error().code, "downloads folder not found");
  const auto none = save_report_package(dir / "none", {}, 1, write_new_file);
  EXPECT_EQ(none.error().code, "downloads folder not found");
  EXPECT_EQ(none.error().folder, dir / "none");
  EXPECT_EQ(none.error().cause, "");
  fs::create_directories(dir / "ro");
  // As a player whom the mode bits bind (root may write anyway).
  const std::string refused = test::run_unprivileged(dir.path(), [&] {
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const auto saved = save_report_package(dir / "ro", {}, 1, write_new_file);
    fs::permissions(dir / "ro", fs::perms::owner_all);
    if (saved) return std::string("saved");
    return saved.error().code + " | " + (saved.error().folder == dir / "ro" ? "ro" : saved.error().folder.string()) +
           " | " + saved.error().cause;
  });
  EXPECT_EQ(refused, "report folder create failed | ro | " + os_error_text(EACCES));
}

// What the player reads and what the log keeps, for each way a save fails.
TEST(SaveReportPackage, AFailureNamesTheFolderAndTheCause) {
  struct Row {
    ReportSaveFailure failure;
    std::string text;
    std::string log;
  };
  const std::string downloads = "%USERPROFILE%/Downloads";
  const std::vector<Row> rows = {
      {{"downloads folder not found", {}, ""}, "downloads folder not found", "diagnostic report not saved: downloads folder not found"},
      {{"downloads folder not found", "/home/v/Downloads", ""},
       "Папка «Загрузки» не найдена: %USERPROFILE%/Downloads. Создай её и сохрани снова.",
       "diagnostic report not saved: downloads folder not found in %USERPROFILE%/Downloads"},
      {{"report folder create failed", "/home/v/Downloads", os_error_text(EACCES)},
       "Не удалось сохранить отчёт в папку %USERPROFILE%/Downloads: нет прав на запись.",
       "diagnostic report not saved: report folder create failed in %USERPROFILE%/Downloads: " + os_error_text(EACCES)},
      {{"report folder create failed", "/home/v/Downloads", os_error_text(EROFS)},
       "Не удалось сохранить отчёт в папку %USERPROFILE%/Downloads: нет прав на запись.",
       "diagnostic report not saved: report folder create failed in %USERPROFILE%/Downloads: " + os_error_text(EROFS)},
      {{"report write failed", "/home/v/Downloads", os_error_text(ENOSPC)},
       "Не удалось сохранить отчёт в папку %USERPROFILE%/Downloads: нет места на диске.",
       "diagnostic report not saved: report write failed in %USERPROFILE%/Downloads: " + os_error_text(ENOSPC)},
      {{"report write failed", "/home/v/Downloads", os_error_text(EIO)},
       "Не удалось сохранить отчёт в папку %USERPROFILE%/Downloads: " + os_error_text(EIO) + ".",
       "diagnostic report not saved: report write failed in %USERPROFILE%/Downloads: " + os_error_text(EIO)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failure.code + " / " + row.failure.cause);
    EXPECT_EQ(report_save_failure_text(row.failure, downloads), row.text);
    EXPECT_EQ(report_save_failure_log(row.failure, downloads), row.log);
  }
}

}  // namespace
}  // namespace orvane
