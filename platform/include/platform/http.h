#pragma once

// A small HTTP/1.1 client: one GET per call, the answer's status handed to the caller before any
// byte of its body, the body handed on in chunks as it arrives. Connections are kept open and
// reused by later calls to the same server; no result depends on whether a call got a new one.
//
// Fixed rules for every request: redirects (3xx with a Location) are followed up to
// `max_redirects` in a row and one more fails the request; only http and https are allowed, also
// as redirect targets; no proxy is used; TLS is verified against the system's CA store (or the
// request's `ca_file`); gzip is the one coding asked for ("Accept-Encoding: gzip") and is decoded,
// so every byte count applies to the decoded body, and an answer in any other coding (or in gzip
// twice) is refused at its head, before any byte of it is decoded (`kNetworkError`, the detail
// naming the coding); an answer of 400 or above is a failed request, its body unread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

/// One request header added to a GET (the patcher only ever adds "Range").
struct HttpHeader {
  std::string name;
  std::string value;
};

/// A stall limit: the request fails when fewer than `bytes_per_second` bytes per second arrive
/// for `duration`.
struct HttpLowSpeedLimit {
  std::uint64_t bytes_per_second = 1;
  std::chrono::seconds duration{60};
};

/// What to fetch and under which limits.
struct HttpRequest {
  /// An absolute http:// or https:// address. Anything else fails with `HttpErrorKind::kBadUrl`.
  std::string url;
  /// The one optional added header.
  std::optional<HttpHeader> header;
  /// Bound on establishing the connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  /// Bound on the whole request, body included; zero means none.
  std::chrono::milliseconds total_timeout{0};
  /// Stall limit while the answer arrives; none when absent.
  std::optional<HttpLowSpeedLimit> low_speed_limit;
  /// Redirects followed in a row; one more fails with `kTooManyRedirects`.
  int max_redirects = 4;
  /// A PEM file of the authorities TLS is verified against, in place of the system's CA store;
  /// empty means the system's store. Only tests set it.
  std::string ca_file;
  /// When given: once it holds true the request stops within about a second, also while no byte
  /// arrives, and fails with `kAborted`.
  const std::atomic<bool>* cancel = nullptr;
};

/// The answer's head, as seen before its body.
struct HttpHead {
  /// The final status code (after redirects).
  long status = 0;
  /// The address that gave this answer.
  std::string effective_url;
  /// Whether at least one redirect was followed.
  bool redirected = false;
};

/// Why a request failed.
enum class HttpErrorKind {
  kBadUrl,            ///< not an absolute http(s) address, or a redirect to one that is not
  kDnsFailed,         ///< the host name could not be resolved
  kConnectionFailed,  ///< no connection, or the TLS handshake / certificate check failed
  kTimedOut,          ///< the connect, total or low-speed limit ran out
  kTooManyRedirects,  ///< more than `max_redirects` redirects in a row
  kNetworkError,      ///< the transfer broke off (reset, cut body, bad coding, ...)
  kStatus,            ///< the answer's status was 400 or above
  kAborted,           ///< a callback of the caller asked to stop
  kBodyTooLarge,      ///< `http_get_body` and `http_get_streamed`: the body exceeded its bound
  kOutOfMemory,       ///< `http_get_body` and `http_get_streamed`: no memory for the next chunk
};

/// The display name of a kind: "Bad URL", "Dns Failed", "Connection Failed", "Timed Out",
/// "Too Many Redirects", "Network Error", "Status", "Aborted", "Body Too Large", "Out Of Memory".
std::string_view http_error_kind_name(HttpErrorKind kind);

/// A failed request with everything needed to describe it.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::kNetworkError;
  /// The address first requested.
  std::string url;
  /// The address last requested (differs from `url` after redirects).
  std::string effective_url;
  /// Whether at least one redirect was followed.
  bool redirected = false;
  /// The status of the answer when a head was received (always for `kStatus`), else 0.
  long status = 0;
  /// The library's own description of the fault, possibly empty.
  std::string detail;

  /// The display text, with the password of each address shown as "***"
  /// (`vantae::redact_address_password`):
  /// - `kStatus`: "{effective_url}: status code {status}", plus " (redirected from {url})" when
  ///   redirects were followed;
  /// - otherwise: "{url}: {kind name}", plus ": {detail}" when there is a detail.
  [[nodiscard]] std::string message() const;
};

template <class T>
using HttpResult = tl::expected<T, HttpError>;

/// Called once with the head of an answer below 400, before any body byte. Return false to abort
/// the request (it then fails with `kAborted`).
using HttpHeadCallback = std::function<bool(const HttpHead&)>;
/// Called with each chunk of the decoded body as it arrives (at most 128 KiB, never empty).
/// Return false to abort the request (it then fails with `kAborted`).
using HttpBodyCallback = std::function<bool(std::string_view chunk)>;

/// Makes one GET. `on_head` runs exactly once for every answer below 400 (also for an empty
/// body), then `on_body` for each chunk. Returns the head of the answer when the whole body was
/// delivered, else the failure. Safe to call from several threads at once.
HttpResult<HttpHead> http_get(const HttpRequest& request, const HttpHeadCallback& on_head,
                              const HttpBodyCallback& on_body);

/// A whole small answer.
struct HttpBody {
  HttpHead head;
  std::string body;
};

/// Makes one GET and collects the whole body of any answer below 400 that `accept` (when given)
/// returns true for; an answer it refuses fails with `kAborted` before any of its body is read.
/// A body longer than `max_bytes` fails with `kBodyTooLarge` (detail "body exceeds {max_bytes}
/// bytes"); one that no longer fits in memory with `kOutOfMemory` (detail "no memory for a body
/// of more than {bytes held} bytes").
HttpResult<HttpBody> http_get_body(const HttpRequest& request, std::size_t max_bytes,
                                   const HttpHeadCallback& accept = {});

/// Gives the next chunk of a body as it arrives, waiting for it; the chunk stays valid until the
/// next call. An empty chunk ends the body (early when the transfer failed), and so does every
/// later call.
using HttpBodyReader = std::function<std::string_view()>;

/// `http_get_body` without holding the body: the GET runs on a thread of its own while `read`,
/// called once on the calling thread, takes the body through the reader it is given, chunk by
/// chunk as it arrives (a few chunks at most wait between the two, and the transfer waits on a
/// slow reader). Whatever `read` leaves unread is still fetched and counted against `max_bytes`,
/// so the result is that of `http_get_body` on the same answer, without its body: the head, or
/// the transfer's failure, which then wins over anything `read` made of what it saw.
/// `accept` runs on the transfer's thread.
HttpResult<HttpHead> http_get_streamed(const HttpRequest& request, std::size_t max_bytes,
                                       const HttpHeadCallback& accept,
                                       const std::function<void(const HttpBodyReader&)>& read);

}  // namespace platform
