// What a server can put into a redirect, a form or a file name.
#include "tessaro/platform/http/url.h"

#include <cstdlib>

#include "tessaro/platform/device/files.h"
#include "tessaro/platform/http/http.h"

using namespace tessaro::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = tessaro::toText({data, size});
  if (const auto url = Url::parse(text); url && Url::parse(url->text()) != url) std::abort();

  const FormFields fields = decodeForm(text);
  if (decodeForm(encodeForm(fields)) != fields) std::abort();

  const HttpResponse response{.headers = {{"Content-Disposition", text}}, .url = text};
  if (!isPlainFileName(response.suggestedFileName())) std::abort();
  return 0;
}
