#pragma once
// An HTTPS server inside the test process, on 127.0.0.1 with an ephemeral
// port, whose certificate comes from a certificate authority made at test
// time. Each path answers as scripted: status, announced length or not, a
// body sent in chunks with a hook between them, a stall or an early close.
// Every request is logged.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct ssl_st;  // OpenSSL's connection

namespace orvane::test {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A root certificate authority with a fresh P-256 key, valid from an hour ago
// for a day.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& common_name = "Orvane Test Root");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& certificate_pem() const { return certificate_pem_; }
  // A server certificate for the given DNS names, signed by this authority.
  TestCertificate issue_server_certificate(const std::vector<std::string>& dns_names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

struct ScriptedResponse {
  enum class Ending {
    complete,  // every chunk is sent, then the connection closes
    stall,     // after `chunks_before_ending` chunks nothing more is sent until the server stops
    close,     // after `chunks_before_ending` chunks the connection closes
  };
  enum class Framing {
    content_length,  // the length of all chunks (or `announced_length`) is announced
    chunked,         // Transfer-Encoding: chunked, no length announced
    until_close,     // no length announced, the body ends when the connection closes
  };

  int status = 200;
  std::vector<std::string> chunks;
  Framing framing = Framing::content_length;
  std::optional<std::uint64_t> announced_length;  // overrides the true length
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> trailers;  // sent after a chunked body
  Ending ending = Ending::complete;
  std::size_t chunks_before_ending = 0;
  // Runs after chunk `index` has been sent, before the next one (not after the last).
  std::function<void(std::size_t index)> between_chunks;

  // `body` cut into chunks of `chunk_size` bytes.
  static ScriptedResponse with_body(const std::string& body, std::size_t chunk_size = 16 * 1024);
  static ScriptedResponse with_status(int status, std::string body = {});
};

struct LoggedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // as long as Content-Length announced

  std::optional<std::string> header(const std::string& name) const;  // name compared ignoring ASCII case
};

class HttpsTestServer {
 public:
  // Listens on 127.0.0.1, ephemeral port, presenting `certificate`.
  explicit HttpsTestServer(const TestCertificate& certificate);
  ~HttpsTestServer();  // stops: wakes stalled answers, closes connections, joins
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // libcurl CONNECT_TO entry sending `host`:443 here.
  std::string connect_to(const std::string& host) const;

  // Answers requests for `path` (the target without its query); unrouted paths answer 404.
  void route(const std::string& path, ScriptedResponse response);
  // Accepted connections get no TLS handshake at all until the server stops.
  void stall_handshakes(bool stall);

  std::vector<LoggedRequest> requests() const;
  std::size_t request_count(const std::string& path) const;

  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  void answer(ssl_st* ssl, const ScriptedResponse& response);
  void wait_until_stopped();

  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  bool stall_handshakes_ = false;
  std::map<std::string, std::shared_ptr<const ScriptedResponse>> routes_;
  std::vector<LoggedRequest> log_;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace orvane::test
