// The HTTP client over TLS against nginx on loopback, with certificates from a test authority
// made for each test program run.
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "nginx_server.h"
#include "platform/http.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::HttpErrorKind;
using platform::HttpRequest;
using vantae::testing::NginxServer;
using vantae::testing::NginxTls;

// Writes through a temporary stream, which closes at the end of the statement, so the file is
// complete before any later openssl call reads it; binary mode keeps the text byte for byte.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the openssl tool with the given arguments; a failed ASSERT_EQ here marks the test failed
// but returns only from this helper, so the caller goes on.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = vantae::testing::run_process(argv);
  ASSERT_EQ(result.status, 0) << argv[1] << ": " << result.err;
}

// Two authorities, ours and a stranger's, and server certificates for 127.0.0.1 from each, plus
// one of ours for another name; EC keys, so making them takes a moment only.
class TestAuthorities {
 public:
  TestAuthorities() {
    // With prompt = no, req takes the subject from the command line without asking; the authority
    // section is chosen by -extensions and marks a certificate as able to sign others.
    write_text(dir_ / "req.cnf",
               "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
               "[authority]\nbasicConstraints = critical,CA:TRUE\n"
               "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n");
    // Each authority is a self-signed root with its own unencrypted P-256 key (-nodes), valid for
    // two days.
    for (const char* name : {"ours", "stranger"}) {
      openssl({"req",
               "-x509",
               "-new",
               "-config",
               path("req.cnf"),
               "-extensions",
               "authority",
               "-newkey",
               "ec",
               "-pkeyopt",
               "ec_paramgen_curve:P-256",
               "-nodes",
               "-keyout",
               path(std::string(name) + ".key"),
               "-out",
               path(std::string(name) + ".pem"),
               "-days",
               "2",
               "-subj",
               std::string("/CN=Vantae test authority ") + name});
    }
    // One server key and one signing request serve all three certificates; only the issuer and
    // subjectAltName differ between them.
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             path("server.key")});
    openssl({"req", "-new", "-config", path("req.cnf"), "-key", path("server.key"), "-subj",
             "/CN=127.0.0.1", "-out", path("server.csr")});
    // Host checking goes by subjectAltName: the first two name the IP the client dials, while
    // other-name names only a DNS name and so fails the host check although its issuer is trusted.
    issue("trusted", "ours", "IP:127.0.0.1");
    issue("untrusted", "stranger", "IP:127.0.0.1");
    issue("other-name", "ours", "DNS:elsewhere.test");
  }

  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }
  [[nodiscard]] NginxTls server(const std::string& name) const {
    return {dir_ / (name + ".pem"), dir_ / "server.key"};
  }

 private:
  // Writes an extension file for this certificate, then signs the shared request with the chosen
  // authority's key into name.pem.
  void issue(const std::string& name, const std::string& authority, const std::string& alt) {
    write_text(dir_ / (name + ".ext"),
               "basicConstraints = CA:FALSE\n"
               "keyUsage = critical,digitalSignature\n"
               "extendedKeyUsage = serverAuth\n"
               "subjectAltName = " +
                   alt + "\n");
    // The serial rises with each call (1, 2, 3 in the constructor's order), so no two certificates
    // from one authority share a serial.
    openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path(authority + ".pem"), "-CAkey",
             path(authority + ".key"), "-set_serial", std::to_string(++serial_), "-days", "2",
             "-extfile", path(name + ".ext"), "-out", path(name + ".pem")});
  }

  // Every file lives in this directory and is named through path().
  vantae::testing::TempDir dir_{"vantae-tls-"};
  int serial_ = 0;
};

class HttpTls : public ::testing::Test {
 protected:
  // The authorities are made once for the whole suite and shared by every test; each test still
  // gets its own root_ and its own servers.
  static void SetUpTestSuite() { authorities_ = new TestAuthorities(); }
  static void TearDownTestSuite() {
    delete authorities_;
    authorities_ = nullptr;
  }

  void SetUp() override { write_text(root_ / "hello.txt", "hello over tls\n"); }

  // On failure this records a non-fatal failure and returns nullptr, so callers check the pointer
  // with ASSERT_TRUE before use.
  std::unique_ptr<NginxServer> serve(const std::string& certificate) {
    auto started = NginxServer::start(root_.path(), authorities_->server(certificate));
    EXPECT_TRUE(started) << started.error().message();
    return started ? std::move(*started) : nullptr;
  }

  // An empty ca_file leaves the client on the system's store, as the first test's cases use it.
  [[nodiscard]] static HttpRequest request(const NginxServer& nginx, const std::string& ca_file) {
    HttpRequest request;
    request.url = nginx.url() + "/hello.txt";
    request.ca_file = ca_file;
    return request;
  }

  static TestAuthorities* authorities_;
  vantae::testing::TempDir root_{"vantae-tls-root-"};
};

TestAuthorities* HttpTls::authorities_ = nullptr;

TEST_F(HttpTls, OnlyACertificateForTheHostFromATrustedAuthorityIsAccepted) {
  struct Case {
    const char* certificate;
    bool our_authority;  // false: the system's store
    const char* detail;  // libcurl's own text; empty when the request succeeds
  };
  const Case cases[] = {
      {"trusted", true, ""},
      {"trusted", false, "SSL certificate problem: unable to get local issuer certificate"},
      {"untrusted", true, "SSL certificate problem: unable to get local issuer certificate"},
      {"other-name", true,
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + (c.our_authority ? "" : ", system store"));
    auto nginx = serve(c.certificate);
    ASSERT_TRUE(nginx);
    ASSERT_EQ(nginx->url().rfind("https://", 0), 0u);
    const HttpRequest get = request(*nginx, c.our_authority ? authorities_->path("ours.pem") : "");
    auto answer = platform::http_get_body(get, 1024);
    // An empty detail marks the one case expected to succeed.
    if (*c.detail == '\0') {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(answer->head.status, 200);
      EXPECT_EQ(answer->body, "hello over tls\n");
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpErrorKind::kConnectionFailed);
    EXPECT_EQ(answer.error().message(), get.url + ": Connection Failed: " + c.detail);
    // A rejected handshake sends no request, so nginx has nothing to log.
    EXPECT_TRUE(nginx->access_log().empty());
  }
}

// Counts the openings of one file; each opening of the CA file is one loading of the store.
class OpenCounter {
 public:
  // IN_NONBLOCK makes read fail at once when no events wait, which ends the loop in take(); if
  // inotify_init1 fails, fd_ stays negative and ok() reports it.
  explicit OpenCounter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  ~OpenCounter() { ::close(fd_); }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }

  // The openings since the last call.
  int take() {
    int opens = 0;
    // The buffer is aligned for inotify_event because events are read in place: each is a fixed
    // header followed by len bytes of name.
    alignas(inotify_event) char events[4096];
    // Drains every queued event; the loop stops when read returns 0 or fails once the queue is
    // empty.
    for (ssize_t n; (n = ::read(fd_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_OPEN) != 0) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  int fd_;
};

TEST_F(HttpTls, ManyRequestsShareOneConnectionAndTheAuthoritiesAreReadOnce) {
  // A file of its own: libcurl keeps a loaded store by the file's name.
  const fs::path ca_file = root_ / "authorities.pem";
  // A copy under this test's root gives the file a name no earlier test has loaded.
  fs::copy_file(authorities_->path("ours.pem"), ca_file);
  // The watch is in place before the first request, so the first loading is counted too.
  OpenCounter opens(ca_file.string());
  ASSERT_TRUE(opens.ok());

  auto nginx = serve("trusted");
  ASSERT_TRUE(nginx);
  constexpr int kRequests = 200;
  const HttpRequest get = request(*nginx, ca_file.string());
  for (int i = 0; i < kRequests; ++i) {
    auto answer = platform::http_get_body(get, 1024);
    ASSERT_TRUE(answer) << i << ": " << answer.error().message();
    EXPECT_EQ(answer->body, "hello over tls\n");
  }
  // 200 requests and exactly one opening mean the store was read once and reused.
  EXPECT_EQ(opens.take(), 1);
  // nginx logs a request once its answer is sent, which can be after the client has it all.
  auto log = nginx->access_log();
  // Polls every 10 ms for up to 500 tries, about five seconds, until all 200 entries appear.
  for (int i = 0; i < 500 && log.size() < kRequests; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = nginx->access_log();
  }
  EXPECT_EQ(log.size(), static_cast<std::size_t>(kRequests));
  std::set<std::uint64_t> connections;
  // Each entry carries nginx's connection number; one distinct number means every request went
  // over the same connection.
  for (const auto& entry : log) connections.insert(entry.connection);
  EXPECT_EQ(connections.size(), 1u);

  // A new connection with a new handshake verifies against the store already loaded.
  auto other = serve("trusted");
  ASSERT_TRUE(other);
  auto answer = platform::http_get_body(request(*other, ca_file.string()), 1024);
  ASSERT_TRUE(answer) << answer.error().message();
  // take() counts only since the call above, so 0 means the second server's handshake caused no
  // new opening.
  EXPECT_EQ(opens.take(), 0);
}

}  // namespace
