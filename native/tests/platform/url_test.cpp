/*
 * Checks the URL parser, the form encoder and decoder and the path segment encoder, first with
 * fixed tables and then against Node.js. For the comparison, build_corpus assembles addresses from
 * pools of parts, ask_node sends them through a script in one run, and the last test parses each
 * address itself and compares the two answers by index. The order of the corpus must therefore
 * survive the trip through the question and answer files.
 */
#include "platform/json_record.h"
#include "platform/url.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iostream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace penwise::platform {
namespace {

// Turns a refusal into a text that no href can equal, so a table row compares in one step and a
// mismatch prints readably.
std::string href_of(std::string_view input) {
  const std::optional<Url> url = parse_url(input);
  return url ? url->href() : "<failure>";
}

TEST(Url, NormalisesTheParts) {
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"  http://example.com/a\t/b\n  ", "http://example.com/a/b"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:0080/", "https://example.com:80/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://017700000001/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://h/a/./b/../c/%2e%2E/d", "http://h/a/d"},
      {"http:\\\\h\\a\\..\\b", "http://h/b"},
      {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
      {"https://h/?'", "https://h/?%27"},
      {"http://u:p@h/", "http://u:p@h/"},
      {"http://m\xC3\xBCller.de/\xC3\xBC", "http://xn--mller-kva.de/%C3%BC"},
      {"http://\xEF\xBD\x81\xEF\xBD\x82\xEF\xBD\x83\xE3\x80\x82" "com/", "http://abc.com/"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://stra\xC3\x9F" "e.de/", "http://xn--strae-oqa.de/"},
      {"http://\xE6\x97\xA5\xE6\x9C\xAC.jp/", "http://xn--wgv71a.jp/"},
      {"http://M\xC3\x9CLLER.DE/", "http://xn--mller-kva.de/"},
      {"http://XN--MNCHEN-3YA.DE/", "http://xn--mnchen-3ya.de/"},
      {"http://%C3%BC.de/", "http://xn--tda.de/"},
      {"http://a.\xC2\xAD.b/", "http://a..b/"},
  };
  for (const Case& c : cases) EXPECT_EQ(href_of(c.input), c.href) << c.input;
}

TEST(Url, RefusesWhatTheStandardRefuses) {
  // The ftp and mailto addresses are well formed under the standard and are refused here for their
  // scheme. Other rows sit just past a limit: 256 does not fit the last byte of an IPv4 address,
  // and 65536 does not fit a 16-bit port. The host a%00b shows that escapes are decoded before the
  // host is checked for forbidden characters.
  const char* refused[] = {
      "",        "example.com/x", "ftp://example.com/", "mailto:a@b", "http://",
      "http://a b/", "http://a%00b/", "http://[::1/", "http://[1::2::3]/", "http://1.2.3.256/",
      "http://h:65536/", "http://h:8a/", "http://u@/", "http://a^b/", "http://%zz%/",
  };
  for (const char* input : refused) EXPECT_FALSE(parse_url(input).has_value()) << input;
}

TEST(Url, KeepsThePartsApart) {
  // The first colon ends the username; the second belongs to the password and is escaped as %3A.
  // An escape already present, such as %65, is kept and not decoded.
  const std::optional<Url> url = parse_url("https://Us%65r:pa:ss@[::1]:8443/p/q?x=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "Us%65r");
  EXPECT_EQ(url->password, "pa%3Ass");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->host_kind, HostKind::ipv6);
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/p/q");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "frag");

  // A bare "?" or "#" gives a part that is present but empty, which is different from an absent
  // one: href has to write both marks back.
  const std::optional<Url> bare = parse_url("http://127.1?#");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->host_kind, HostKind::ipv4);
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->query, "");
  EXPECT_EQ(bare->fragment, "");
  EXPECT_EQ(bare->href(), "http://127.0.0.1/?#");
}

// Host cases of the URL standard's own test data (toascii.json and urltestdata.json): domain to
// ASCII is UTS #46 without CheckHyphens and VerifyDnsLength, so symbols, emoji and hyphens in the
// third and fourth places pass where IDNA2008 would refuse them.
TEST(Url, HostsAsTheStandardsTestDataHasThem) {
  // A row without a value means that the host must be refused. One bad label is enough for that,
  // as in xn--a.xn--zca, whose second label is fine alone. A lone soft hyphen maps to nothing and
  // leaves an empty host. The full-width spelling of %41 maps to a plain percent sign, which is
  // forbidden in a host, because escapes are decoded once, before the mapping, and not again after
  // it.
  const struct {
    std::string_view host;
    std::optional<std::string_view> ascii;
  } cases[] = {
      {"aa--", "aa--"},
      {"a\u2020--", "xn--a---kp0a"},
      {"ab--c", "ab--c"},
      {"-x", "-x"},
      {"-\u2020", "xn----xhn"},
      {"-x.xn--zca", "-x.xn--zca"},
      {"-x.\u00DF", "-x.xn--zca"},
      {"x-.\u00DF", "x-.xn--zca"},
      {"x..\u00DF", "x..xn--zca"},
      {"xn--a", std::nullopt},
      {"xn--a.xn--zca", std::nullopt},
      {"xn--a.\u00DF", std::nullopt},
      {"xn--ls8h", "xn--ls8h"},
      {"\U0001F4A9", "xn--ls8h"},
      {"xn--i-7iq.ws", "xn--i-7iq.ws"},
      {"i\u2764.ws", "xn--i-7iq.ws"},
      {"x01234567890123456789012345678901234567890123456789012345678901x",
       "x01234567890123456789012345678901234567890123456789012345678901x"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
       "xn--x01234567890123456789012345678901234567890123456789012345678901-6963b"},
      {"\u2260", "xn--1ch"},
      {"\u226E", "xn--gdh"},
      {"\u226F", "xn--hdh"},
      {"\u00AD", std::nullopt},
      {"www.eXample.cOm", "www.example.com"},
      {"B\u00FCcher.de", "xn--bcher-kva.de"},
      {"fa\u00DF.ExAmPlE", "xn--fa-hia.example"},
      {"www.foo\u3002bar.com", "www.foo.bar.com"},
      {"\uFF27\uFF4F.com", "go.com"},
      {"\u4F60\u597D\u4F60\u597D", "xn--6qqa088eba"},
      {"GOO\u200B\u2060\uFEFFgoo.com", "googoo.com"},
      {"\uFF05\uFF14\uFF11.com", std::nullopt},
      {"%ef%bc%85%ef%bc%94%ef%bc%91.com", std::nullopt},
      {"%zz%66%a.com", std::nullopt},
      {"\uFDD0zyx.com", std::nullopt},
      {"%ef%b7%90zyx.com", std::nullopt},
      {"a.b.c.xn--pokxncvks", std::nullopt},
      {"10.0.0.xn--pokxncvks", std::nullopt},
      {"a.b.c.XN--pokxncvks", std::nullopt},
      {"a\u200Cb", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse_url("https://" + std::string(c.host) + "/");
    // Both sides become optional strings, so a refusal where a host was expected fails just like a
    // wrong host does.
    EXPECT_EQ(url ? std::optional<std::string>(url->host) : std::nullopt,
              c.ascii ? std::optional<std::string>(*c.ascii) : std::nullopt)
        << c.host;
  }
}

TEST(FormEncoding, WritesWhatTheStandardsSerializerWrites) {
  EXPECT_EQ(form_encode({{"view", "AUTHOR"}, {"fields", "items(id,name,url)"}}),
            "view=AUTHOR&fields=items%28id%2Cname%2Curl%29");
  // A space becomes "+", so a real "+" has to be written as %2B. The tilde is escaped here, while
  // "*", "-", "." and "_" stay.
  EXPECT_EQ(form_encode({{"a b", "~ğ*-._/:=&+"}}), "a+b=%7E%C4%9F*-._%2F%3A%3D%26%2B");
  EXPECT_EQ(form_encode({{"redirect_uri", "http://127.0.0.1:4711/oauth/callback"}, {"empty", ""}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2Foauth%2Fcallback&empty=");
  EXPECT_EQ(form_encode({}), "");
}

TEST(PathSegment, EncodesEverythingThatWouldSplitOrChangeThePath) {
  EXPECT_EQ(encode_path_segment("Kitap"), "Kitap");
  // An unescaped slash would start a new segment. The backslash further down needs the same care,
  // because in http and https addresses the parser reads it as a slash.
  EXPECT_EQ(encode_path_segment("AC/DC"), "AC%2FDC");
  // The percent sign is escaped as well; otherwise text that happens to look like an escape would
  // be read as one.
  EXPECT_EQ(encode_path_segment("100%_a\\b"), "100%25_a%5Cb");
  EXPECT_EQ(encode_path_segment("a b?c#d\"e<f>g`h{i}j"), "a%20b%3Fc%23d%22e%3Cf%3Eg%60h%7Bi%7Dj");
  EXPECT_EQ(encode_path_segment("Ağaç_(bitki)"), "A%C4%9Fa%C3%A7_(bitki)");
  // Dots are left alone, and inside this longer segment they do not climb.
  EXPECT_EQ(encode_path_segment("..;=@:!$&'*+,^|~"), "..;=@:!$&'*+,^|~");
  // Unescaped, this text would climb out of "x" and end as /wiki/y. With its slashes escaped it
  // stays one segment, which the parser does not treat as a double dot.
  const std::optional<Url> url = parse_url("https://tr.wiktionary.org/wiki/" + encode_path_segment("x/../y"));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path, "/wiki/x%2F..%2Fy");
}

TEST(FormEncoding, ReadsPairsInOrder) {
  // Empty pieces between ampersands are skipped. A piece without "=" is a name with an empty
  // value, and a piece is split at its first "=", so "a=2=3" gives "2=3". The broken escape %zz
  // stays as text, while the byte FF, which is no UTF-8, becomes U+FFFD. The second "a" is kept as
  // a pair of its own.
  const FormPairs pairs = form_decode("a=1&&b=x+y%20z&c&=v&d=%zz%C4%9F%FF&a=2=3&");
  const FormPairs expected = {{"a", "1"}, {"b", "x y z"}, {"c", ""}, {"", "v"}, {"d", "%zzğ\uFFFD"}, {"a", "2=3"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(form_decode("").empty());
  EXPECT_EQ(form_decode(form_encode({{"k", "ğ + &=%"}})), (FormPairs{{"k", "ğ + &=%"}}));
}

TEST(Url, ResolvesAgainstABase) {
  const std::optional<Url> base = parse_url("https://api.example/v1/models?x#y");
  ASSERT_TRUE(base.has_value());
  const auto resolve = [&](std::string_view input) {
    const std::optional<Url> url = parse_url(input, *base);
    return url ? url->href() : "<failure>";
  };
  // The reference replaces what follows the last slash of the base path, here "models".
  EXPECT_EQ(resolve("catalog"), "https://api.example/v1/catalog");
  EXPECT_EQ(resolve("../x"), "https://api.example/x");
  EXPECT_EQ(resolve("//other/p"), "https://other/p");
  EXPECT_EQ(resolve("?q"), "https://api.example/v1/models?q");
  // An empty reference keeps the query of the base but drops its fragment.
  EXPECT_EQ(resolve(""), "https://api.example/v1/models?x");
  // With a scheme other than the base's, the base plays no part and "rel" becomes the host. With
  // the same scheme, as in the next line, the text after the colon is a relative path.
  EXPECT_EQ(resolve("http:rel"), "http://rel/");
  EXPECT_EQ(resolve("https:rel"), "https://api.example/v1/rel");
}

// ---- Differential test against Node.js ----

struct Sample {
  std::string input;
  // Set when the input is a reference to be resolved; without it the input is parsed on its own.
  std::optional<std::string> base;
};

// Besides both schemes in mixed case, the pool has missing and surplus slashes, backslashes in
// their place, other schemes, and no scheme at all.
const std::vector<std::string> schemes = {
    "http://", "https://", "HTTP://", "hTtPs://", "http:", "https:", "http:/", "http:\\\\",
    "http:/\\", "http:///", "ftp://", "ws://", "", "//", "http+x://", " http://", "\thttp://",
};
// The repeated empty entries are weights: three of the 17 draws leave the part out. The pools for
// ports, queries, fragments, prefixes and suffixes do the same.
const std::vector<std::string> userinfos = {
    "", "", "", "user@", "user:pass@", "@", ":@", "u:@", ":p@", "us er:pa ss@", "a@b@",
    "%40:%3A@", "\xC3\xBC:\xC3\xB6@", "a:b:c@", "[:]@", "user;x=y@", "a/b@",
};
// Some literals are split in two because a hex escape takes every hex digit that follows: without
// the break, the "b" after \x82 would become part of the escape. Among the numeric hosts,
// 4294967295 is the largest 32-bit address and 4294967296 the first one too large.
const std::vector<std::string> hosts = {
    "example.com", "EXAMPLE.com", "ex%41mple.com", "exa mple.com", "a..b", "example.com.", ".",
    "..", "127.0.0.1", "127.1", "0x7f.0.0.1", "0x7F.1", "017700000001", "2130706433",
    "4294967295", "4294967296", "1.2.3.4.", "1.2.3.4.5", "256.1.1.1", "1.256", "0x", "0x.0x.0",
    "08.1.1.1", "1.2.3.09", "foo.1", "foo.0x1", "1.foo", "%31%32%37.0.0.1", "0", "0.0.0.0",
    "00", "0x100000000", "1.0x1000000", "999999999999999999999", "1.2.3.4.5.", "0xffffffff",
    "[::1]", "[::]", "[0:0:0:0:0:0:0:1]", "[1:0:0:2:0:0:0:3]", "[1:2:3:4:5:6:7:8]",
    "[1:2:3:4:5:6:7:8:9]", "[::ffff:192.168.0.1]", "[::1.2.3]", "[1::2::3]",
    "[FEDC:BA98::3210]", "[0::0:0:1]", "[::ffff:0x1.1.1.1]", "[::1.2.3.04]", "[:1]", "[1:]",
    "[1::]", "[]", "[v1.x]", "[::1", "::1]", "[::1.2.3.4.5]", "[1:2:3:4:5:6:1.2.3.4]",
    "[1:2:3:4:5:6:7:1.2.3.4]", "[0000:0000::00001]", "[::127.0.0.1]", "[1:0::0:1]",
    "m\xC3\xBCller.de", "M\xC3\x9CLLER.DE", "stra\xC3\x9F" "e.de", "\xE6\x97\xA5\xE6\x9C\xAC.jp",
    "\xEF\xBD\x81\xEF\xBD\x82\xEF\xBD\x83.com", "a\xE3\x80\x82" "b", "xn--mnchen-3ya.de",
    "XN--MNCHEN-3YA.DE", "xn--abc.com", "xn--.com", "\xE2\x98\x83.com", "-\xC3\xBC.com",
    "\xC3\xBC.xn--ls8h", "a%00b", "a%2eb", "a%zzb", "a<b", "a^b", "a|b", "a%25b", "a b",
    "a*b", "a_b", "a$b", "a'b", "a\"b", "a{b}", "a`b", "", "%C3%BC.de", "%FF.de",
    "\xC2\xAD.de", "a.\xC2\xAD.b", "\xD9\xA1\xD9\xA2\xD9\xA3.eg", "\xEF\xBC\x90x7f.1",
    "%30x7f.1", "a%2Fb", "a\\b", "a#b", "a?b", "ex\xC3\xA4mple.ORG", "xn--ls8h",
    "\xF0\x9F\x92\xA9.la", "1.2.3.4%2e", "ABC.0X7F", "test.0", "0.test",
};
// The numbers stand on both sides of the 16-bit limit, 65535 and 65536, and include default ports,
// which href must leave out only for their own scheme.
const std::vector<std::string> ports = {
    "", "", "", ":", ":80", ":443", ":8080", ":0", ":00080", ":65535", ":65536",
    ":99999999999", ":8a", ":-1", ": 80", ":80:80",
};
// Dot segments appear plain, half escaped and fully escaped, in the middle of a path and at its
// end, where the resulting path still ends in a slash.
const std::vector<std::string> paths = {
    "", "/", "/a", "/a/b/c", "/a/./b", "/a/../b", "/a/b/..", "/a/b/../", "/../a", "/./",
    "/%2e/", "/%2E%2e/x", "/.%2E/x", "/a/%2e%2e", "/a b", "/a\tb", "/\xC3\xBC/\xC3\xB6",
    "/a\\b\\..\\c", "/{}`^|", "/<>\"'", "/a%20b", "/a%zz", "//", "///a", "/a/.../b",
    "/a/..%2f/b", "/%", "/\x01", "/\x7f", "/a;b=c", "/\xF0\x9F\x99\x82", "/a/..", "/.",
    "/a/.", "/a/%2E", "\\", "/~!$&()*+,-._", "/[]@:",
};
const std::vector<std::string> queries = {
    "", "", "?", "?a=b", "?a b", "?a'b\"<>", "?\xC3\xBC=\xC3\xB6", "?a?b", "?%zz", "?\x7f",
    "?`{}^|", "?\\", "?a=1&b=2", "?\x01",
};
const std::vector<std::string> fragments = {
    "", "", "#", "#a", "#a b", "#`<>\"", "#\xC3\xBC", "##", "#a#b", "#\x7f", "#%", "#{}^|'",
    "#\x01",
};
// The parser strips control characters and spaces from both ends, whereas tabs and line breaks go
// wherever they stand.
const std::vector<std::string> prefixes = {"", "", "", " ", "\t", "\x01", "\n "};
const std::vector<std::string> suffixes = {"", "", "", " ", "\n", "\x1f", "\t\r"};

// Between them the bases have a query and fragment, credentials with a port, a root path that ".."
// cannot climb above, and an IPv6 host.
const std::vector<std::string> bases = {
    "http://example.com/a/b/c?q#f", "https://user:pw@h.example:8443/dir/file",
    "http://h/", "http://[::1]/x/y/",
};
// A scheme must begin with a letter, so "1:x" is a relative path while "a:b" is an address of
// another scheme. "http:g" and "https:g" are relative only to a base of the same scheme.
const std::vector<std::string> references = {
    "", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", ";x", ".", "./", "..", "../",
    "../g", "../..", "../../../g", "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g",
    "g/./h", "g/../h", "http:g", "https:g", "HTTP:g", "\\g", "\\\\g\\h", "/\\g", "//g:81/x",
    "//@g", "//u@g/", "?", "#", "ftp:x", "mailto:x", " g ", "g\th", "%2e%2e/g",
    "\xC3\xBC", "//\xC3\xBC.de/x", "//[::1]:80", "..\\g", "//g:443", "http:", "https:",
    "http:/g", "https://", "a:b", "1:x", "g:h", "//g/%2e%2e/x", "http://x/../../y",
};

// Draws each entry with equal chance. The pool must not be empty, because size() - 1 would wrap
// around; the reference returned points into the pool.
template <class T>
const T& pick(std::mt19937& random, const std::vector<T>& pool) {
  return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
}

// Starts with the fixed part, in which each host, each path and each pair of base and reference
// occurs once whatever the random draws bring. The random part then mixes the pools: 6000 whole
// addresses and 1500 references.
std::vector<Sample> build_corpus() {
  std::vector<Sample> corpus;
  for (const std::string& host : hosts) corpus.push_back({"http://" + host + "/", std::nullopt});
  for (const std::string& path : paths) corpus.push_back({"https://h" + path, std::nullopt});
  for (const std::string& base : bases) {
    for (const std::string& reference : references) corpus.push_back({reference, base});
  }
  // The fixed seed makes a failure repeatable with the same build. Another standard library may
  // draw different entries from it, which does no harm, as Node answers for the corpus at hand.
  std::mt19937 random(20240611);
  for (int i = 0; i < 6000; ++i) {
    std::string input = pick(random, prefixes) + pick(random, schemes) + pick(random, userinfos) +
                        pick(random, hosts) + pick(random, ports) + pick(random, paths) +
                        pick(random, queries) + pick(random, fragments) + pick(random, suffixes);
    // About one address in eight gets the extra character. The test for an empty input comes
    // before the remainder below, which would otherwise divide by zero.
    if (random() % 8 == 0 && !input.empty()) {
      // A tab or line break anywhere between characters, never inside one.
      std::size_t at = random() % input.size();
      while (at > 0 && (static_cast<unsigned char>(input[at]) & 0xC0) == 0x80) --at;
      // By now the position is at the first byte of a character, because the loop steps back over
      // continuation bytes, those of the form 10xxxxxx.
      input.insert(at, random() % 2 ? "\t" : "\n");
    }
    corpus.push_back({std::move(input), std::nullopt});
  }
  for (int i = 0; i < 1500; ++i) {
    std::string reference = pick(random, references);
    // An appended path may follow a reference that already has a query or fragment and then
    // becomes part of it.
    if (random() % 2) reference += pick(random, paths);
    if (random() % 3 == 0) reference += pick(random, queries) + pick(random, fragments);
    corpus.push_back({std::move(reference), pick(random, bases)});
  }
  return corpus;
}

// The answers of Node.js for the whole corpus: an href, "other" for another scheme, or nothing.
std::vector<std::optional<std::string>> ask_node(const std::vector<Sample>& corpus) {
  // The process id keeps two runs at the same time from overwriting each other's files.
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("penwise-url-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  const std::filesystem::path questions = directory / "questions.jsonl";
  const std::filesystem::path answers = directory / "answers.jsonl";
  {
    // The inner block closes the stream, so the questions are completely on disk before Node reads
    // them.
    std::ofstream out(questions, std::ios::binary);
    for (const Sample& sample : corpus) {
      // Each question is one line with a JSON array of the input and its base or null. JSON
      // escapes the line breaks inside an input, so one line stays one sample.
      std::string line = "[";
      json::append_string(line, sample.input);
      line += ',';
      if (sample.base) {
        json::append_string(line, *sample.base);
      } else {
        line += "null";
      }
      line += "]\n";
      out << line;
    }
  }
  const std::string command = std::string("'") + PENWISE_NODE + "' '" + PENWISE_URL_ORACLE +
                              "' '" + questions.string() + "' > '" + answers.string() + "'";
  // The call waits for the shell to finish. After any other status than zero the result stays
  // empty, and the caller's size check reports it.
  const int status = std::system(command.c_str());
  std::vector<std::optional<std::string>> result;
  if (status == 0) {
    std::ifstream in(answers, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const boost::json::value answer = boost::json::parse(line);
      // Any answer that is not a string counts as a refusal, and it still takes its place in the
      // list so that later answers keep their index.
      if (answer.is_string()) {
        result.emplace_back(std::string(answer.get_string()));
      } else {
        result.emplace_back();
      }
    }
  }
  std::filesystem::remove_all(directory);
  return result;
}

// Hebrew, Arabic, Syriac, Thaana and NKo: U+0590 to U+07FF, lead bytes 0xD6 to 0xDF in UTF-8.
bool has_right_to_left_text(std::string_view text) {
  // Looking for lead bytes is enough: continuation bytes run from 0x80 to 0xBF, so none can be
  // mistaken for one. U+0661, for example, is D9 A1.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xD6 && byte <= 0xDF;
  });
}

TEST(Url, AgreesWithNodeOnAGeneratedCorpus) {
  const std::vector<Sample> corpus = build_corpus();
  const std::vector<std::optional<std::string>> expected = ask_node(corpus);
  // The loop reads both lists with one index, so the test must stop here if their lengths differ.
  ASSERT_EQ(expected.size(), corpus.size()) << "node did not answer for every address";

  std::size_t compared = 0, accepted = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const Sample& sample = corpus[i];
    std::optional<Url> ours;
    if (sample.base) {
      const std::optional<Url> base = parse_url(*sample.base);
      ASSERT_TRUE(base.has_value()) << *sample.base;
      ours = parse_url(sample.input, *base);
    } else {
      ours = parse_url(sample.input);
    }
    const std::string where = testing::PrintToString(sample.input) +
                              (sample.base ? " against " + *sample.base : std::string());
    ++compared;
    // A refusal by Node and an address of another scheme ask the same of our parser: no value.
    if (!expected[i] || *expected[i] == "other") {
      // The text after the check is built only when the check fails, that is when there is a value
      // to call href on.
      EXPECT_FALSE(ours.has_value()) << where << " gave " << ours->href();
      continue;
    }
    if (!ours) {
      // Node carries ICU 78, the system (and so the web view) ICU 72, whose UTS #46 bidi check
      // still refuses a right-to-left label that begins with Arabic-Indic digits.
      if (!has_right_to_left_text(sample.input)) ADD_FAILURE() << where << " refused; node gives " << *expected[i];
      continue;
    }
    ++accepted;
    EXPECT_EQ(ours->href(), *expected[i]) << where;
  }
  // Agreement would mean little if nearly all addresses were refused, so more than a quarter must
  // be accepted by both sides.
  EXPECT_GT(accepted, compared / 4);
  std::cout << compared << " addresses compared, " << accepted << " accepted by both\n";
}

}  // namespace
}  // namespace penwise::platform
