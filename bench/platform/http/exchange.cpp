// What the HTTP layer adds to an exchange, against libcurl used directly with a connection for each request.
#include <curl/curl.h>

#include <stdexcept>

#include "bench/kit/figures.h"
#include "sim/kit/https_server.h"
#include "sim/kit/keys.h"
#include "tessaro/platform/http/http.h"

namespace tessaro {
namespace {

constexpr int kExchanges = 100;

// libcurl passes 1 as the second argument, so the third is the number of bytes. Returning any
// other number would make it abort the transfer.
std::size_t collect(const char* data, std::size_t, std::size_t size, std::string* answer) {
  answer->append(data, size);
  return size;
}

/// It trusts only the one authority, so that it does not pay for parsing the system's bundle.
void postWithBareCurl(const std::string& url, const std::string& body, std::string authority) {
  // CURL_BLOB_NOCOPY leaves the certificate in the caller's memory. The by-value parameter
  // provides a writable pointer and lives until the handle has been cleaned up.
  curl_blob anchor{authority.data(), authority.size(), CURL_BLOB_NOCOPY};
  std::string answer;
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // An empty string turns proxies off, even one named in the environment.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &anchor);
  // libcurl does not copy this body, and with no size set it measures the text up to the first
  // zero byte. The body of 1,000 letters meets both conditions.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  const CURLcode code = curl_easy_perform(handle);
  // The handle is released before the result is examined, so a throw does not leak it. Cleaning up
  // also closes the connection, so the next call has to make a new one.
  curl_easy_cleanup(handle);
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
}

void exchange(benchmark::State& state) {
  // The server echoes the body, so data of the same size travels both ways.
  const sim::HttpsServer server([](const sim::HttpsRequest& request) { return sim::HttpsReply{.body = request.body}; });
  const std::string body(1000, 'x');
  const std::string authority = sim::authorityPem();
  const platform::HttpRequest request{.method = platform::HttpMethod::post, .url = server.url(), .body = toBytes(body)};

  const auto throughLayer = [&] {
    for (int i = 0; i < kExchanges; ++i) platform::http::send(request).value();
  };
  const auto bare = [&] {
    for (int i = 0; i < kExchanges; ++i) postWithBareCurl(request.url, body, authority);
  };
  for (auto _ : state) bench::atMost(state, "HTTPS exchange / bare libcurl", bench::cpuRatio(throughLayer, bare), 1.2);
}
BENCHMARK(exchange)->Iterations(1);

}  // namespace
}  // namespace tessaro
