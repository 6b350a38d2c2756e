/*
 * Carries one HTTPS exchange from an accepted socket to the end of the connection. `ListeningPort`
 * hands out a plain socket, and the `TlsConnection` built on it owns it from then on. `shakeHands`
 * must succeed before `readRequest` and `writeReply`, which work on the TLS state that it creates.
 * A client that leaves or sends a malformed head leads to an empty result or an early return,
 * whereas a failure to set up the port throws.
 */
#include "sim/kit/https_wire.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "sim/kit/keys.h"
#include "tessaro/core/error.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/crypto/openssl.h"
#include "tessaro/platform/documents/compression.h"

namespace tessaro::sim {
namespace {

using platform::crypto::Owned;

constexpr std::string_view kEndOfHead = "\r\n\r\n";
constexpr std::string_view kGarbage = "\x7f\x01\xfe\xff this is not HTTP\r\n\r\n\x80\x81";

void require(int status, std::string_view step) {
  if (status < 0) throw Exception{"SimulatorFailure", fmt::format("{}: {}", step, std::strerror(errno))};
}

void switchOn(int socket, int level, int option) {
  const int on = 1;
  setsockopt(socket, level, option, &on, sizeof on);
}

// Port 0 lets the kernel choose a free one. The socket is only bound, so clients are refused until
// `listen`.
int bindLoopback(std::uint16_t port) {
  const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(bound, "socket");
  switchOn(bound, SOL_SOCKET, SO_REUSEADDR);
  const sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  require(bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind");
  return bound;
}

/// `getsockname` or `getpeername`.
std::uint16_t portOf(int socket, int (*getName)(int, sockaddr*, socklen_t*)) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getName(socket, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// With a timeout of 0 it only looks, and with -1 it blocks. Unread data does not count, since only
// the hang-up is watched; an interrupted `poll` returns -1 and counts as not closed.
bool seesClose(int socket, int timeoutInMilliseconds) {
  pollfd watched{.fd = socket, .events = POLLRDHUP};
  return poll(&watched, 1, timeoutInMilliseconds) > 0;
}

SSL_CTX* makeContext(std::string_view names, Issuer issuer) {
  const auto identity = makeIdentity("Simulated server", names, issuer);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_ASN1(context, static_cast<int>(identity.certificate.size()), identity.certificate.data());
  SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_EC, context, identity.privateKey.data(), std::ssize(identity.privateKey));
  SSL_CTX_set_num_tickets(context, 0);
  // The store below holds the authority for checking client certificates. Without this mode
  // OpenSSL would also use it to complete the server's own chain, and send the authority along.
  SSL_CTX_set_mode(context, SSL_MODE_NO_AUTO_CHAIN);

  const std::uint8_t* position = authorityCertificate().data();
  const Owned<X509, X509_free> authority(d2i_X509(nullptr, &position, std::ssize(authorityCertificate())));
  X509_STORE_add_cert(SSL_CTX_get_cert_store(context), authority.get());
  return context;
}

/// Each is made once, when it is first needed, for all servers of the process.
SSL_CTX* contextFor(ServerCertificate certificate) {
  constexpr std::string_view kOwnNames = "IP:127.0.0.1,DNS:localhost";
  if (certificate == ServerCertificate::untrusted) {
    static SSL_CTX* const untrusted = makeContext(kOwnNames, Issuer::itself);
    return untrusted;
  }
  if (certificate == ServerCertificate::wrongName) {
    static SSL_CTX* const wronglyNamed = makeContext("DNS:elsewhere.invalid", Issuer::authority);
    return wronglyNamed;
  }
  static SSL_CTX* const trusted = makeContext(kOwnNames, Issuer::authority);
  return trusted;
}

/// `head` is without the empty line that ends it.
std::optional<HttpsRequest> parseHead(std::string_view head) {
  const auto lines = split(head, "\r\n");
  const auto words = split(lines.front(), " ");
  if (words.size() != 3 || !words[2].starts_with("HTTP/1.")) return std::nullopt;

  // For "POST /sale?id=7 HTTP/1.1" the target is "/sale?id=7", the path "/sale" and the query
  // "id=7".
  HttpsRequest request{.method = words[0], .target = words[1]};
  const auto mark = request.target.find('?');
  request.path = request.target.substr(0, mark);
  if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
  for (const std::string_view line : std::span(lines).subspan(1)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.add(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  return request;
}

// `bodySize` is the size of the complete body, even when less of it or none is sent; that is how a
// client notices a cut. `kEndOfHead` ends the last header line as well as the head.
std::string headOf(const HttpsReply& reply, std::size_t bodySize) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reply.status == 200 ? "OK" : "Status");
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (reply.gzip) head += "Content-Encoding: gzip\r\n";
  return head + fmt::format("Content-Length: {}\r\nConnection: close{}", bodySize, kEndOfHead);
}

}  // namespace

ListeningPort::ListeningPort() {
  // A socket keeps its port through `shutdown` only if it asked for that very number.
  const int probe = bindLoopback(0);
  number_ = portOf(probe, getsockname);
  // Two sockets can hold one number because both set SO_REUSEADDR and neither listens yet. The
  // probe closes only afterwards, so the kernel does not hand out the number as a free one in
  // between.
  socket_ = bindLoopback(number_);
  ::close(probe);
}

ListeningPort::~ListeningPort() { ::close(socket_); }

void ListeningPort::open() { require(listen(socket_, SOMAXCONN), "listen"); }

// Shutting down instead of closing keeps the descriptor valid for a thread inside `accept`, whose
// call then fails, and lets `open` listen again.
void ListeningPort::close() { shutdown(socket_, SHUT_RD); }

std::optional<int> ListeningPort::accept() const {
  while (true) {
    const int client = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return client;
    if (errno != EINTR && errno != ECONNABORTED) return std::nullopt;
  }
}

TlsConnection::TlsConnection(int socket) : socket_(socket), clientPort_(portOf(socket, getpeername)) {
  switchOn(socket_, IPPROTO_TCP, TCP_NODELAY);
}

TlsConnection::~TlsConnection() {
  SSL_free(tls_);
  close(socket_);
}

bool TlsConnection::isClientThere() const { return !seesClose(socket_, 0); }

// `poll` may return early for a signal, hence the loop. `cut` ends it too, because shutting down
// this end also reports a hang-up.
void TlsConnection::awaitClose() const {
  while (!seesClose(socket_, -1)) continue;
}

void TlsConnection::cut() const { shutdown(socket_, SHUT_RDWR); }

bool TlsConnection::shakeHands(ServerCertificate certificate, bool requiresClientCertificate) {
  tls_ = SSL_new(contextFor(certificate));
  if (requiresClientCertificate) SSL_set_verify(tls_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_set_fd(tls_, socket_);
  return SSL_accept(tls_) == 1;
}

std::optional<HttpsRequest> TlsConnection::readRequest() {
  std::string received;
  while (!contains(received, kEndOfHead)) {
    if (!readMore(received)) return std::nullopt;
  }
  // For "GET / HTTP/1.1", "Host: a" and the empty line, the end is found at 23 and `headSize` is
  // 27; whatever was received beyond that is the start of the body.
  const std::size_t headSize = received.find(kEndOfHead) + kEndOfHead.size();
  auto request = parseHead(std::string_view(received).substr(0, headSize - kEndOfHead.size()));
  if (!request) return std::nullopt;

  const auto bodySize = static_cast<std::size_t>(leadingInteger(request->headers.find("Content-Length").value_or("")));
  while (received.size() - headSize < bodySize) {
    if (!readMore(received)) return std::nullopt;
  }
  request->body = received.substr(headSize, bodySize);
  request->clientName = clientName();
  request->arrival = platform::now();
  return request;
}

void TlsConnection::writeReply(const HttpsReply& reply, bool headOnly) {
  if (reply.fault == HttpsFault::garbage) {
    write(kGarbage);
    return;
  }
  // Compression comes first, because "Content-Length" must count the compressed bytes.
  const std::string wholeBody = reply.gzip ? toText(platform::gzip(asBytes(reply.body))) : reply.body;
  std::string head = headOf(reply, wholeBody.size());
  std::string_view body = headOnly ? std::string_view{} : wholeBody;
  // A body of 9 bytes is announced as 9 and stops after 4. Where there is no body to halve, as
  // with `headOnly`, the head itself is halved.
  if (reply.fault == HttpsFault::cutBody) {
    if (body.empty()) head.resize(head.size() / 2);
    body = body.substr(0, body.size() / 2);
  }

  bool isOpen = write(head);
  while (isOpen && !body.empty()) {
    // With a `pieceSize` of 4, a body of 10 bytes goes out as 4, 4 and 2.
    const std::string_view piece = body.substr(0, reply.pieceSize == 0 ? body.size() : reply.pieceSize);
    isOpen = write(piece);
    body.remove_prefix(piece.size());
  }
}

bool TlsConnection::readMore(std::string& received) {
  std::array<char, SSL3_RT_MAX_PLAIN_LENGTH> buffer;
  std::size_t size = 0;
  if (SSL_read_ex(tls_, buffer.data(), buffer.size(), &size) != 1) return false;
  received.append(buffer.data(), size);
  return true;
}

// Partial writes are not enabled on the context, so success means that all of `bytes` were
// written, and `size` needs no look.
bool TlsConnection::write(std::string_view bytes) {
  std::size_t size = 0;
  return SSL_write_ex(tls_, bytes.data(), bytes.size(), &size) == 1;
}

std::optional<std::string> TlsConnection::clientName() const {
  const X509* certificate = SSL_get0_peer_certificate(tls_);
  if (!certificate) return std::nullopt;
  // Zeroed, with room for the terminator, so that a certificate without a common name gives an
  // empty string.
  std::array<char, ub_common_name + 1> name{};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name.data(), name.size());
  return name.data();
}

}  // namespace tessaro::sim
