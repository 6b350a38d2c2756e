/*
 * Sends one HTTP request through libcurl and collects the answer. A `Transfer` sets up the
 * connection and the message on an easy handle, then drives it through a multi handle so that
 * another thread can cut the wait short. While it runs, libcurl calls back into the object: to
 * prepare TLS, to report the local port, and to deliver the head and the body. Afterwards the
 * result code becomes an `HttpError`, or the collected response becomes an `Answer`. Transfers
 * share one certificate store and one cookie jar, which `addTrustAnchor` and `removeCookies`
 * change from outside.
 */
#include "tessaro/platform/http/transfer.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "tessaro/core/text.h"
#include "tessaro/platform/crypto/openssl.h"
#include "tessaro/platform/http/url.h"

namespace tessaro::platform::http {
namespace {

using crypto::Owned;
using Handle = Owned<CURL, curl_easy_cleanup>;
using TextList = Owned<curl_slist, curl_slist_free_all>;
using Certificate = Owned<X509, X509_free>;

/// A few compressed bytes can unpack to any size.
constexpr std::size_t kLargestBody = std::size_t{128} << 20;
// Counts the header lines of interim answers too, since `headSize_` is not reset between them.
constexpr std::size_t kLargestHead = std::size_t{1} << 20;
/// The platform's time-out ends a transfer, not libcurl's.
constexpr long kConnectLimitInSeconds = 24L * 60 * 60;
// Only an upper bound: the poll returns earlier for socket activity, for libcurl's own timers and
// for a wake-up.
constexpr int kLongestPollInMilliseconds = 60'000;

/// What all transfers of the process have in common.
class Shared {
 public:
  // The object is created on first use and never deleted, so threads that still run while the
  // process exits do not lose it.
  static Shared& instance() {
    static auto& shared = *new Shared;
    return shared;
  }

  X509_STORE* trust() const { return trust_; }
  CURLSH* cookies() const { return cookies_; }
  // Recursive because `removeCookies` holds it across libcurl calls that take it again through
  // `lock`.
  std::recursive_mutex& cookieMutex() { return locks_[CURL_LOCK_DATA_COOKIE]; }

 private:
  Shared() {
    crypto::startOpenSsl();
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // The system's certificates are looked up by hash when they are needed: parsing the whole bundle would cost as
    // much as dozens of exchanges.
    trust_ = X509_STORE_new();
    X509_LOOKUP_add_dir(X509_STORE_add_lookup(trust_, X509_LOOKUP_hash_dir()), nullptr, X509_FILETYPE_DEFAULT);
    // A bundle named by the environment is loaded at once, in addition to the directory.
    if (const char* bundle = std::getenv(X509_get_default_cert_file_env())) X509_STORE_load_file(trust_, bundle);
    // Lets a chain end at any certificate in the store, even one that is not self-signed.
    X509_STORE_set_flags(trust_, X509_V_FLAG_PARTIAL_CHAIN);
    // A failed load leaves entries in this thread's OpenSSL error queue, where a later operation
    // could take them for its own.
    ERR_clear_error();

    cookies_ = curl_share_init();
    curl_share_setopt(cookies_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(cookies_, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(cookies_, CURLSHOPT_UNLOCKFUNC, &unlock);
    // Cookies are the one kind of data shared. Connections and TLS sessions stay with each handle.
    curl_share_setopt(cookies_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }

  static void lock(CURL*, curl_lock_data what, curl_lock_access, Shared* self) { self->locks_[what].lock(); }
  static void unlock(CURL*, curl_lock_data what, Shared* self) { self->locks_[what].unlock(); }

  X509_STORE* trust_ = nullptr;
  CURLSH* cookies_ = nullptr;
  // One mutex for each kind of data, indexed by libcurl's own enumeration.
  std::array<std::recursive_mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Gives null for bytes that do not parse. d2i_X509 advances the pointer it is given, hence the
// local copy.
Certificate readCertificate(ByteView der) {
  const std::uint8_t* position = der.data();
  return Certificate(d2i_X509(nullptr, &position, static_cast<long>(der.size())));
}

// The certificate goes in before the key, because OpenSSL then refuses a key that does not belong
// to it. In the other order a mismatched key would be dropped and the call would still succeed.
bool offerIdentity(SSL_CTX* context, const crypto::Identity& identity) {
  const std::uint8_t* position = identity.privateKey.data();
  const Owned<EVP_PKEY, EVP_PKEY_free> key(
      d2i_AutoPrivateKey(nullptr, &position, static_cast<long>(identity.privateKey.size())));
  if (SSL_CTX_use_certificate(context, readCertificate(identity.certificate).get()) != 1) return false;
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1) return false;
  for (const Bytes& der : identity.intermediates) {
    const Certificate intermediate = readCertificate(der);
    // "add1" takes a reference of its own, so the local certificate may be freed at the end of
    // each round.
    if (!intermediate || SSL_CTX_add1_chain_cert(context, intermediate.get()) != 1) return false;
  }
  return true;
}

bool isLoopback(const std::string& host) {
  const bool isAddress = host.find_first_not_of("0123456789.") == std::string::npos;
  return host == "localhost" || host == "[::1]" || (isAddress && host.starts_with("127."));
}

// The names stand in the order of the `HttpMethod` enumerators. A value beyond the array makes
// `at` throw.
const char* nameOf(HttpMethod method) {
  constexpr std::array kNames{"GET", "POST", "PUT", "HEAD"};
  return kNames.at(static_cast<std::size_t>(method));
}

// Good for a single `run`, which moves the response out. libcurl holds `this` as callback data, so
// the object must stay where it is, and the request must outlive it.
class Transfer {
 public:
  Transfer(const HttpRequest& request, SocketExchange& exchange) : request_(request), exchange_(exchange) {}

  Result<Answer> run(Interruption& interruption) {
    // Lower case lets the tests for ".invalid" and for loopback names compare exactly.
    const std::string host = toLower(Url::parse(request_.url)->host);
    // RFC 6761: such a name never exists, and is not worth a query.
    if (host.ends_with(".invalid")) return fail(makeError(HttpError::hostNotFound));

    setUpConnection(host);
    setUpMessage();
    const CURLcode code = perform(interruption);
    if (code != CURLE_OK) return fail(makeError(classify(code)));

    Answer answer{std::move(response_)};
    answer.response.status = static_cast<int>(info<long>(CURLINFO_RESPONSE_CODE));
    answer.response.url = request_.url;
    // Redirects are not followed, so libcurl reports the target here, already made absolute. The
    // text belongs to the handle and is copied before the handle goes.
    if (const char* location = info<char*>(CURLINFO_REDIRECT_URL)) answer.location = location;
    return answer;
  }

 private:
  // curl_easy_setopt is variadic and converts nothing: `T` must be exactly the type that the
  // option expects, hence the "1L" and the casts to long at the calls.
  template <typename T>
  void set(CURLoption option, T value) {
    curl_easy_setopt(handle_.get(), option, value);
  }

  // `T` must match the kind of the info, as libcurl writes through the pointer unchecked: long for
  // numbers, char* for texts.
  template <typename T>
  T info(CURLINFO what) const {
    T value{};
    curl_easy_getinfo(handle_.get(), what, &value);
    return value;
  }

  // Clearing CAINFO and CAPATH keeps libcurl from loading its default certificates, since
  // `onTlsContext` installs the shared store. NOSIGNAL matters because transfers may run on
  // several threads.
  void setUpConnection(const std::string& host) {
    set(CURLOPT_URL, request_.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT, kConnectLimitInSeconds);
    // An empty proxy overrides the proxy variables of the environment. A proxy would take a
    // loopback name for itself.
    if (isLoopback(host)) set(CURLOPT_PROXY, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // libcurl sends a request again when a reused connection turns out dead, or an HTTP/2 stream is refused.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    set(CURLOPT_CAINFO, nullptr);
    set(CURLOPT_CAPATH, nullptr);
    set(CURLOPT_SSL_CTX_FUNCTION, &onTlsContext);
    set(CURLOPT_SSL_CTX_DATA, this);
    set(CURLOPT_PREREQFUNCTION, &onConnected);
    set(CURLOPT_PREREQDATA, this);
    // Without this the handle has no cookie engine, and neither sends nor keeps cookies.
    if (request_.usesCookies) {
      set(CURLOPT_SHARE, shared_.cookies());
      set(CURLOPT_COOKIEFILE, "");  // Switches cookies on without reading a file.
    }
  }

  void setUpMessage() {
    set(CURLOPT_CUSTOMREQUEST, nameOf(request_.method));
    // CUSTOMREQUEST changes only the word in the request line. NOBODY is what stops libcurl from
    // waiting for a body after HEAD. POSTFIELDS is not copied, so the request's body must stay
    // alive, and an empty body is passed as "" because libcurl would take a null pointer as an
    // order to read the data from elsewhere.
    if (request_.method == HttpMethod::head) {
      set(CURLOPT_NOBODY, 1L);
    } else if (request_.body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
      set(CURLOPT_POSTFIELDS, request_.body->empty() ? "" : asText(*request_.body).data());
    }

    // To libcurl "Name:" leaves a header out, and "Name;" sends it empty.
    addHeaderLine("Expect:");
    // A value of blanks only counts as empty: "X-Note" with " " becomes "X-Note;".
    for (const auto& [name, value] : request_.headers) {
      addHeaderLine(trimmed(value).empty() ? name + ';' : name + ": " + value);
    }
    set(CURLOPT_HTTPHEADER, headerLines_.get());
    set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    set(CURLOPT_HEADERFUNCTION, &onHeaderLine);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &onBody);
    set(CURLOPT_WRITEDATA, this);
  }

  // Appending returns the head of the list, usually the same pointer. Without the release, `reset`
  // would free the list it is about to keep. libcurl copies the line, so a temporary will do.
  void addHeaderLine(const std::string& line) {
    headerLines_.reset(curl_slist_append(headerLines_.release(), line.c_str()));
  }

  // Runs the handle until it is finished, the interruption is raised or libcurl fails. A raise
  // before `wake` is set is seen by the loop's first test, and a later one makes the current or
  // next poll return at once.
  CURLcode perform(Interruption& interruption) {
    const Owned<CURLM, curl_multi_cleanup> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle_.get()) != CURLM_OK) return CURLE_FAILED_INIT;

    interruption.wake.set([&multi] { curl_multi_wakeup(multi.get()); });
    int running = 0;
    while (!interruption.raised && curl_multi_perform(multi.get(), &running) == CURLM_OK && running > 0) {
      if (curl_multi_poll(multi.get(), nullptr, 0, kLongestPollInMilliseconds, nullptr) != CURLM_OK) break;
    }
    // Must come before `multi` is destroyed, because the task refers to it.
    interruption.wake.set({});

    int further = 0;
    // An interrupted transfer has left no message, and so counts as aborted. The code is copied
    // out first, as the message does not survive the removal of the handle.
    const CURLMsg* end = curl_multi_info_read(multi.get(), &further);
    const CURLcode code = end ? end->data.result : CURLE_ABORTED_BY_CALLBACK;
    curl_multi_remove_handle(multi.get(), handle_.get());
    // libcurl takes a connection that closes in the middle of the head for an answer without a body.
    return code == CURLE_OK && !headIsComplete_ ? CURLE_PARTIAL_FILE : code;
  }

  // Must run while the handle still holds the details of the failure. An aborted transfer falls
  // through to `unknown`.
  HttpError classify(CURLcode code) const {
    switch (code) {
      case CURLE_URL_MALFORMAT:
        return HttpError::badUrl;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpError::hostNotFound;
      // The system's error number tells a machine without a network from a server that does not
      // accept.
      case CURLE_COULDNT_CONNECT: {
        const long reason = info<long>(CURLINFO_OS_ERRNO);
        return reason == ENETUNREACH || reason == ENETDOWN ? HttpError::noNetwork : HttpError::cannotConnect;
      }
      case CURLE_OPERATION_TIMEDOUT:
        return HttpError::timedOut;
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        return HttpError::connectionLost;
      case CURLE_UNSUPPORTED_PROTOCOL:  // An answer without a status line.
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_BAD_CONTENT_ENCODING:
      // Also what libcurl reports when `onHeaderLine` or `onBody` returns 0 because a limit is
      // exceeded.
      case CURLE_WRITE_ERROR:
        return HttpError::badResponse;
      case CURLE_PEER_FAILED_VERIFICATION:
        return HttpError::untrustedCertificate;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CLIENTCERT:
        return HttpError::tlsFailure;
      default:
        return HttpError::unknown;
    }
  }

  // Called before the handshake. "set1" takes a reference, so freeing this context leaves the
  // shared store alive. Any code but CURLE_OK ends the transfer.
  static CURLcode onTlsContext(CURL*, SSL_CTX* context, Transfer* self) {
    const auto& identity = self->request_.clientIdentity;
    if (SSL_CTX_set1_verify_cert_store(context, self->shared_.trust()) != 1) return CURLE_SSL_CERTPROBLEM;
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context), X509_V_FLAG_PARTIAL_CHAIN);
    return !identity || offerIdentity(context, *identity) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
  }

  // Runs once the connection stands but before the request is sent, so the exchange knows its port
  // before the server can react.
  static int onConnected(Transfer* self, char*, char*, int, int localPort) {
    self->exchange_.setClientPort(static_cast<std::uint16_t>(localPort));
    return CURL_PREREQFUNC_OK;
  }

  // Receives one whole line at a time; returning anything but its size ends the transfer. After
  // "HTTP/1.1 100 Continue" and a blank line, "HTTP/1.1 200 OK" starts over with no headers and an
  // incomplete head, so a connection lost at that point is not taken for a finished answer.
  static std::size_t onHeaderLine(const char* data, std::size_t, std::size_t size, Transfer* self) {
    self->headSize_ += size;
    if (self->headSize_ > kLargestHead) return 0;

    const std::string_view line = trimmed({data, size});
    const auto colon = line.find(':');
    if (line.starts_with("HTTP/")) {
      self->response_.headers = {};  // What came before belonged to an interim answer.
      self->headIsComplete_ = false;
    } else if (line.empty()) {
      self->headIsComplete_ = true;
    } else if (colon != std::string_view::npos) {
      self->response_.headers.add(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    return size;
  }

  // The data is already unpacked, so the limit applies to the real size. It is tested before
  // anything is appended.
  static std::size_t onBody(const char* data, std::size_t, std::size_t size, Transfer* self) {
    if (self->response_.body.size() + size > kLargestBody) return 0;
    append(self->response_.body, asBytes({data, size}));
    return size;
  }

  const HttpRequest& request_;
  SocketExchange& exchange_;
  Shared& shared_ = Shared::instance();
  TextList headerLines_;
  // The order of the members matters. `shared_` comes first because creating it runs
  // curl_global_init, and the handle, being declared after `headerLines_`, is destroyed before the
  // list it points to.
  Handle handle_{curl_easy_init()};
  HttpResponse response_;
  std::size_t headSize_ = 0;
  bool headIsComplete_ = false;
};

}  // namespace

void Interruption::raise() {
  // Set before the wake-up, because the loop tests it as soon as its poll returns.
  raised = true;
  // Under the lock, so that the transfer cannot free what it is woken through.
  wake.with([](const Task& wakeTransfer) {
    if (wakeTransfer) wakeTransfer();
  });
}

Result<Answer> transfer(const HttpRequest& request, SocketExchange& exchange, Interruption& interruption) {
  return Transfer(request, exchange).run(interruption);
}

// Checking first keeps a null certificate from reaching the store. The store takes its own
// reference, and contexts set up by `onTlsContext` all use that one store.
bool addTrustAnchor(ByteView certificate) {
  return crypto::isCertificate(certificate) &&
         X509_STORE_add_cert(Shared::instance().trust(), readCertificate(certificate).get()) == 1;
}

void removeCookies(std::string_view name) {
  // libcurl lists a cookie as seven fields between tabs, and can only delete all cookies at once.
  constexpr std::size_t kNameField = 5;
  Shared& shared = Shared::instance();
  const Handle handle(curl_easy_init());
  curl_easy_setopt(handle.get(), CURLOPT_SHARE, shared.cookies());

  // Held from listing to restoring, so that no transfer sees the emptied jar or adds a cookie that
  // would then be lost.
  const std::lock_guard lock(shared.cookieMutex());
  curl_slist* first = nullptr;
  curl_easy_getinfo(handle.get(), CURLINFO_COOKIELIST, &first);
  const TextList cookies(first);
  // The list is a copy, and outlives the cookies deleted here.
  curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, "ALL");
  for (const curl_slist* cookie = first; cookie; cookie = cookie->next) {
    const auto fields = split(cookie->data, "\t");
    // The fields are domain, subdomain flag, path, secure flag, expiry, name and value, so index 5
    // is the name. A line with fewer fields is put back.
    if (fields.size() > kNameField && fields[kNameField] == name) continue;
    curl_easy_setopt(handle.get(), CURLOPT_COOKIELIST, cookie->data);
  }
}

}  // namespace tessaro::platform::http
