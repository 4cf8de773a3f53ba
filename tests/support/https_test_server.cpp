/*
 * Makes throwaway certificates with OpenSSL and plays scripted HTTP/1.1 answers over TLS on a
 * loopback port. The server's constructor loads a certificate, binds the socket and starts the
 * acceptor thread, which gives each accepted connection its own worker. A worker does the
 * handshake, reads one request, logs it, looks up its path and sends the scripted answer. One
 * mutex guards the routes, the log, the open descriptors and the flags that the threads share.
 * Stopping sets a flag, shuts the sockets down to wake blocked calls, then joins the acceptor and
 * after it the workers.
 */
#include "support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <future>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

namespace {

// Takes the oldest error from the calling thread's OpenSSL queue, so it belongs right after the
// call that failed.
[[noreturn]] void openssl_failed(const char* what) {
  char reason[256] = {};
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  throw std::runtime_error(std::string(what) + ": " + reason);
}

// Passes a non-null pointer through, so a call can be checked in the expression that stores its
// result.
template <class T>
T* check(T* value, const char* what) {
  if (!value) openssl_failed(what);
  return value;
}

// OpenSSL reports failure as 0 or a negative number. X509_sign returns the signature's size, so
// success is any positive value, not just 1.
void check(int ok, const char* what) {
  if (ok <= 0) openssl_failed(what);
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The bytes BIO_get_mem_data points to belong to the BIO, so they are copied into the string
// before `bio` is freed at return.
std::string to_pem(const std::function<int(BIO*)>& write) {
  BioPtr bio(check(BIO_new(BIO_s_mem()), "BIO_new"));
  check(write(bio.get()), "PEM write");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// `value` is in OpenSSL's configuration syntax. The context carries both certificates because some
// values are computed from them: "hash" from the subject's key, "keyid:always" from the issuer's
// key identifier.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = check(X509V3_EXT_conf_nid(nullptr, &context, nid, value), "extension");
  // X509_add_ext stores a copy, so the extension is freed on success and failure alike, before the
  // check that may throw.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  check(added, "X509_add_ext");
}

// A certificate for `key` named `common_name`, valid from an hour ago for a day,
// with a random serial; not yet signed, no extensions.
X509* new_certificate(EVP_PKEY* key, const std::string& common_name) {
  X509* certificate = check(X509_new(), "X509_new");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  check(X509_set_version(certificate, 2), "X509_set_version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
  // With the top bit clear, the DER integer needs no leading zero byte and fits in 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* number = check(BN_bin2bn(serial, sizeof serial, nullptr), "BN_bin2bn");
  check(BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr, "serial");
  BN_free(number);
  check(X509_gmtime_adj(X509_getm_notBefore(certificate), -3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(certificate), 86400) != nullptr, "notAfter");
  check(X509_set_pubkey(certificate, key), "X509_set_pubkey");
  // This points into the certificate, so the entry added below changes it directly and the name is
  // not freed here.
  X509_NAME* name = X509_get_subject_name(certificate);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0),
        "subject");
  return certificate;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Comparing sizes first keeps a prefix from matching: "Content" is not "Content-Length".
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// False means the connection failed, which callers take as the end of the answer. Empty data
// returns true without calling OpenSSL.
bool write_all(SSL* ssl, const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    std::size_t step = 0;
    if (SSL_write_ex(ssl, data.data() + written, data.size() - written, &step) != 1) return false;
    written += step;
  }
  return true;
}

// Reads up to the blank line that ends the head, then the announced body. Gives nullopt if the
// peer stops early, the head outgrows 64 KiB without a blank line, or the body is announced above
// 64 MiB; such a request is neither logged nor answered.
std::optional<LoggedRequest> read_request(SSL* ssl) {
  std::string raw;
  char buffer[4096];
  while (raw.find("\r\n\r\n") == std::string::npos) {
    if (raw.size() > 64 * 1024) return std::nullopt;
    std::size_t got = 0;
    if (SSL_read_ex(ssl, buffer, sizeof buffer, &got) != 1) return std::nullopt;
    raw.append(buffer, got);
  }
  const std::size_t head_end = raw.find("\r\n\r\n");
  std::istringstream lines(raw.substr(0, head_end));
  std::string line;
  LoggedRequest request;
  std::getline(lines, line);
  std::istringstream(line) >> request.method >> request.target;
  while (std::getline(lines, line)) {
    // getline splits at the line feed and leaves the carriage return behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // For an empty or all-space value the search gives npos, and the erase then leaves an empty
    // string.
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  // A body announced by its length (the only framing our clients send).
  std::uint64_t length = 0;
  if (const auto announced = request.header("Content-Length")) length = std::stoull(*announced);
  if (length > 64 * 1024 * 1024) return std::nullopt;
  // The read that found the blank line may have brought body bytes too. They start 4 bytes after
  // `head_end`, and the loop fetches the rest.
  request.body = raw.substr(head_end + 4);
  while (request.body.size() < length) {
    std::size_t got = 0;
    if (SSL_read_ex(ssl, buffer, sizeof buffer, &got) != 1) return std::nullopt;
    request.body.append(buffer, got);
  }
  return request;
}

// "/a?b=1" gives "/a". Without a '?' the search gives npos and the whole target is kept.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

// ---- certificate authority ----

struct TestCertificateAuthority::Keys {
  // Both start null and the free functions accept null, so a constructor that throws between the
  // two still releases what it had stored.
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  ~Keys() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

// Self-signed: subject and issuer are the same name. Signing comes after the names and extensions
// because the signature covers them.
TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) : keys_(std::make_unique<Keys>()) {
  keys_->key = check(EVP_EC_gen("P-256"), "EVP_EC_gen");
  keys_->certificate = new_certificate(keys_->key, common_name);
  X509* certificate = keys_->certificate;
  check(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)), "issuer");
  add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issued certificates copy this identifier through "keyid:always", so it has to be present here.
  add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
  check(X509_sign(certificate, keys_->key, EVP_sha256()), "X509_sign");
  certificate_pem_ = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

// Defined where Keys is complete, as unique_ptr needs the full type to delete it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificate TestCertificateAuthority::issue_server_certificate(const std::vector<std::string>& dns_names) const {
  EVP_PKEY* key = check(EVP_EC_gen("P-256"), "EVP_EC_gen");
  X509* certificate = new_certificate(key, dns_names.empty() ? "server" : dns_names.front());
  check(X509_set_issuer_name(certificate, X509_get_subject_name(keys_->certificate)), "issuer");
  std::string names;
  // Two names "a.test" and "b.test" become "DNS:a.test,DNS:b.test". With no names the extension is
  // left out.
  for (const std::string& name : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  add_extension(certificate, keys_->certificate, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, keys_->certificate, NID_key_usage, "critical,digitalSignature");
  add_extension(certificate, keys_->certificate, NID_ext_key_usage, "serverAuth");
  add_extension(certificate, keys_->certificate, NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) add_extension(certificate, keys_->certificate, NID_subject_alt_name, names.c_str());
  // Signed with the authority's key, not the new `key`, which is what chains the certificate to
  // the root.
  check(X509_sign(certificate, keys_->key, EVP_sha256()), "X509_sign");

  TestCertificate issued{
      to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); }),
      to_pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); })};
  X509_free(certificate);
  EVP_PKEY_free(key);
  return issued;
}

// ---- scripted answers ----

ScriptedResponse ScriptedResponse::with_body(const std::string& body, std::size_t chunk_size) {
  ScriptedResponse response;
  // 40000 bytes cut by 16384 give chunks of 16384, 16384 and 7232. An empty body gives none.
  // `chunk_size` must be above zero, since the loop advances by it.
  for (std::size_t at = 0; at < body.size(); at += chunk_size) response.chunks.push_back(body.substr(at, chunk_size));
  return response;
}

ScriptedResponse ScriptedResponse::with_status(int status, std::string body) {
  ScriptedResponse response;
  response.status = status;
  if (!body.empty()) response.chunks.push_back(std::move(body));
  return response;
}

// The first match wins when a header is repeated.
std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// ---- server ----

struct HttpsTestServer::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() { SSL_CTX_free(context); }
};

HttpsTestServer::HttpsTestServer(const TestCertificate& certificate) : tls_(std::make_unique<Tls>()) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process

  tls_->context = check(SSL_CTX_new(TLS_server_method()), "SSL_CTX_new");
  BioPtr cert_bio(check(BIO_new_mem_buf(certificate.certificate_pem.data(), -1), "BIO_new_mem_buf"));
  X509* cert = check(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), "certificate");
  // The context takes its own reference, so ours is dropped before the check that may throw. The
  // key below is handled the same way.
  const int cert_ok = SSL_CTX_use_certificate(tls_->context, cert);
  X509_free(cert);
  check(cert_ok, "SSL_CTX_use_certificate");
  BioPtr key_bio(check(BIO_new_mem_buf(certificate.private_key_pem.data(), -1), "BIO_new_mem_buf"));
  EVP_PKEY* key = check(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), "private key");
  const int key_ok = SSL_CTX_use_PrivateKey(tls_->context, key);
  EVP_PKEY_free(key);
  check(key_ok, "SSL_CTX_use_PrivateKey");

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  // The port stays 0, so bind picks a free one and getsockname reads it back for `port_`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Returns once the acceptor runs: a starting thread allocates (the
  // sanitizers' runtime does), and a test that forks right after must not
  // copy the allocator's lock held by it into the child.
  std::promise<void> running;
  acceptor_ = std::thread([this, &running] {
    running.set_value();
    accept_loop();
  });
  running.get_future().wait();
}

HttpsTestServer::~HttpsTestServer() { stop(); }

std::string HttpsTestServer::connect_to(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(port_);
}

// Replaces an earlier script for the path. A worker already playing the old one holds its own
// shared_ptr and finishes with it.
void HttpsTestServer::route(const std::string& path, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::make_shared<const ScriptedResponse>(std::move(response));
}

// A worker reads the flag once as it starts, so a change leaves connections past that point alone.
void HttpsTestServer::stall_handshakes(bool stall) {
  std::lock_guard lock(mutex_);
  stall_handshakes_ = stall;
}

std::vector<LoggedRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t HttpsTestServer::request_count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const LoggedRequest& request : log_) count += path_of(request.target) == path;
  return count;
}

// A second call returns at once, so the destructor may follow an explicit stop. It must not be
// called from a worker, for instance in `between_chunks`, because it joins the workers.
void HttpsTestServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Shut down, not closed: each worker still owns its descriptor and closes it itself.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended nothing adds to `workers_`, so the list is walked without the
  // mutex, which the workers need in order to finish.
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  ::close(listen_fd_);
}

void HttpsTestServer::wait_until_stopped() {
  std::unique_lock lock(mutex_);
  stopped_cv_.wait(lock, [this] { return stopping_; });
}

void HttpsTestServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // The lock spans this check and the insert below, so stop() either finds the descriptor in
    // `open_fds_` or the acceptor sees the flag and closes it here.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      // These two errors concern a single attempt; other errors end accepting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsTestServer::serve(int fd) {
  bool stall;
  {
    std::lock_guard lock(mutex_);
    stall = stall_handshakes_;
  }
  if (stall) {
    wait_until_stopped();
  } else if (SSL* ssl = SSL_new(tls_->context)) {
    // SSL_set_fd leaves the descriptor's ownership here, so SSL_free does not close it.
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      if (std::optional<LoggedRequest> request = read_request(ssl)) {
        std::shared_ptr<const ScriptedResponse> response;
        {
          std::lock_guard lock(mutex_);
          // Logged before the answer goes out, so a client that has its answer can already find
          // the request in the log.
          log_.push_back(*request);
          const auto found = routes_.find(path_of(request->target));
          if (found != routes_.end()) response = found->second;
        }
        // Runs without the mutex: a stalled answer locks it itself, and a hook may call route() or
        // requests().
        answer(ssl, response ? *response : ScriptedResponse::with_status(404, "not found"));
      }
    }
    SSL_free(ssl);
  }
  {
    std::lock_guard lock(mutex_);
    // Erased before the close, because the system may then reuse the number for a new connection
    // whose entry must stay.
    open_fds_.erase(fd);
  }
  ::close(fd);
}

void HttpsTestServer::answer(SSL* ssl, const ScriptedResponse& response) {
  using Framing = ScriptedResponse::Framing;
  using Ending = ScriptedResponse::Ending;
  std::uint64_t length = 0;
  for (const std::string& chunk : response.chunks) length += chunk.size();

  std::ostringstream head;
  head << "HTTP/1.1 " << response.status << ' ' << reason_phrase(response.status) << "\r\n";
  for (const auto& [name, value] : response.headers) head << name << ": " << value << "\r\n";
  if (response.framing == Framing::content_length)
    head << "Content-Length: " << response.announced_length.value_or(length) << "\r\n";
  if (response.framing == Framing::chunked) head << "Transfer-Encoding: chunked\r\n";
  head << "Connection: close\r\n\r\n";
  if (!write_all(ssl, head.str())) return;

  // An early ending is capped at the chunks there are: 5 asked of 3 sends 3.
  const std::size_t to_send =
      response.ending == Ending::complete ? response.chunks.size()
                                          : std::min(response.chunks_before_ending, response.chunks.size());
  for (std::size_t index = 0; index < to_send; ++index) {
    const std::string& chunk = response.chunks[index];
    std::string framed = chunk;
    // The size line is hexadecimal, so 16384 bytes are led by "4000". Chunks must not be empty
    // with this framing, since size 0 marks the end of the body.
    if (response.framing == Framing::chunked) {
      std::ostringstream size;
      size << std::hex << chunk.size() << "\r\n";
      framed = size.str() + chunk + "\r\n";
    }
    if (!write_all(ssl, framed)) return;
    // Called on the worker's thread, and the next chunk waits until it returns. Three chunks give
    // calls with 0 and 1.
    if (response.between_chunks && index + 1 < to_send) response.between_chunks(index);
  }

  switch (response.ending) {
    case Ending::stall: wait_until_stopped(); return;
    case Ending::close: return;  // no TLS close_notify: the peer sees the connection break
    case Ending::complete:
      // The zero-size chunk, the trailers and a blank line end the body. The other endings return
      // earlier and leave it unfinished.
      if (response.framing == Framing::chunked) {
        std::string last = "0\r\n";
        for (const auto& [name, value] : response.trailers) last += name + ": " + value + "\r\n";
        if (!write_all(ssl, last + "\r\n")) return;
      }
      // Sends close_notify, which tells the client that a body without a length is whole rather
      // than cut off.
      SSL_shutdown(ssl);
      return;
  }
}

}  // namespace orvane::test
