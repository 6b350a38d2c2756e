/*
 * Posts a form in the background and reports the outcome on the main loop, which must be running
 * for the callback to come.
 */
#include "tessaro/platform/http/http.h"

#include "tessaro/platform/device/console.h"
#include "tessaro/platform/http/url.h"

using namespace tessaro;

platform::HttpTask postOrder(const std::string& url, const std::string& key) {
  platform::HttpRequest request{.method = platform::HttpMethod::post, .url = url, .timeout = 30s};
  request.headers.add("X-Api-Key", key);
  // The encoding escapes the & in the note, which would otherwise start a new field.
  request.body = toBytes(platform::encodeForm({{"amount", "12.34"}, {"note", "tea & cake"}}));

  return platform::http::sendAsync(request, platform::RunLoop::main(), [](Result<platform::HttpResponse> response) {
    if (!response) {
      platform::console::write(response.error().description);
    } else if (response->isSuccess()) {
      platform::console::write("accepted");
    }
  });
}
