#include "http/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/env.h"
#include "http/curl_api.h"
#include "http/trust.h"

namespace zentora::http {
namespace {

// How far a transfer may read ahead of the body's reader before it pauses.
constexpr std::size_t kReadAhead = std::size_t{64} * 1024;
// Longest single wait for socket activity; a context's end wakes it earlier.
constexpr int kPollMillis = 1000;

bool validHeaderName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool validHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// libcurl keeps the connections it may use again in the multi handle that
// ran the transfer (with its name lookups; the TLS sessions stay in the easy
// handle). So a transport keeps a few idle pairs of handles, each with its
// connections, and a request takes the one returned last, whose connection is
// the likeliest to be open still. A pair is used by one thread at a time;
// nothing of libcurl's is shared between pairs.
class handlePool {
 public:
  struct entry {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::uint64_t generation = 0;  // the pool's generation when taken
  };

  handlePool() = default;
  ~handlePool() {
    for (const entry& e : idle_) {
      destroy(e);
    }
  }
  handlePool(const handlePool&) = delete;
  handlePool& operator=(const handlePool&) = delete;

  // An idle pair, or a new one. `trust` is the store the request verifies
  // against (empty without TLS): connections verified against another one are
  // not to be used again, nor its TLS sessions resumed, so a new store retires
  // every pair there is.
  entry take(const detail::TrustHandle& trust) {
    std::vector<entry> retired;
    entry e;
    {
      const std::lock_guard lock(mu_);
      if (trust && trust != trust_) {
        if (trust_) {
          retired.swap(idle_);
          ++generation_;
        }
        trust_ = trust;
      }
      if (!idle_.empty()) {
        e = idle_.back();
        idle_.pop_back();
      }
      e.generation = generation_;
    }
    for (const entry& old : retired) {
      destroy(old);
    }
    if (e.easy == nullptr) {
      e.easy = detail::Curl().easy_init();
      e.multi = detail::Curl().multi_init();
      if (e.easy == nullptr || e.multi == nullptr) {
        base::InternalFault("http: libcurl could not create a transfer");
      }
    }
    return e;
  }

  // Takes back a pair whose transfer has ended cleanly, out of its multi
  // handle and reset (so that nothing in it points into the ended transfer).
  void give(const entry& e) {
    std::optional<entry> dropped = e;
    {
      const std::lock_guard lock(mu_);
      if (e.generation == generation_) {
        if (idle_.size() == kIdle) {
          dropped = idle_.front();
          idle_.erase(idle_.begin());
        } else {
          dropped.reset();
        }
        idle_.push_back(e);
      }
    }
    if (dropped) {
      destroy(*dropped);
    }
  }

  // Closes the pair's connections.
  static void destroy(const entry& e) {
    detail::Curl().easy_cleanup(e.easy);
    detail::Curl().multi_cleanup(e.multi);
  }

 private:
  // As many as the program has transfers at once, about.
  static constexpr std::size_t kIdle = 4;

  std::mutex mu_;
  std::vector<entry> idle_;       // guarded by mu_; the last given back last
  detail::TrustHandle trust_;     // guarded by mu_; what the idle connections verified against
  std::uint64_t generation_ = 0;  // guarded by mu_
};

// libcurl sends a request once more, on a new connection, when a connection
// it reused turns out closed before any answer came back; that is also what a
// server that took the request and then died looks like. So a request that
// must not reach the server twice (POST and the like) never rides a reused
// connection: on a new one libcurl does not repeat it.
bool mayBeRepeated(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" || method == "PUT" ||
         method == "DELETE";
}

// Wakes a transfer's wait from the thread that ends its context. Shared with
// the context's callback, which may still run after the transfer has closed.
struct waker {
  std::mutex mu;
  CURLM* multi = nullptr;  // null once the transfer has closed

  void wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) {
      detail::Curl().multi_wakeup(multi);
    }
  }
};

// One exchange over one libcurl easy handle in a multi handle of its own
// (both from the transport's pool), driven only by the thread that waits for
// the header or reads the body.
class transfer final : public Body {
 public:
  transfer(const Request& req, std::shared_ptr<handlePool> pool) : req_(req), pool_(std::move(pool)) {}
  ~transfer() override { transfer::Close(); }
  transfer(const transfer&) = delete;
  transfer& operator=(const transfer&) = delete;

  // `trust`, when given, is the store every TLS connection of the transfer
  // verifies against; without it libcurl reads the certificates itself.
  base::Status start(const std::optional<URL>& proxy, const Transport::Options& options,
                     detail::TrustHandle trust);

  // Runs the transfer until the final response header has arrived.
  base::Status awaitHeader() {
    while (!headerDone_ && !finished_) {
      pump();
    }
    if (err_) {
      return base::Fail(*err_);
    }
    if (!headerDone_) {
      return base::Fail(fail("server sent no response"));
    }
    return base::Ok();
  }

  void fillResponse(Response& resp) {
    resp.statusCode = code_;
    const std::string_view reason = reason_.empty() ? StatusText(code_) : std::string_view(reason_);
    resp.status = std::to_string(code_);
    if (!reason.empty()) {
      resp.status += ' ';
      resp.status += reason;
    }
    resp.proto = proto_;
    resp.header = std::move(header_);
  }

  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (closed_) {
      return base::Fail(ErrBodyClosed);
    }
    if (n == 0) {
      return std::size_t{0};
    }
    // Once the context has ended nothing more is handed out, unless the body
    // had already arrived whole.
    if (!(finished_ && !err_) && req_.ctx.Done()) {
      abort(contextError());
    }
    while (pos_ == buf_.size()) {
      if (finished_) {
        if (err_) {
          return base::Fail(*err_);
        }
        return std::size_t{0};
      }
      pump();
    }
    const std::size_t count = std::min(n, buf_.size() - pos_);
    std::memcpy(buf, buf_.data() + pos_, count);
    pos_ += count;
    if (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    return count;
  }

  void Close() override {
    if (closed_) {
      return;
    }
    closed_ = true;
    release();
  }

 private:
  // libcurl's messages may quote the proxy address as it was handed over,
  // password included (an unsupported scheme, a malformed address).
  base::Error fail(std::string_view detail) const {
    std::string masked = req_.url.MaskPasswordIn(detail);
    if (proxy_) {
      masked = proxy_->MaskPasswordIn(masked);
    }
    return base::Errorf("%s %s: %s", req_.method, req_.url.Redacted(), masked);
  }

  base::Error contextError() const {
    const auto err = req_.ctx.Err();
    return base::Errorf("%s %s: %w", req_.method, req_.url.Redacted(),
                        err ? *err : base::Error(base::ErrCanceled));
  }

  // Ends the transfer with an error, freeing its handles; later reads fail.
  void abort(const base::Error& err) {
    if (!finished_ || !err_) {
      finished_ = true;
      err_ = err;
    }
    buf_.clear();
    pos_ = 0;
    release();
  }

  void release() {
    reg_.Reset();
    if (waker_) {
      std::lock_guard lock(waker_->mu);
      waker_->multi = nullptr;
    }
    if (easy_ != nullptr) {
      if (added_) {
        detail::Curl().multi_remove_handle(multi_, easy_);
        added_ = false;
      }
      const handlePool::entry e{multi_, easy_, generation_};
      easy_ = nullptr;
      multi_ = nullptr;
      if (finished_ && !err_) {
        // The connection went back to libcurl's cache whole; one cut off in
        // the middle of an exchange, or failed, is not worth keeping.
        detail::Curl().easy_reset(e.easy);
        pool_->give(e);
      } else {
        handlePool::destroy(e);
      }
    }
    detail::Curl().slist_free_all(headers_);
    headers_ = nullptr;
  }

  // One step: resume a paused transfer if the reader has caught up, let
  // libcurl work, and wait for the sockets if that brought nothing new.
  void pump() {
    if (req_.ctx.Done()) {
      abort(contextError());
      return;
    }
    if (paused_ && pos_ == buf_.size()) {
      paused_ = false;
      detail::Curl().easy_pause(easy_, CURLPAUSE_CONT);
    }
    const bool hadHeader = headerDone_;
    const std::size_t hadBytes = buf_.size() - pos_;
    int running = 0;
    CURLMcode mc = detail::Curl().multi_perform(multi_, &running);
    if (mc != CURLM_OK) {
      abort(fail(detail::Curl().multi_strerror(mc)));
      return;
    }
    int left = 0;
    while (CURLMsg* msg = detail::Curl().multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        onDone(msg->data.result);
      }
    }
    if (finished_ || headerDone_ != hadHeader || buf_.size() - pos_ != hadBytes) {
      return;
    }
    mc = detail::Curl().multi_poll(multi_, nullptr, 0, kPollMillis, nullptr);
    if (mc != CURLM_OK) {
      abort(fail(detail::Curl().multi_strerror(mc)));
    }
  }

  void onDone(CURLcode result) {
    finished_ = true;
    if (result == CURLE_OK) {
      return;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && req_.ctx.Done()) {
      err_ = contextError();
    } else {
      err_ = fail(errbuf_[0] != '\0' ? std::string_view(errbuf_) : detail::Curl().easy_strerror(result));
    }
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<transfer*>(self)->headerLine(std::string_view(data, size * count));
    return size * count;
  }

  void headerLine(std::string_view raw) {
    if (headerDone_) {
      return;  // trailers of a chunked body
    }
    const std::string_view line = trimLine(raw);
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 503 Service Unavailable"; "HTTP/2 200" has no reason phrase.
      header_ = Header();
      const auto sp = line.find(' ');
      proto_ = std::string(line.substr(0, sp));
      std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
      code_ = 0;
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 3) {
        code_ = code_ * 10 + (rest[digits] - '0');
        ++digits;
      }
      rest.remove_prefix(digits);
      reason_ = std::string(base::TrimBlanks(rest));
      return;
    }
    if (line.empty()) {
      // The end of a header block; an interim 1xx answer is followed by another.
      if (code_ >= 200 || code_ == 101) {
        headerDone_ = true;
      }
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !header_.Fields().empty()) {
      // An obsolete folded continuation of the previous field.
      auto fields = header_.Fields();
      fields.back().second += ' ';
      fields.back().second += base::TrimBlanks(line);
      header_ = Header();
      for (const auto& [k, v] : fields) {
        header_.Add(k, v);
      }
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      return;
    }
    header_.Add(base::TrimBlanks(line.substr(0, colon)), base::TrimBlanks(line.substr(colon + 1)));
  }

  static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<transfer*>(self);
    if (t->buf_.size() - t->pos_ >= kReadAhead) {
      // libcurl keeps these bytes and hands them over again once resumed.
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->buf_.append(data, size * count);
    return size * count;
  }

  static int onProgress(void* self, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
                        curl_off_t /*ulnow*/) {
    return static_cast<transfer*>(self)->req_.ctx.Done() ? 1 : 0;
  }

  Request req_;
  std::shared_ptr<handlePool> pool_;
  std::optional<URL> proxy_;
  detail::TrustHandle trust_;  // outlives the easy handle that may hand it to a new connection
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  std::uint64_t generation_ = 0;
  bool added_ = false;  // easy_ is in multi_
  curl_slist* headers_ = nullptr;
  std::shared_ptr<waker> waker_;
  base::Context::Registration reg_;
  char errbuf_[CURL_ERROR_SIZE] = {};

  int code_ = 0;
  std::string proto_;
  std::string reason_;
  Header header_;
  bool headerDone_ = false;

  std::string buf_;  // received, not yet read: buf_[pos_..]
  std::size_t pos_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  std::optional<base::Error> err_;
  bool closed_ = false;
};

base::Status transfer::start(const std::optional<URL>& proxy, const Transport::Options& options,
                             detail::TrustHandle trust) {
  trust_ = std::move(trust);
  const handlePool::entry e = pool_->take(trust_);
  easy_ = e.easy;
  multi_ = e.multi;
  generation_ = e.generation;
  proxy_ = proxy;
  const std::string proxyText = proxy ? detail::proxyAddress(*proxy) : std::string();
  bool ok = true;
  auto set = [&](CURLoption opt, auto value) {
    ok = ok && detail::Curl().easy_setopt(easy_, opt, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, errbuf_);
  set(CURLOPT_URL, req_.url.String().c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Always explicit: "" is a direct connection whatever the environment says.
  set(CURLOPT_PROXY, proxyText.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  if (!mayBeRepeated(req_.method)) {
    set(CURLOPT_FRESH_CONNECT, 1L);
  }
  set(CURLOPT_HEADERFUNCTION, &transfer::onHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &transfer::onWrite);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &transfer::onProgress);
  set(CURLOPT_XFERINFODATA, this);
  if (req_.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (req_.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (req_.method == "POST") {
      set(CURLOPT_POST, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, req_.method.c_str());
    }
    if (!req_.body.empty() || req_.method == "POST") {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body.size()));
      set(CURLOPT_POSTFIELDS, req_.body.data());
    }
  }
  for (const auto& [name, value] : req_.header.Fields()) {
    std::string line = name;
    line += ": ";
    line += value;
    curl_slist* grown = detail::Curl().slist_append(headers_, line.c_str());
    if (grown == nullptr) {
      base::InternalFault("http: out of memory for a header");
    }
    headers_ = grown;
  }
  if (!req_.body.empty() && !req_.header.Has("Expect")) {
    headers_ = detail::Curl().slist_append(headers_, "Expect:");  // no 100-continue round trip
  }
  set(CURLOPT_HTTPHEADER, headers_);
  const bool sharedTrust = trust_ && detail::Curl().easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION,
                                                                &detail::TrustStore::Install) == CURLE_OK;
  if (sharedTrust) {
    // libcurl reads no certificates of its own: the hook hands it the store.
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(trust_.get()));
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  } else if (!options.caPEM.empty()) {
    curl_blob blob{const_cast<char*>(options.caPEM.data()), options.caPEM.size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
  } else if (const auto file = base::GetEnv("SSL_CERT_FILE"); file && !file->empty()) {
    // The certificates to trust instead of the system's, as OpenSSL and the
    // curl tool read them (libcurl itself does not). Read here by the file's
    // UTF-8 name: libcurl would open the name through the ANSI code page on
    // Windows, which cannot spell most user folders.
    auto pem = detail::readCertificateFile(*file);
    if (!pem) {
      return base::Fail(fail(pem.error().Message()));
    }
    curl_blob blob{pem->data(), pem->size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!ok) {
    return base::Fail(fail("libcurl refused a transfer option"));
  }
  if (detail::Curl().multi_add_handle(multi_, easy_) != CURLM_OK) {
    return base::Fail(fail("libcurl refused the transfer"));
  }
  added_ = true;
  waker_ = std::make_shared<waker>();
  waker_->multi = multi_;
  reg_ = req_.ctx.OnDone([w = waker_] { w->wake(); });
  return base::Ok();
}

}  // namespace

namespace detail {

std::string proxyAddress(const URL& proxy) {
  const std::string_view port = DefaultPort(proxy.Scheme());
  if (!proxy.Port().empty() || port.empty()) {
    return proxy.String();
  }
  auto explicitPort = proxy.WithPort(port);
  return explicitPort ? explicitPort->String() : proxy.String();
}

base::Result<std::string> readCertificateFile(std::string_view name) {
  const auto refused = [name](std::string_view why) {
    return base::Fail(base::Errorf("SSL_CERT_FILE %s: %s", std::string(name), std::string(why)));
  };
  std::ifstream in(base::PathFromUtf8(name), std::ios::binary);
  if (!in) {
    return refused("the file cannot be opened");
  }
  std::string text;
  std::array<char, 65536> buf{};
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
    text.append(buf.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxCertificateFileBytes) {
      return refused("the file is too large for a certificate list");
    }
  }
  if (in.bad()) {
    return refused("the file cannot be read");
  }
  return text;
}

}  // namespace detail

struct Transport::State {
  explicit State(Options opts) : options(std::move(opts)), trust(options.caPEM) {}

  Options options;
  detail::TrustStore trust;
  // Shared with the transfers, which may outlive the transport.
  std::shared_ptr<handlePool> pool = std::make_shared<handlePool>();
  std::mutex mu;
  std::shared_ptr<const ProxyFunc> proxy;  // guarded by mu; the function itself is immutable

  std::shared_ptr<const ProxyFunc> proxyFunc() {
    const std::lock_guard lock(mu);
    return proxy;
  }
};

namespace {

// Whether the exchange with `target` through `proxy` sets up TLS.
bool usesTLS(const URL& target, const std::optional<URL>& proxy) {
  return target.Scheme() == "https" || (proxy && proxy->Scheme() == "https");
}

}  // namespace

Transport::Transport() : Transport(Options{}) {}

Transport::Transport(Options options) : state_(std::make_unique<State>(std::move(options))) {
  state_->proxy = std::make_shared<const ProxyFunc>(
      [](const base::Context&, const URL& target) { return ProxyFromEnvironment(target); });
}

base::Status Transport::Prepare(const base::Context& ctx, const URL& target) {
  if (auto curl = detail::LoadCurl(); !curl) {
    return base::Fail(curl.error());
  }
  std::optional<URL> proxy;
  if (const auto proxyFn = state_->proxyFunc(); proxyFn && *proxyFn) {
    auto chosen = (*proxyFn)(ctx, target);
    if (!chosen) {
      return base::Fail(base::Errorf("%s: proxy: %w", target.Redacted(), chosen.error()));
    }
    proxy = std::move(*chosen);
  }
  if (usesTLS(target, proxy)) {
    if (auto trust = state_->trust.Get(); !trust) {
      return base::Fail(trust.error());
    }
  }
  return base::Ok();
}

Transport::~Transport() = default;

void Transport::SetProxy(ProxyFunc proxy) {
  auto fn = proxy ? std::make_shared<const ProxyFunc>(std::move(proxy)) : nullptr;
  std::lock_guard lock(state_->mu);
  state_->proxy = std::move(fn);
}

base::Result<Response> Transport::RoundTrip(const Request& req) {
  const std::string what = req.method + " " + req.url.Redacted();
  if (auto err = req.ctx.Err()) {
    return base::Fail(base::Errorf("%s: %w", what, *err));
  }
  // Before the proxy is looked up: without libcurl no request can be made.
  if (auto curl = detail::LoadCurl(); !curl) {
    return base::Fail(base::Errorf("%s: %w", what, curl.error()));
  }
  if (req.url.Scheme() != "http" && req.url.Scheme() != "https") {
    return base::Fail(base::Errorf("%s: unsupported protocol scheme %q", what, req.url.Scheme()));
  }
  if (req.url.Host().empty()) {
    return base::Fail(base::Errorf("%s: no host in request URL", what));
  }
  for (const auto& [name, value] : req.header.Fields()) {
    if (!validHeaderName(name) || !validHeaderValue(value)) {
      return base::Fail(base::Errorf("%s: invalid header field %q", what, name));
    }
  }
  const std::shared_ptr<const ProxyFunc> proxyFn = state_->proxyFunc();
  std::optional<URL> proxy;
  if (proxyFn && *proxyFn) {
    auto chosen = (*proxyFn)(req.ctx, req.url);
    if (!chosen) {
      return base::Fail(base::Errorf("%s: proxy: %w", what, chosen.error()));
    }
    proxy = std::move(*chosen);
  }
  detail::TrustHandle trust;
  if (usesTLS(req.url, proxy)) {
    auto loaded = state_->trust.Get();
    if (!loaded) {
      return base::Fail(base::Errorf("%s: %w", what, loaded.error()));
    }
    trust = std::move(*loaded);
  }
  auto t = std::make_unique<transfer>(req, state_->pool);
  if (auto started = t->start(proxy, state_->options, std::move(trust)); !started) {
    return base::Fail(started.error());
  }
  if (auto header = t->awaitHeader(); !header) {
    return base::Fail(header.error());
  }
  Response resp;
  t->fillResponse(resp);
  resp.request = req;
  resp.body = std::move(t);
  return resp;
}

namespace {

struct defaults {
  std::mutex mu;
  std::shared_ptr<Transport> standard = std::make_shared<Transport>();
  std::shared_ptr<RoundTripper> current = standard;  // guarded by mu
};

defaults& globals() {
  static defaults d;
  return d;
}

}  // namespace

std::shared_ptr<Transport> StandardTransport() {
  return globals().standard;
}

std::shared_ptr<RoundTripper> DefaultTransport() {
  auto& g = globals();
  std::lock_guard lock(g.mu);
  return g.current;
}

std::shared_ptr<RoundTripper> SetDefaultTransport(std::shared_ptr<RoundTripper> transport) {
  auto& g = globals();
  std::lock_guard lock(g.mu);
  return std::exchange(g.current, transport ? std::move(transport) : g.standard);
}

bool DefaultTransportIsStandard() {
  auto& g = globals();
  std::lock_guard lock(g.mu);
  return g.current == g.standard;
}

}  // namespace zentora::http
