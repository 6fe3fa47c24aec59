#include "sysproxy/sysproxy.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/env.h"
#include "http/host.h"
#include "http/idn.h"
#include "http/transport.h"

namespace zentora::sysproxy {
namespace detail {
namespace {

// The non-empty pieces of `list` between runs of the separator characters.
std::vector<std::string_view> splitRuns(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < list.size()) {
    i = list.find_first_not_of(separators, i);
    if (i == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(list.find_first_of(separators, i), list.size());
    out.push_back(list.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

std::string cacheKey(const http::URL& address) {
  return address.Origin() + address.Path();
}

bool environmentDecides() {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    if (const auto value = base::GetEnv(name); value && !value->empty()) {
      return true;
    }
  }
  return false;
}

std::string chooseProxy(std::string_view list, std::string_view scheme) {
  std::string_view fallback;
  for (const std::string_view entry : splitRuns(list, "; \t")) {
    if (base::EqualFoldAscii(entry, "DIRECT")) {
      if (fallback.empty()) {
        return "";
      }
      continue;
    }
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (fallback.empty()) {
        fallback = entry;
      }
      continue;
    }
    if (base::EqualFoldAscii(entry.substr(0, eq), scheme)) {
      return std::string(entry.substr(eq + 1));
    }
  }
  return std::string(fallback);
}

std::optional<http::URL> parseProxyURL(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::string full(text);
  if (full.find("://") == std::string::npos) {
    full.insert(0, "http://");
  }
  auto url = http::URL::Parse(full);
  if (!url || url->Host().empty()) {
    return std::nullopt;
  }
  return std::move(*url);
}

bool bypassed(std::string_view host, std::string_view list) {
  const std::string h = base::AsciiLower(host);
  for (const std::string_view rawEntry : splitRuns(list, "; ")) {
    const std::string entry = base::AsciiLower(rawEntry);
    if (entry == "<local>") {
      // A name without a point that is no address literal: an address
      // without a point is an IPv6 one, and only those hold colons.
      if (h.find_first_of(".:") == std::string::npos) {
        return true;
      }
      continue;
    }
    std::string_view pattern = entry;
    if (const std::size_t sep = pattern.find("://"); sep != std::string_view::npos) {
      pattern.remove_prefix(sep + 3);
    }
    if (const auto hostPort = http::SplitHostPort(pattern)) {
      pattern = hostPort->first;
    }
    const std::string asciiPattern = base::AsciiLower(http::HostPatternToASCII(pattern));
    if (wildcardMatch(asciiPattern, h)) {
      return true;
    }
  }
  return false;
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) {
      pieces.push_back(pattern.substr(start));
      break;
    }
    pieces.push_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  if (pieces.size() == 1) {
    return pattern == text;
  }
  if (!text.starts_with(pieces.front())) {
    return false;
  }
  text.remove_prefix(pieces.front().size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t at = text.find(pieces[i]);
    if (at == std::string_view::npos) {
      return false;
    }
    text.remove_prefix(at + pieces[i].size());
  }
  return text.ends_with(pieces.back());
}

std::optional<http::URL> resolver::proxyFor(const base::Context& ctx, const http::URL& address) {
  if (!lookup) {
    return std::nullopt;
  }
  const std::string key = cacheKey(address);
  {
    std::lock_guard lock(mu_);
    if (const auto it = cache_.find(key); it != cache_.end() && now() < it->second.expires) {
      return it->second.proxy;
    }
  }
  std::optional<http::URL> result = resolve(ctx, address);
  if (ctx.Done()) {
    return result;  // perhaps cut short: no answer to keep
  }
  {
    std::lock_guard lock(mu_);
    cache_.insert_or_assign(key, cacheEntry{result, now() + kAnswerLifetime});
  }
  return result;
}

// The lookup thread writes the slot once, as its last act, so a task whose
// slot is filled is joined at once.
struct resolver::task {
  std::mutex mu;
  std::condition_variable ready;
  std::optional<answer> value;  // guarded by mu
  std::jthread thread;          // last: joined before the slot goes

  bool finished() {
    std::lock_guard lock(mu);
    return value.has_value();
  }
};

resolver::~resolver() {
  // Nobody else can reach the resolver now, so late_ needs no lock. All are
  // asked first so that they stop side by side; clearing joins them.
  for (const auto& t : late_) {
    t->thread.request_stop();
  }
  late_.clear();
}

std::optional<http::URL> resolver::resolve(const base::Context& ctx, const http::URL& address) {
  if (!lookup) {
    return std::nullopt;
  }
  std::shared_ptr<task> t;
  try {
    t = std::make_shared<task>();
    t->thread = std::jthread([slot = t.get(), fn = lookup, address](const std::stop_token& stop) {
      answer a;
      try {
        lookupResult r = fn(address, stop);
        a.bypass = std::move(r.bypass);
        if (!r.err) {
          a.proxy = std::move(r.proxy);
        }
        // NOLINTNEXTLINE(bugprone-empty-catch): a lookup that throws has failed, like an error
      } catch (const std::exception&) {
      }
      {
        std::lock_guard lock(slot->mu);
        slot->value = std::move(a);
      }
      slot->ready.notify_all();
    });
  } catch (const std::exception&) {
    return std::nullopt;  // no thread could be started (threads or memory exhausted): go direct
  }
  std::optional<answer> got;
  {
    const base::Context::Registration wake = ctx.OnDone([t] {
      const std::lock_guard lock(t->mu);
      t->ready.notify_all();
    });
    std::unique_lock lock(t->mu);
    std::optional<answer>& value = t->value;
    t->ready.wait_for(lock, timeout, [&] { return value.has_value() || ctx.Done(); });
    got = std::move(value);  // a moved-from slot still counts as filled
  }
  if (!got) {
    // No answer in time, or none wanted any more: the lookup is kept to be joined later, and the late
    // ones that have ended since are joined now, outside the lock.
    std::vector<std::shared_ptr<task>> ended;
    {
      std::lock_guard lock(lateMu_);
      const auto firstEnded =
          std::partition(late_.begin(), late_.end(), [](const auto& l) { return !l->finished(); });
      ended.assign(std::make_move_iterator(firstEnded), std::make_move_iterator(late_.end()));
      late_.erase(firstEnded, late_.end());
      late_.push_back(std::move(t));
    }
    return std::nullopt;
  }
  if (got->proxy.empty() || bypassed(address.Hostname(), got->bypass)) {
    return std::nullopt;
  }
  return parseProxyURL(chooseProxy(got->proxy, address.Scheme()));
}

resolver& processResolver() {
  static resolver r(systemProxy);
  return r;
}

}  // namespace detail

base::Result<std::optional<http::URL>> Proxy(const base::Context& ctx, const http::URL& request) {
  if (detail::environmentDecides()) {
    auto chosen = http::ProxyFromEnvironment(request);
    if (!chosen) {
      // An unusable proxy address in the environment fails nothing here: the
      // request goes direct like after any other failure of the choice.
      return std::optional<http::URL>();
    }
    return chosen;
  }
  if (http::IsLoopbackHost(request.Hostname())) {
    return std::optional<http::URL>();
  }
  return detail::processResolver().proxyFor(ctx, request);
}

void InstallSystemProxy(const std::function<void(std::string_view)>& log) {
  if (!http::DefaultTransportIsStandard()) {
    if (log) {
      log(base::Format("выбор прокси не включён: %s подменён", http::kDefaultTransportName));
    }
    return;
  }
  http::StandardTransport()->SetProxy(Proxy);
}

}  // namespace zentora::sysproxy
