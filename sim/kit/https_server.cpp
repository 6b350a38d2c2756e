/*
 * Serves HTTPS on a local port, with a listener thread and one thread for each connection, which
 * carries a single request. A session shakes hands, reads the request, records it and takes the
 * first matching step of the script. That step may cut, hold, delay or replace the reply that the
 * handler would give. While a session works it holds the simulated clock, and while it is paused
 * or silent it lets go, so that simulated time can pass for the client. Script, handler and
 * settings can be changed from other threads while it runs.
 */
#include "sim/kit/https_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <list>
#include <mutex>
#include <thread>

#include "sim/kit/https_wire.h"
#include "sim/kit/keys.h"
#include "tessaro/core/guarded.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/http/http.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/platform/time/simulated_clock.h"

namespace tessaro::sim {
namespace {

// With its defaults a step changes nothing: the handler answers at once.
struct Step {
  RequestFilter filter;
  bool repeats = false;
  HttpsFault fault = HttpsFault::none;
  std::optional<HttpsReply> reply;
  platform::Duration delay{};
};

// `release` ends the first kind of waiting and a timer the second; destroying the server ends
// both.
enum class Pause { none, untilRelease, untilTime };

/// One connection and its thread, which the simulated clock does not count.
struct Session {
  explicit Session(int socket) : connection(socket) {}

  TlsConnection connection;
  std::thread thread;
  std::atomic<bool> finished{false};

  // Under the server's lock.
  Pause pause = Pause::none;
  /// Holds the clock while the server works, even for a client that has given up.
  std::optional<platform::SocketExchange> work;
};

// An empty filter chooses every request.
bool chooses(const RequestFilter& filter, const HttpsRequest& request) { return !filter || filter(request); }

}  // namespace

class HttpsServer::Implementation {
 public:
  ~Implementation() {
    // The listener ends first, so no session is added any more and the list can be walked below
    // without the lock. The timers stop next, as they refer to sessions.
    setRefusing(true);
    timers_.stop();
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      // Cutting frees the threads that are blocked on their connection, and `stopping_` those that
      // are paused.
      for (Session& session : sessions_) session.connection.cut();
    }
    resumed_.notify_all();
    // Joined without the lock, because each thread needs it once more in `finish`.
    for (Session& session : sessions_) session.thread.join();
  }

  void setRefusing(bool refusing) {
    const std::lock_guard lock(listenerMutex_);
    // A joinable listener means that the port is open, so asking for the present state does
    // nothing.
    if (refusing != listener_.joinable()) return;
    if (refusing) {
      // Closed before the join, since the listener leaves its loop only when `accept` yields no
      // socket. Sessions already running go on.
      port.close();
      listener_.join();
    } else {
      port.open();
      listener_ = std::thread([this] { acceptClients(); });
    }
  }

  void add(Step step) {
    script.with([&](auto& steps) { steps.push_back(std::move(step)); });
  }

  std::size_t heldCount() {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(sessions_, Pause::untilRelease, &Session::pause));
  }

  void release() {
    const std::lock_guard lock(mutex_);
    for (Session& session : sessions_) {
      if (session.pause == Pause::untilRelease) resume(session);
    }
  }

  ListeningPort port;
  Guarded<Handler> handler;
  Guarded<std::vector<HttpsRequest>> requests;
  Guarded<std::vector<Step>> script;
  std::atomic<ServerCertificate> certificate{ServerCertificate::trusted};
  std::atomic<bool> requiresClientCertificate{false};

 private:
  void acceptClients() {
    // The sessions' threads inherit this.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    // Writing to a connection that the client has closed raises SIGPIPE, which by default ends the
    // process. When it is blocked, the write just fails.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    while (const auto socket = port.accept()) {
      const std::lock_guard lock(mutex_);
      sessions_.remove_if([](Session& old) {
        // Finished sessions are cleared away when the next client arrives. Joining makes the
        // thread unjoinable, which is what marks the session for removal.
        if (old.finished) old.thread.join();
        return !old.thread.joinable();
      });
      // A list keeps its elements in place, as the thread and the timers hold references to this
      // one.
      Session& session = sessions_.emplace_back(*socket);
      session.thread = std::thread([this, &session] {
        serve(session);
        finish(session);
      });
    }
  }

  void serve(Session& session) {
    if (!session.connection.shakeHands(certificate, requiresClientCertificate)) return;
    const auto request = session.connection.readRequest();
    if (!request) return;

    const Step step = admit(session, *request);
    // The request has been recorded and its step used up, but the handler never sees it.
    if (step.fault == HttpsFault::cutRequest) return;
    if (step.fault == HttpsFault::ignoreRequest) return staySilent(session);
    if (step.fault == HttpsFault::holdRequest && !pause(session, Pause::untilRelease)) return;

    // A scripted reply stands in for the handler, which is then not called. Otherwise the handler
    // runs before any delay, so its effects show before the client has its answer.
    HttpsReply reply = step.reply ? *step.reply : handle(*request);
    if (step.fault != HttpsFault::none) reply.fault = step.fault;
    // The delays add up: 2 s in the reply and 3 s in the step pause for 5 s. A fault in the reply
    // takes effect after that.
    const platform::Duration delay = reply.delay + step.delay;
    if (delay > 0s && !pause(session, Pause::untilTime, delay)) return;
    if (reply.fault == HttpsFault::cutReply) return;
    if (reply.fault == HttpsFault::silent) return staySilent(session);
    if (reply.fault == HttpsFault::holdReply && !pause(session, Pause::untilRelease)) return;
    session.connection.writeReply(reply, request->method == "HEAD");
  }

  /// Records the request and takes its step from the script.
  Step admit(Session& session, const HttpsRequest& request) {
    const std::lock_guard lock(mutex_);
    // From here the clock stands still until the session pauses, falls silent or finishes.
    session.work.emplace();
    requests.with([&](auto& recorded) { recorded.push_back(request); });
    return script.with([&](std::vector<Step>& steps) {
      // Steps are tried in the order they were added. A repeating step therefore hides later ones
      // for the same requests, while two one-time faults hit two requests and leave the third to
      // the handler.
      const auto found = std::ranges::find_if(steps, [&](const Step& step) { return chooses(step.filter, request); });
      if (found == steps.end()) return Step{};
      Step step = *found;
      if (!step.repeats) steps.erase(found);
      return step;
    });
  }

  HttpsReply handle(const HttpsRequest& request) {
    // Handlers run one at a time, though requests arrive on many threads. Calling a copy lets the
    // handler be replaced in the meantime.
    const std::lock_guard lock(handlerMutex_);
    const Handler current = handler.get();
    return current ? current(request) : errorPage(404);
  }

  void staySilent(Session& session) {
    {
      const std::lock_guard lock(mutex_);
      letClockGo(session);
    }
    // Waits without the lock, or every other session would be stuck until this client gave up.
    session.connection.awaitClose();
  }

  /// False if the server is being destroyed.
  bool pause(Session& session, Pause kind, platform::Duration delay = {}) {
    std::unique_lock lock(mutex_);
    session.pause = kind;
    if (kind == Pause::untilTime) {
      // Posted before the clock is let go, so that simulated time cannot pass the moment before
      // the timer exists. The timer itself waits for the lock, which is free only once this thread
      // is waiting.
      timers_.loop().postAfter(delay, [this, &session] {
        const std::lock_guard timerLock(mutex_);
        resume(session);
      });
    }
    letClockGo(session);
    // All sessions share this condition, so each checks whether it was the one resumed.
    resumed_.wait(lock, [&] { return stopping_ || session.pause == Pause::none; });
    return !stopping_;
  }

  // Call with `mutex_` held. The clock is claimed again before the pause ends, so no simulated
  // time slips by until the session's thread is running.
  void resume(Session& session) {
    session.work.emplace();
    setSilent(session, false);
    session.pause = Pause::none;
    resumed_.notify_all();
  }

  static void letClockGo(Session& session) {
    setSilent(session, true);
    session.work.reset();
  }

  /// The port of a client that has gone may already be another's.
  static void setSilent(const Session& session, bool silent) {
    if (!session.connection.isClientThere()) return;
    platform::SimulatedClock::setSilent(session.connection.clientPort(), silent);
  }

  void finish(Session& session) {
    session.connection.cut();
    {
      const std::lock_guard lock(mutex_);
      session.work.reset();
    }
    // Comes last, when no lock is left to take. `acceptClients` joins finished sessions while
    // holding `mutex_`, and a thread that still needed it would never end.
    session.finished = true;
  }

  // Separate from `mutex_` because `setRefusing` holds it while joining the listener, which may
  // need `mutex_` to finish adding a session.
  std::mutex listenerMutex_;
  std::thread listener_;
  std::mutex handlerMutex_;
  platform::LoopThread timers_{"simulated server's timers"};

  std::mutex mutex_;
  std::condition_variable resumed_;
  std::list<Session> sessions_;
  bool stopping_ = false;
};

std::optional<std::string> HttpsRequest::formValue(std::string_view name) const {
  return platform::formValue(platform::decodeForm(body), name);
}

std::optional<std::string> HttpsRequest::queryValue(std::string_view name) const {
  return platform::formValue(platform::decodeForm(query), name);
}

HttpsReply errorPage(int status) {
  return {.status = status,
          .body = fmt::format("<html><body><h1>Error {}</h1><hr>Something went wrong.</body></html>", status),
          .headers = {{"Content-Type", "text/html"}}};
}

RequestFilter pathIs(std::string path) {
  return [path = std::move(path)](const HttpsRequest& request) { return request.path == path; };
}

RequestFilter methodIs(std::string method) {
  return [method = std::move(method)](const HttpsRequest& request) { return request.method == method; };
}

RequestFilter bodyContains(std::string text) {
  return [text = std::move(text)](const HttpsRequest& request) { return contains(request.body, text); };
}

HttpsServer::HttpsServer(Handler handler) : implementation_(std::make_unique<Implementation>()) {
  // Lets the platform's HTTP client accept the certificates of the simulated authority. This and
  // the handler come before the port opens, so the first client finds both in place.
  platform::http::addTrustAnchor(authorityCertificate());
  setHandler(std::move(handler));
  setRefusing(false);
}

HttpsServer::~HttpsServer() = default;

void HttpsServer::setHandler(Handler handler) { implementation_->handler.set(std::move(handler)); }

std::uint16_t HttpsServer::port() const { return implementation_->port.number(); }
std::string HttpsServer::hostAndPort() const { return fmt::format("127.0.0.1:{}", port()); }
std::string HttpsServer::url(std::string_view path) const { return fmt::format("https://{}{}", hostAndPort(), path); }

std::vector<HttpsRequest> HttpsServer::requests(const RequestFilter& filter) const {
  auto chosen = implementation_->requests.get();
  // Filters a copy, so the record is not tied up while the filter runs.
  std::erase_if(chosen, [&](const HttpsRequest& request) { return !chooses(filter, request); });
  return chosen;
}

std::size_t HttpsServer::requestCount(const RequestFilter& filter) const {
  return static_cast<std::size_t>(implementation_->requests.with([&](const auto& recorded) {
    return std::ranges::count_if(recorded, [&](const HttpsRequest& request) { return chooses(filter, request); });
  }));
}

void HttpsServer::clearRequests() { implementation_->requests.set({}); }

void HttpsServer::failNext(HttpsFault fault, RequestFilter filter) {
  implementation_->add({.filter = std::move(filter), .fault = fault});
}

void HttpsServer::failAlways(HttpsFault fault, RequestFilter filter) {
  implementation_->add({.filter = std::move(filter), .repeats = true, .fault = fault});
}

void HttpsServer::answerNext(HttpsReply reply, RequestFilter filter) {
  implementation_->add({.filter = std::move(filter), .reply = std::move(reply)});
}

void HttpsServer::answerAlways(HttpsReply reply, RequestFilter filter) {
  implementation_->add({.filter = std::move(filter), .repeats = true, .reply = std::move(reply)});
}

void HttpsServer::delayNext(platform::Duration delay, RequestFilter filter) {
  // No reply is set, so the handler still answers, only later.
  implementation_->add({.filter = std::move(filter), .delay = delay});
}

void HttpsServer::delayAlways(platform::Duration delay, RequestFilter filter) {
  implementation_->add({.filter = std::move(filter), .repeats = true, .delay = delay});
}

// A request that has already taken its step keeps it, as it works on a copy.
void HttpsServer::clearScript() { implementation_->script.set({}); }

std::size_t HttpsServer::heldCount() const { return implementation_->heldCount(); }
// Frees only the requests held at this moment; later ones are held until the next call.
void HttpsServer::release() { implementation_->release(); }

void HttpsServer::setRefusing(bool refusing) { implementation_->setRefusing(refusing); }
// Read at each handshake, so connections already made are not affected.
void HttpsServer::setCertificate(ServerCertificate certificate) { implementation_->certificate = certificate; }
void HttpsServer::setRequiresClientCertificate(bool required) { implementation_->requiresClientCertificate = required; }

}  // namespace tessaro::sim
