#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_system.h"
#include "platform/http.h"
#include "platform/thread.h"
#include "vantae/address_text.h"

namespace platform {
namespace {

// Each chunk handed to the caller is at most this long: the receive buffer's size.
constexpr long kChunkBytes = 128 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

// Transfer handles outlive their requests so that a handle's open connections, TLS sessions and
// resolved names serve the requests after it. libcurl does not support one connection cache used
// by transfers on several threads at once, so each handle keeps its own and serves one request at
// a time; TLS sessions and resolved names, which libcurl can share under locks, are shared by all
// handles. A request takes an idle handle or makes one, and a handle goes back reset to libcurl's
// defaults, so every request starts from fresh settings. (The CA store is still read for each new
// connection: libcurl caches it only when no CA folder is set, and the system's build sets one.)
class HandlePool {
 public:
  HandlePool() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }

  CURL* take() {
    {
      std::lock_guard guard(mutex_);
      if (!idle_.empty()) {
        CURL* easy = idle_.back();
        idle_.pop_back();
        return easy;
      }
    }
    CURL* easy = curl_easy_init();
    if (easy != nullptr && share_ != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    return easy;
  }

  void give_back(CURL* easy) {
    curl_easy_reset(easy);  // keeps connections, sessions and the share
    std::lock_guard guard(mutex_);
    idle_.push_back(easy);
  }

 private:
  static std::mutex* lock_for(curl_lock_data data, void* user) {
    auto& locks = static_cast<HandlePool*>(user)->locks_;
    const auto index = static_cast<std::size_t>(data);
    return index < locks.size() ? &locks[index] : nullptr;
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    if (std::mutex* m = lock_for(data, user)) m->lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    if (std::mutex* m = lock_for(data, user)) m->unlock();
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

// Never destroyed: a request may still run on another thread while the program exits, and the
// system closes the idle connections then.
HandlePool& handle_pool() {
  static HandlePool& pool = *new HandlePool();
  return pool;
}

// One request's use of a pooled handle.
class Lease {
 public:
  Lease() : easy_(handle_pool().take()) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (easy_ != nullptr) handle_pool().give_back(easy_);
  }
  [[nodiscard]] CURL* get() const { return easy_; }

 private:
  CURL* easy_;
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl guesses "http://" for an address without a scheme; the client refuses such text
// instead, so a server setting of "/" cannot turn into a request to some host.
bool is_absolute_http_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string_view name(scheme);
  const bool ok = name == "http" || name == "https";
  curl_free(scheme);
  return ok;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpErrorKind::kBadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::kDnsFailed;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return HttpErrorKind::kConnectionFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::kTimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorKind::kTooManyRedirects;
    default:
      return HttpErrorKind::kNetworkError;
  }
}

// The state of one transfer, seen by the write callback.
struct Transfer {
  CURL* easy = nullptr;
  const HttpHeadCallback* on_head = nullptr;
  const HttpBodyCallback* on_body = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool head_seen = false;
  bool status_failed = false;
  bool aborted = false;
  HttpHead head;
  // The Content-Encoding values of the head being received, joined with ", ".
  std::string encoding;
  // The encoding of an answer refused at its head.
  std::optional<std::string> refused_encoding;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Whether an answer coded as `encoding` (a Content-Encoding list) is one that was asked for:
// identity, or gzip once. libcurl would decode any coding it knows, each with its own memory
// needs (a zstd window may take 128 MiB), and a coding applied twice multiplies what a small body
// expands to.
bool is_accepted_encoding(std::string_view encoding) {
  int gzip = 0;
  while (!encoding.empty()) {
    const std::size_t comma = encoding.find(',');
    const std::string_view coding = trimmed(encoding.substr(0, comma));
    encoding = comma == std::string_view::npos ? std::string_view{} : encoding.substr(comma + 1);
    if (coding.empty() || equals_ignoring_case(coding, "identity")) continue;
    if (!equals_ignoring_case(coding, "gzip") || ++gzip > 1) return false;
  }
  return true;
}

void read_head(Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective);
  long redirects = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  transfer.head.status = status;
  transfer.head.effective_url = effective != nullptr ? effective : "";
  transfer.head.redirected = redirects > 0;
}

// Returns false when the transfer must stop: a status of 400 or above, or the caller said so.
bool deliver_head(Transfer& transfer) {
  transfer.head_seen = true;
  read_head(transfer);
  if (transfer.head.status >= 400) {
    transfer.status_failed = true;
    return false;
  }
  if (!(*transfer.on_head)(transfer.head)) {
    transfer.aborted = true;
    return false;
  }
  return true;
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer.head_seen && !deliver_head(transfer)) return CURL_WRITEFUNC_ERROR;
  size_t offset = 0;
  while (offset < length) {
    const size_t piece = std::min(length - offset, static_cast<size_t>(kChunkBytes));
    if (!(*transfer.on_body)(std::string_view(data + offset, piece))) {
      transfer.aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
    offset += piece;
  }
  return length;
}

// Sees the head's lines before libcurl sets up any decoding of the body, so that an answer in a
// coding that was not asked for is refused before one byte of it is decoded, and an answer of 400
// or above before its body is read at all.
size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (transfer.head_seen) return length;  // trailers
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer.encoding.clear();  // a new answer: an interim one or a redirect came before
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos &&
      equals_ignoring_case(trimmed(line.substr(0, colon)), "content-encoding")) {
    if (!transfer.encoding.empty()) transfer.encoding += ", ";
    transfer.encoding += trimmed(line.substr(colon + 1));
    return length;
  }
  if (!trimmed(line).empty()) return length;
  // The end of a head.
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    transfer.head_seen = true;
    read_head(transfer);
    transfer.status_failed = true;
    return 0;
  }
  if (!is_accepted_encoding(transfer.encoding)) {
    transfer.refused_encoding = transfer.encoding;
    return 0;
  }
  return length;
}

// libcurl calls this about once a second even while nothing arrives, which the body callback
// cannot see.
int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.cancel->load()) return 0;
  transfer.aborted = true;
  return 1;
}

}  // namespace

std::string_view http_error_kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::kBadUrl:
      return "Bad URL";
    case HttpErrorKind::kDnsFailed:
      return "Dns Failed";
    case HttpErrorKind::kConnectionFailed:
      return "Connection Failed";
    case HttpErrorKind::kTimedOut:
      return "Timed Out";
    case HttpErrorKind::kTooManyRedirects:
      return "Too Many Redirects";
    case HttpErrorKind::kNetworkError:
      return "Network Error";
    case HttpErrorKind::kStatus:
      return "Status";
    case HttpErrorKind::kAborted:
      return "Aborted";
    case HttpErrorKind::kBodyTooLarge:
      return "Body Too Large";
    case HttpErrorKind::kOutOfMemory:
      return "Out Of Memory";
  }
  return "Network Error";
}

std::string HttpError::message() const {
  // The request still carries the password; the text that shows the address does not.
  const std::string shown_url = vantae::redact_address_password(url);
  if (kind == HttpErrorKind::kStatus) {
    std::string text =
        vantae::redact_address_password(effective_url) + ": status code " + std::to_string(status);
    if (redirected) text += " (redirected from " + shown_url + ")";
    return text;
  }
  std::string text = shown_url + ": " + std::string(http_error_kind_name(kind));
  if (!detail.empty()) text += ": " + detail;
  return text;
}

HttpResult<HttpHead> http_get(const HttpRequest& request, const HttpHeadCallback& on_head,
                              const HttpBodyCallback& on_body) {
  HttpError error;
  error.url = request.url;
  error.effective_url = request.url;
  if (!is_absolute_http_url(request.url)) {
    error.kind = HttpErrorKind::kBadUrl;
    error.detail = "not an absolute http or https address";
    return tl::unexpected(std::move(error));
  }

  global_init();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (request.header) {
    const std::string line = request.header->name + ": " + request.header->value;
    headers.reset(curl_slist_append(nullptr, line.c_str()));
    if (!headers) {
      error.detail = "out of memory";
      return tl::unexpected(std::move(error));
    }
  }
  // Declared after what the handle points to, so the handle is reset before that goes away.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  const Lease easy;
  if (easy.get() == nullptr) {
    error.detail = "cannot create a transfer handle";
    return tl::unexpected(std::move(error));
  }
  CURL* handle = easy.get();
  transfer.easy = handle;
  transfer.on_head = &on_head;
  transfer.on_body = &on_body;

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "vantae-http/1");
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kChunkBytes);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  }
  if (request.low_speed_limit) {
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(request.low_speed_limit->bytes_per_second));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.low_speed_limit->duration.count()));
  }
  if (!request.ca_file.empty()) {
    // Only the file: the system's CA folder must not vouch for a server as well.
    curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  } else {
    use_system_ca_store(handle);
  }
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  if (request.cancel != nullptr) {
    transfer.cancel = request.cancel;
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  }

  const CURLcode code = curl_easy_perform(handle);

  // An answer without body bytes never reaches the write callback.
  if (code == CURLE_OK && !transfer.head_seen) deliver_head(transfer);

  read_head(transfer);
  error.effective_url =
      transfer.head.effective_url.empty() ? request.url : transfer.head.effective_url;
  error.redirected = transfer.head.redirected;
  if (transfer.head_seen || code == CURLE_OK) error.status = transfer.head.status;

  if (transfer.status_failed) {
    error.kind = HttpErrorKind::kStatus;
    return tl::unexpected(std::move(error));
  }
  if (transfer.refused_encoding) {
    error.kind = HttpErrorKind::kNetworkError;
    error.detail = "the answer's content encoding \"" + *transfer.refused_encoding +
                   "\" was not asked for (only gzip is accepted)";
    return tl::unexpected(std::move(error));
  }
  if (transfer.aborted) {
    error.kind = HttpErrorKind::kAborted;
    error.detail = "stopped by the receiver";
    return tl::unexpected(std::move(error));
  }
  if (code != CURLE_OK) {
    error.kind = kind_of(code);
    error.detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return tl::unexpected(std::move(error));
  }
  return transfer.head;
}

namespace {

// The bound of a body that is collected or handed on: counts what arrives and notes why a chunk
// was refused.
struct BodyBound {
  std::size_t max_bytes = 0;
  std::size_t received = 0;
  bool too_large = false;
  bool out_of_memory = false;

  bool admit(std::size_t bytes) {
    if (bytes > max_bytes - received) {
      too_large = true;
      return false;
    }
    received += bytes;
    return true;
  }

  // The failure of a transfer that this bound may have stopped.
  [[nodiscard]] HttpError failure(HttpError error) const {
    if (too_large) {
      error.kind = HttpErrorKind::kBodyTooLarge;
      error.detail = "body exceeds " + std::to_string(max_bytes) + " bytes";
    } else if (out_of_memory) {
      error.kind = HttpErrorKind::kOutOfMemory;
      error.detail = "no memory for a body of more than " + std::to_string(received) + " bytes";
    }
    return error;
  }
};

// The chunks of a body on their way from the transfer's thread to the reader's. At most
// `kQueuedChunks` wait: the transfer then waits for the reader, so the body is never held.
class ChunkQueue {
 public:
  static constexpr std::size_t kQueuedChunks = 8;

  ChunkQueue() { spare_.reserve(kQueuedChunks); }

  // The transfer's side: queues a copy of `chunk`, waiting while the queue is full; drops it once
  // the reader is done. Throws std::bad_alloc.
  void push(std::string_view chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return dropping_ || queued_.size() < kQueuedChunks; });
    if (dropping_) return;
    std::string copy;
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
    copy.assign(chunk);
    queued_.push_back(std::move(copy));
    changed_.notify_all();
  }

  // The transfer's side: no more chunks come.
  void finish() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  // The reader's side: the next chunk, valid until the next call; empty at the end.
  std::string_view next() {
    std::unique_lock lock(mutex_);
    if (spare_.size() < kQueuedChunks && reading_.capacity() > 0) {
      spare_.push_back(std::exchange(reading_, {}));
    }
    changed_.wait(lock, [&] { return ended_ || !queued_.empty(); });
    if (queued_.empty()) return {};
    reading_ = std::move(queued_.front());
    queued_.pop_front();
    changed_.notify_all();
    return reading_;
  }

  // The reader's side: it reads no more; what still arrives is dropped.
  void stop_reading() {
    const std::lock_guard lock(mutex_);
    dropping_ = true;
    queued_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;  // chunks read, kept for their storage
  std::string reading_;
  bool ended_ = false;
  bool dropping_ = false;
};

}  // namespace

HttpResult<HttpBody> http_get_body(const HttpRequest& request, std::size_t max_bytes,
                                   const HttpHeadCallback& accept) {
  HttpBody result;
  BodyBound bound{max_bytes};
  auto head = http_get(
      request, [&](const HttpHead& seen) { return !accept || accept(seen); },
      [&](std::string_view chunk) {
        if (!bound.admit(chunk.size())) return false;
        // The allocation must not throw through libcurl's C frames.
        try {
          result.body.append(chunk);
        } catch (const std::bad_alloc&) {
          bound.received -= chunk.size();
          bound.out_of_memory = true;
          return false;
        }
        return true;
      });
  if (!head) return tl::unexpected(bound.failure(std::move(head.error())));
  result.head = std::move(*head);
  return result;
}

HttpResult<HttpHead> http_get_streamed(const HttpRequest& request, std::size_t max_bytes,
                                       const HttpHeadCallback& accept,
                                       const std::function<void(const HttpBodyReader&)>& read) {
  ChunkQueue queue;
  BodyBound bound{max_bytes};
  std::optional<HttpResult<HttpHead>> result;
  std::exception_ptr thrown;
  auto transfer = Thread::start({.name = "http body"}, [&] {
    try {
      result = http_get(
          request, [&](const HttpHead& seen) { return !accept || accept(seen); },
          [&](std::string_view chunk) {
            if (!bound.admit(chunk.size())) return false;
            // The allocation must not throw through libcurl's C frames.
            try {
              queue.push(chunk);
            } catch (const std::bad_alloc&) {
              bound.received -= chunk.size();
              bound.out_of_memory = true;
              return false;
            }
            return true;
          });
    } catch (...) {
      thrown = std::current_exception();
    }
    queue.finish();
  });
  if (!transfer) {
    // No thread to spare: the body is held whole after all, and read from there.
    auto whole = http_get_body(request, max_bytes, accept);
    std::string_view rest = whole ? std::string_view(whole->body) : std::string_view();
    read([&] { return std::exchange(rest, {}); });
    if (!whole) return tl::unexpected(std::move(whole.error()));
    return std::move(whole->head);
  }
  {
    // Also when `read` throws: the transfer must not wait for a reader that is gone.
    struct StopReading {
      ChunkQueue& queue;
      ~StopReading() { queue.stop_reading(); }
    } stop{queue};
    read([&] { return queue.next(); });
  }
  (void)transfer->join();
  if (thrown) std::rethrow_exception(thrown);
  if (!*result) return tl::unexpected(bound.failure(std::move(result->error())));
  return std::move(**result);
}

}  // namespace platform
