/*
 * Checks how URLs, form bodies and suggested file names are taken apart and put together. The URL
 * cases run through both parse() and text(), so for them the two must undo one another.
 */
#include "tessaro/platform/http/url.h"

#include "sim/kit/fixture.h"
#include "tessaro/platform/http/http.h"

namespace tessaro::platform {
namespace {

TEST(Url, SplitsIntoComponentsAndJoinsAgain) {
  // A bare question mark survives the round trip as an empty query, distinct from one left unset.
  // After it, @ and / are plain query text.
  const std::pair<std::string, Url> cases[] = {
      {"https://u:p@host.example:8443/a/b%20c?x=1/2#top",
       {"https", "u:p", "host.example", 8443, "/a/b%20c", "x=1/2", "top"}},
      {"https://host", {.scheme = "https", .host = "host"}},
      {"http://[::1]:80/?", {.scheme = "http", .host = "[::1]", .port = 80, .path = "/", .query = ""}},
      {"https://host?to=a@b/c", {.scheme = "https", .host = "host", .query = "to=a@b/c"}},
  };
  for (const auto& [text, url] : cases) {
    EXPECT_EQ(Url::parse(text), url) << text;
    EXPECT_EQ(url.text(), text);
  }
  EXPECT_EQ((Url{.scheme = "https", .host = "host", .path = "page"}.text()), "https://host/page");
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* text :
       {"", "/v2/gateways", "host/path", "://host", "https://", "https://:1", "https://h:65536", "https://h:8o",
        "https://h/a b", "https://h/\r\n", "https://h\\@i", "https://[::1", "https://h/é"}) {
    EXPECT_EQ(Url::parse(text), std::nullopt) << text;
  }
}

TEST(Url, OutsideTextStaysOnePathSegment) {
  EXPECT_EQ(encodePathSegment("7/void?#"), "7%2Fvoid%3F%23");
  EXPECT_EQ(encodePathSegment("a-1._~"), "a-1._~");
  // A dot segment would pass unescaped and then be resolved away as a folder step, so it is
  // refused like the empty text.
  for (const char* text : {"", ".", ".."}) EXPECT_EQ(encodePathSegment(text), std::nullopt);
}

TEST(Form, EncodesAndDecodes) {
  EXPECT_EQ(encodeForm({{"a b", "1+1=2&"}, {"e", ""}}), "a%20b=1%2B1%3D2%26&e=");
  const FormFields fields = decodeForm("a=x+y%2B&&flag&a=2&sum=1=1&rate=5%");
  // The empty pair between the two ampersands vanishes, the first equals sign alone splits name
  // from value, and a percent sign without two hex digits stays.
  EXPECT_EQ(fields, (FormFields{{"a", "x y+"}, {"flag", ""}, {"a", "2"}, {"sum", "1=1"}, {"rate", "5%"}}));
  EXPECT_EQ(formValue(fields, "a"), "x y+");
  EXPECT_EQ(formValue(fields, "b"), std::nullopt);
}

TEST(SuggestedFileName, NeverNamesAFolder) {
  // A header that names a parent folder gives way to the URL's last segment, decoded and without
  // its query. In the fifth case that segment decodes to a/.., which again ends in a parent
  // folder, so the fixed name is left.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"attachment; filename=\"M000-OS;1.tar.gz\"", "https://h/x", "M000-OS;1.tar.gz"},
      {"attachment; FileName=plain.cfg; size=3", "https://h/x", "plain.cfg"},
      {"attachment; filename=\"../../etc/passwd\"", "https://h/x", "passwd"},
      {"attachment; filename=..", "https://h/files/a%20b.cfg?key=1", "a b.cfg"},
      {"", "https://h/a%2F..", "Unknown"},
      {"", "https://h", "Unknown"},
  };
  for (const auto& [disposition, url, name] : cases) {
    EXPECT_EQ((HttpResponse{.headers = {{"content-disposition", disposition}}, .url = url}.suggestedFileName()), name);
  }
}

}  // namespace
}  // namespace tessaro::platform
