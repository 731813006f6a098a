/*
 * Stands in for the browser: open() decodes the address's query into a visit, records it and
 * starts a thread that runs the script on its own copy. From there a script can read the redirect
 * port and talk to the listener through loopback_exchange, which uses blocking sockets. The mutex
 * guards the visit and thread lists. Threads are joined in finish(), which the destructor also
 * calls.
 */
#include "tests/fakes/loopback_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace penwise::testing {

std::string AuthorizationVisit::value(std::string_view name) const {
  for (const auto& [key, found] : query) {
    if (key == name) return found;
  }
  return "";
}

std::uint16_t AuthorizationVisit::port() const {
  const auto redirect = platform::parse_url(value("redirect_uri"));
  // Gives 0 when redirect_uri is missing, does not parse or names no port.
  return redirect && redirect->port ? *redirect->port : 0;
}

std::string loopback_exchange(std::uint16_t port, std::string_view request,
                              std::optional<std::chrono::milliseconds> pause) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    bool sent = true;
    if (pause) {
      // A slow sender stops once the listener has answered, as a browser would.
      pollfd answered{fd, POLLIN, 0};
      // The zero timeout makes poll return 0 at once while nothing has arrived; a reply or a
      // closed connection ends the loop.
      for (std::size_t i = 0; sent && i < request.size() && ::poll(&answered, 1, 0) == 0; ++i) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
        // end the test process.
        sent = ::send(fd, request.data() + i, 1, MSG_NOSIGNAL) == 1;
        std::this_thread::sleep_for(*pause);
      }
    } else if (!request.empty()) {
      sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    char buffer[1024];
    // Reads until the peer closes or an error occurs, so a listener that stays silent and open
    // blocks the caller here.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string callback_request(std::string_view query, std::string_view method, std::string_view version) {
  return std::string(method) + " /oauth/callback?" + std::string(query) + " " + std::string(version) +
         "\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n";
}

LoopbackBrowser::LoopbackBrowser(Script script, bool opens) : script_(std::move(script)), opens_(opens) {}

LoopbackBrowser::~LoopbackBrowser() { finish(); }

bool LoopbackBrowser::open(const std::string& address) {
  AuthorizationVisit visit{address, {}};
  if (const auto url = platform::parse_url(address); url && url->query) visit.query = platform::form_decode(*url->query);
  std::lock_guard lock(mutex_);
  visits_.push_back(visit);
  // The visit is already recorded at this point, so a failed opening still shows up in visits().
  if (!opens_) return false;
  players_.emplace_back([script = script_, visit] { script(visit); });
  return true;
}

std::vector<AuthorizationVisit> LoopbackBrowser::visits() const {
  std::lock_guard lock(mutex_);
  return visits_;
}

void LoopbackBrowser::finish() {
  std::vector<std::thread> players;
  {
    std::lock_guard lock(mutex_);
    // Taking the threads out under the lock and joining after its release lets a running script
    // call visits() without deadlock. A second finish() finds an empty list.
    players.swap(players_);
  }
  for (auto& player : players) player.join();
}

}  // namespace penwise::testing
