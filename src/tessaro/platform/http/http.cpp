/*
 * Runs each HTTP exchange on a detached thread and lets another thread wait for it until a
 * deadline. The two share a State: the transferring thread stores the outcome and then signals,
 * while the waiter takes the outcome or, finding none, interrupts the transfer. A blocking send
 * waits on the caller's thread; an asynchronous one waits on a background thread and posts the
 * completion to the caller's loop. Redirects are followed one transfer at a time, and credentials
 * are dropped when the origin changes.
 */
#include "tessaro/platform/http/http.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <thread>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/http/transfer.h"
#include "tessaro/platform/http/url.h"
#include "tessaro/platform/threads/queues.h"
#include "tessaro/platform/time/event.h"

namespace tessaro::platform {

/// Shared by the thread that transfers, which the clock does not count, and the one that waits for it.
struct HttpTask::State {
  Instant deadline;
  http::Interruption interruption;
  Guarded<std::optional<Result<HttpResponse>>> outcome;
  Event ended;
  // Tells a cancelled exchange from one that timed out, since both leave the waiter without an
  // outcome.
  std::atomic<bool> cancelled{false};
};

namespace {

constexpr int kMostRedirects = 10;
constexpr std::array kRedirectStatuses{301, 302, 303, 307, 308};
/// The only headers that go on to another origin. Any other could be a credential.
constexpr std::array<std::string_view, 3> kHarmlessHeaders{"Accept", "Accept-Language", "User-Agent"};

std::string_view describe(HttpError code) {
  switch (code) {
    case HttpError::badUrl:
      return "The URL or a header of the request is not valid.";
    case HttpError::timedOut:
      return "The request timed out.";
    case HttpError::unsupportedUrl:
      return "The URL is neither HTTP nor HTTPS.";
    case HttpError::hostNotFound:
      return "The server's name could not be resolved.";
    case HttpError::cannotConnect:
      return "Could not connect to the server.";
    case HttpError::connectionLost:
      return "The connection was lost.";
    case HttpError::tooManyRedirects:
      return "There were too many redirects.";
    case HttpError::noNetwork:
      return "There is no network connection.";
    case HttpError::badResponse:
      return "The server's answer could not be read.";
    case HttpError::tlsFailure:
      return "A secure connection could not be made.";
    case HttpError::untrustedCertificate:
      return "The server's certificate is not trusted.";
    case HttpError::unknown:
      break;
  }
  return "The request failed.";
}

bool isSendable(const HttpHeaders::Field& field) {
  // Bytes above ASCII are refused whether char is signed or not: they compare as negative or as
  // greater than '~'.
  const auto fitsName = [](char c) { return c > ' ' && c <= '~' && c != ':' && c != ';'; };
  const auto breaksValue = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !field.first.empty() && std::ranges::all_of(field.first, fitsName) &&
         std::ranges::none_of(field.second, breaksValue);
}

bool isSecure(const Url& url) { return equalsIgnoringCase(url.scheme, "https"); }
bool isHttp(const Url& url) { return isSecure(url) || equalsIgnoringCase(url.scheme, "http"); }
int portOf(const Url& url) { return url.port.value_or(isSecure(url) ? 443 : 80); }

// Ports are compared after defaults are filled in, so an HTTPS host without a port matches the
// same host with port 443.
bool haveSameOrigin(const Url& a, const Url& b) {
  return isSecure(a) == isSecure(b) && equalsIgnoringCase(a.host, b.host) && portOf(a) == portOf(b);
}

void removeCredentials(HttpRequest& request) {
  HttpHeaders harmless;
  for (const std::string_view name : kHarmlessHeaders) {
    if (const auto value = request.headers.find(name)) harmless.add(name, *value);
  }
  request.headers = std::move(harmless);
  request.clientIdentity.reset();
}

/// The request that follows from an answer, or nothing if the answer is final.
std::optional<HttpRequest> redirected(const HttpRequest& request, const http::Answer& answer) {
  const int status = answer.response.status;
  if (!request.followsRedirects || std::ranges::count(kRedirectStatuses, status) == 0) return std::nullopt;
  // Parsing cannot fail here: start has checked the first URL, and each later one is the text of a
  // parsed URL.
  const Url from = *Url::parse(request.url);
  const auto to = Url::parse(answer.location.value_or(""));
  // A change from HTTP to HTTPS may go on, but not the reverse.
  if (!to || !isHttp(*to) || (isSecure(from) && !isSecure(*to))) return std::nullopt;

  HttpRequest next = request;
  next.url = to->text();
  // A 303 turns all but HEAD into GET, while 301 and 302 do so only for POST. Thus a PUT answered
  // with 302 stays a PUT, and 307 and 308 keep method and body.
  const bool becomesGet =
      status == 303 ? request.method != HttpMethod::head : status < 303 && request.method == HttpMethod::post;
  if (becomesGet) {
    next.method = HttpMethod::get;
    next.body.reset();
    next.headers.remove("Content-Type");
    next.headers.remove("Content-Length");
  }
  // Comes after the change to GET, so a POST answered with 303 has lost its body and may go to
  // another origin, while one answered with 307 may not.
  if (!haveSameOrigin(from, *to)) {
    if (next.body) return std::nullopt;
    removeCredentials(next);
  }
  return next;
}

Result<HttpResponse> fetch(HttpRequest request, SocketExchange& exchange, http::Interruption& interruption) {
  // Allows eleven transfers, the first and ten redirects. If the eleventh answer redirects as
  // well, the loop ends in the error below.
  for (int redirects = 0; redirects <= kMostRedirects; ++redirects) {
    auto answer = http::transfer(request, exchange, interruption);
    if (!answer) return fail(answer.error());
    auto next = redirected(request, *answer);
    if (!next) return std::move(answer->response);
    request = std::move(*next);
  }
  return fail(makeError(HttpError::tooManyRedirects));
}

/// OpenSSL writes to its socket in a way that raises SIGPIPE once the peer has gone.
void blockBrokenPipeSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

std::shared_ptr<HttpTask::State> start(HttpRequest request) {
  auto state = std::make_shared<HttpTask::State>();
  state->deadline = deadlineAfter(request.timeout);
  if (const auto checked = http::check(request); !checked) {
    // Stored before the signal, as in the thread below, so that a woken waiter finds it. A refused
    // request thus reaches the caller by the usual way.
    state->outcome.set(fail(checked.error()));
    state->ended.signal();
    return state;
  }

  // The exchange is made here, so that the clock stands still before the caller begins to wait.
  std::thread([state, request = std::move(request), exchange = std::make_unique<SocketExchange>()]() mutable {
    blockBrokenPipeSignal();
    auto outcome = fetch(std::move(request), *exchange, state->interruption);
    // The waiter has given up or the task was cancelled, so nobody needs the outcome. The thread's
    // share of the state keeps it alive until here.
    if (state->interruption.raised) return;
    state->outcome.set(std::move(outcome));
    state->ended.signal();
  }).detach();
  return state;
}

Result<HttpResponse> await(HttpTask::State& state) {
  state.ended.waitUntil(state.deadline);
  // The outcome alone decides, not how the wait ended, so an answer that arrives right at the
  // deadline still counts. After a cancellation this reports a time-out, which sendAsync discards.
  if (auto outcome = state.outcome.exchange(std::nullopt)) return std::move(*outcome);
  state.interruption.raise();
  return fail(makeError(HttpError::timedOut));
}

/// The "filename" parameter of a "Content-Disposition" header.
std::string dispositionFileName(std::string_view disposition) {
  constexpr std::string_view kParameter = "filename=";
  const auto at = toLower(disposition).find(kParameter);
  if (at == std::string::npos) return {};
  std::string_view value = trimmed(disposition.substr(at + kParameter.size()));
  if (!value.starts_with('"')) return std::string(trimmed(value.substr(0, value.find(';'))));
  value.remove_prefix(1);
  return std::string(value.substr(0, value.find('"')));
}

}  // namespace

std::string HttpResponse::suggestedFileName() const {
  const std::string path = Url::parse(url).value_or(Url{}).path;
  // The path is decoded before it is cut at its last separator, so "a%2Fb.txt" gives "b.txt". A
  // name that isPlainFileName refuses passes the turn to the next candidate.
  for (const std::string& candidate :
       {dispositionFileName(headers.find("Content-Disposition").value_or("")), percentDecode(path).value_or(path)}) {
    const auto lastSeparator = candidate.find_last_of("/\\");
    std::string name = lastSeparator == std::string::npos ? candidate : candidate.substr(lastSeparator + 1);
    if (isPlainFileName(name)) return name;
  }
  return "Unknown";
}

Error makeError(HttpError code) {
  return {std::string(kHttpErrorDomain), static_cast<int>(code), std::string(describe(code))};
}

std::optional<HttpError> httpErrorOf(const Error& error) {
  if (error.domain != kHttpErrorDomain) return std::nullopt;
  return static_cast<HttpError>(error.code);
}

void HttpTask::cancel() const {
  const auto state = state_.lock();
  // Once nothing holds the state any more, the exchange is over and there is nothing to cancel.
  if (!state) return;
  // Set before the waiter is woken, so that the task it posts sees it.
  state->cancelled = true;
  state->interruption.raise();
  state->ended.signal();
}

namespace http {

Result<> check(const HttpRequest& request) {
  const auto url = Url::parse(request.url);
  if (!url || !std::ranges::all_of(request.headers, isSendable)) return fail(makeError(HttpError::badUrl));
  if (!isHttp(*url)) return fail(makeError(HttpError::unsupportedUrl));
  return {};
}

Result<HttpResponse> send(HttpRequest request) { return await(*start(std::move(request))); }

HttpTask sendAsync(HttpRequest request, RunLoop loop, HttpCompletion completion) {
  const auto state = start(std::move(request));
  // The wait has a thread of its own, so that the time-out holds even while `loop` is busy.
  runInBackground([state, loop = std::move(loop), completion = std::move(completion)]() mutable {
    // Exchanging with nullptr leaves the background closure empty for certain, so what the
    // completion captured is not destroyed on the background thread after the post.
    loop.post([state, outcome = await(*state), completion = std::exchange(completion, nullptr)]() mutable {
      // Checked on the loop just before the call, so a cancellation still counts while the task is
      // queued.
      if (!state->cancelled) completion(std::move(outcome));
    });
  });
  return HttpTask(state);
}

}  // namespace http
}  // namespace tessaro::platform
