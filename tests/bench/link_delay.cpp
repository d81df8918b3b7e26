// link-delay: holds every packet of one netfilter queue for a fixed time, then lets it go.
//
//   link-delay --queue NUM --delay-us MICROSECONDS
//
// Meant for a network namespace of its own whose loopback INPUT chain sends TCP to the queue
// (iptables -A INPUT -i lo -p tcp -j NFQUEUE --queue-num NUM): every packet crosses INPUT once,
// so a delay of RTT/2 gives each direction half the round trip, and TCP sees the whole of it
// (handshake, slow start, windows). Prints "ready" on standard output once the queue is bound;
// SIGTERM or SIGINT releases every held packet and ends it. Built by scripts/bench-network.

#include <arpa/inet.h>
#include <errno.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

constexpr std::uint32_t kQueueMaxLen = 1u << 16;
constexpr unsigned kSocketBufferBytes = 64u << 20;

volatile sig_atomic_t g_stop = 0;

struct Held {
  std::uint32_t id;
  std::int64_t due_ns;
};

struct State {
  std::int64_t delay_ns = 0;
  std::deque<Held> held;
  std::uint64_t packets = 0;
  std::int64_t late_ns_total = 0;
  std::int64_t late_ns_max = 0;
};

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int on_packet(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* opaque) {
  auto* state = static_cast<State*>(opaque);
  const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
  if (header == nullptr) return 0;
  state->held.push_back({ntohl(header->packet_id), now_ns() + state->delay_ns});
  ++state->packets;
  return 0;
}

// The delay is the same for every packet, so the held queue is in id order and one batch
// verdict (every id up to the last due one) releases all that are due.
void release_due(nfq_q_handle* queue, State& state, std::int64_t now) {
  std::uint32_t last = 0;
  bool any = false;
  while (!state.held.empty() && state.held.front().due_ns <= now) {
    const std::int64_t late = now - state.held.front().due_ns;
    state.late_ns_total += late;
    if (late > state.late_ns_max) state.late_ns_max = late;
    last = state.held.front().id;
    any = true;
    state.held.pop_front();
  }
  if (any) nfq_set_verdict_batch(queue, last, NF_ACCEPT);
}

int fail(const char* what) {
  std::fprintf(stderr, "link-delay: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  long queue_num = -1;
  long long delay_us = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--queue") {
      queue_num = std::strtol(argv[i + 1], nullptr, 10);
    } else if (name == "--delay-us") {
      delay_us = std::strtoll(argv[i + 1], nullptr, 10);
    }
  }
  if (queue_num < 0 || queue_num > 65535 || delay_us < 0) {
    std::fprintf(stderr, "usage: link-delay --queue NUM --delay-us MICROSECONDS\n");
    return 2;
  }

  State state;
  state.delay_ns = delay_us * 1000;

  nfq_handle* handle = nfq_open();
  if (handle == nullptr) return fail("nfq_open");
  nfq_q_handle* queue =
      nfq_create_queue(handle, static_cast<std::uint16_t>(queue_num), on_packet, &state);
  if (queue == nullptr) return fail("nfq_create_queue");
  // Only the verdict needs the packet, not its bytes.
  if (nfq_set_mode(queue, NFQNL_COPY_META, 0) < 0) return fail("nfq_set_mode");
  if (nfq_set_queue_maxlen(queue, kQueueMaxLen) < 0) return fail("nfq_set_queue_maxlen");
  // Without this flag the kernel splits every large loopback segment before queueing it.
  nfq_set_queue_flags(queue, NFQA_CFG_F_GSO, NFQA_CFG_F_GSO);

  const int fd = nfq_fd(handle);
  nfnl_rcvbufsiz(nfq_nfnlh(handle), kSocketBufferBytes);
  const int on = 1;
  setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);

  struct sigaction action {};
  action.sa_handler = [](int) { g_stop = 1; };
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  std::printf("ready\n");
  std::fflush(stdout);

  static char buffer[1 << 16];
  while (g_stop == 0) {
    timespec timeout{1, 0};
    if (!state.held.empty()) {
      const std::int64_t wait = state.held.front().due_ns - now_ns();
      const std::int64_t clamped = wait < 0 ? 0 : wait;
      timeout.tv_sec = static_cast<time_t>(clamped / 1000000000);
      timeout.tv_nsec = static_cast<long>(clamped % 1000000000);
    }
    pollfd poll_fd{fd, POLLIN, 0};
    const int ready = ppoll(&poll_fd, 1, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) return fail("ppoll");
    if (ready > 0) {
      while (true) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
          if (errno == ENOBUFS) continue;
          return fail("recv");
        }
        nfq_handle_packet(handle, buffer, static_cast<int>(n));
      }
    }
    release_due(queue, state, now_ns());
  }
  const std::uint64_t released = state.packets - state.held.size();
  const long long late_mean_us =
      released > 0 ? static_cast<long long>(state.late_ns_total / 1000 / released) : 0;
  std::fprintf(stderr,
               "link-delay: %llu packets delayed by %lld us, released late by %lld us on "
               "average, %lld us at most\n",
               static_cast<unsigned long long>(state.packets), delay_us, late_mean_us,
               static_cast<long long>(state.late_ns_max / 1000));
  if (!state.held.empty()) nfq_set_verdict_batch(queue, state.held.back().id, NF_ACCEPT);
  nfq_destroy_queue(queue);
  nfq_close(handle);
  return 0;
}
