#include "shell/engine.h"

#include <mutex>
#include <system_error>

#include "base/log.h"

namespace zentora::shell {
namespace {
std::atomic<URLOpener> urlOpener{nullptr};
}  // namespace

void SetURLOpener(URLOpener opener) {
  urlOpener.store(opener);
}

Engine::Engine(const Options& options, Platform& platform, PageOrigin origin)
    : options_(options),
      platform_(platform),
      origin_(origin),
      limits_{options.minWidth, options.minHeight, options.maxWidth, options.maxHeight} {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  calls_ = std::make_unique<Calls>(options_.methods, ctx_, options_.workers, options_.waitingCalls,
                                   [this](std::string_view message) { Warn(message); });
}

Engine::~Engine() {
  Close();
}

bool Engine::onWindowAndWait(const std::function<void()>& fn) {
  return detail::RunOnWindowAndWait([this](std::function<void()> task) { post(std::move(task)); }, alive_,
                                    ctx_, fn);
}

base::Status Engine::onWindow(const std::function<void()>& fn) {
  return onWindowAndWait(fn) ? base::Ok() : base::Fail(ErrWindowClosed);
}

base::Status Engine::SetMaxSize(int width, int height) {
  return onWindow([&] {
    limits_.maxWidth = width;
    limits_.maxHeight = height;
    platform_.ApplySizeLimits(limits_);
  });
}

base::Status Engine::SetMinSize(int width, int height) {
  return onWindow([&] {
    limits_.minWidth = width;
    limits_.minHeight = height;
    platform_.ApplySizeLimits(limits_);
  });
}

base::Status Engine::SetSize(int width, int height) {
  if (auto resized = onWindow([&] { platform_.Resize(width, height); }); !resized) {
    return resized;
  }
  // A window manager may resize later, once it has agreed (X11 does). Wait a
  // little for it, so that what comes next (centring, placement) sees the new size.
  for (int i = 0; i < 100; ++i) {
    bool done = false;
    const bool alive = onWindowAndWait([&] { done = platform_.HasSize(width, height); });
    if (done) {
      return base::Ok();
    }
    if (!alive || ctx_.WaitFor(std::chrono::milliseconds(10))) {
      return base::Fail(ErrWindowClosed);
    }
  }
  return base::Ok();  // the window manager has not agreed (yet); the size is asked for
}

base::Status Engine::Centre() {
  return onWindow([&] { platform_.Centre(); });
}

void Engine::Warn(std::string_view message) {
  if (options_.warn) {
    options_.warn(message);
  } else {
    base::LogLine(message);
  }
}

void Engine::Emit(std::string_view name) {
  post([this, alive = alive_, name = std::string(name)] {
    if (alive->load()) {
      platform_.SendEvent(name);
    }
  });
}

void Engine::openURL(const std::string& url, std::function<void(base::Status)> done) {
  if (!detail::IsExternalURL(url)) {
    done(base::Fail(base::Errorf("shell: only http, https and mailto addresses are opened: %q", url)));
    return;
  }
  if (const URLOpener opener = urlOpener.load(); opener != nullptr) {
    opener(url, std::move(done));
    return;
  }
  platform_.OpenURL(url, std::move(done));
}

base::Status Engine::OpenURL(std::string_view url) {
  // Written before done is raised.
  auto outcome = std::make_shared<base::Status>();
  auto done = std::make_shared<base::Event>();
  if (!onWindowAndWait([&, copy = std::string(url)] {
        openURL(copy, [outcome, done](base::Status st) {
          *outcome = std::move(st);
          done->Set();
        });
      })) {
    return base::Fail(ErrWindowClosed);
  }
  if (!done->Wait(ctx_)) {
    return base::Fail(ErrWindowClosed);
  }
  return *outcome;
}

base::Result<Json> Engine::RunInPage(std::string_view body, const Json& args,
                                     std::chrono::milliseconds timeout) {
  if (!alive_->load()) {
    return base::Fail(ErrWindowClosed);
  }
  struct Outcome {
    std::mutex mu;
    base::Result<Json> result;  // written before done is raised
    base::Event done;
  };
  auto outcome = std::make_shared<Outcome>();
  post([this, alive = alive_, outcome, body = std::string(body), argText = args.dump()] {
    if (!alive->load()) {
      return;
    }
    platform_.RunScript(body, argText, [outcome](base::Result<Json> result) {
      {
        std::lock_guard lock(outcome->mu);
        outcome->result = std::move(result);
      }
      outcome->done.Set();
    });
  });
  auto [ctx, cancel] = base::WithTimeout(ctx_, timeout);
  const bool finished = outcome->done.Wait(ctx);
  cancel();
  if (!finished) {
    return base::Fail(base::Errorf("page script did not finish: %v", ctx.Err().value_or(base::ErrCanceled)));
  }
  std::lock_guard lock(outcome->mu);
  return outcome->result;
}

base::Status Engine::SaveSnapshot(const std::string& pngPath) {
  if (!alive_->load()) {
    return base::Fail(ErrWindowClosed);
  }
  struct Outcome {
    base::Status status;  // written before done is raised
    base::Event done;
  };
  auto outcome = std::make_shared<Outcome>();
  post([this, alive = alive_, outcome, pngPath] {
    if (!alive->load()) {
      return;
    }
    platform_.Snapshot(pngPath, [outcome](base::Status st) {
      outcome->status = std::move(st);
      outcome->done.Set();
    });
  });
  if (!outcome->done.Wait(ctx_)) {
    return base::Fail(ErrWindowClosed);
  }
  return outcome->status;
}

std::string Engine::BridgeScript(std::string_view transport) const {
  return detail::BridgeScript(options_.methods, transport);
}

std::string Engine::StartURL() const {
  return std::string(origin_.url) + "/" + options_.startPage;
}

bool Engine::IsOwnURL(std::string_view url) const {
  return url.starts_with(origin_.url) && url.substr(origin_.url.size()).starts_with('/');
}

const File* Engine::FileFor(std::string_view url) const {
  if (!IsOwnURL(url)) {
    return nullptr;
  }
  url.remove_prefix(origin_.url.size() + 1);
  const std::string_view path = url.substr(0, url.find_first_of("?#"));
  return detail::FindFile(options_.files, path.empty() ? std::string_view(options_.startPage) : path);
}

std::vector<Engine::Header> Engine::ResponseHeaders(const File& file) const {
  const std::string type(detail::ContentType(file.path));
  // Under nosniff a stylesheet or script without its type would not be used.
  return {
      {"Content-Type", type.starts_with("text/") ? type + "; charset=utf-8" : type},
      {"Content-Security-Policy", detail::ContentSecurityPolicy(origin_.policySource)},
      {"X-Content-Type-Options", "nosniff"},
  };
}

void Engine::Answer(Reply reply, base::Result<std::string> answer) {
  post([alive = alive_, reply = std::move(reply), answer = std::move(answer)]() mutable {
    if (alive->load()) {
      reply(std::move(answer));
    } else {
      reply(std::nullopt);
    }
  });
}

void Engine::HandleCall(std::string_view text, Reply reply) {
  if (!alive_->load()) {
    Answer(std::move(reply), base::Fail(ErrWindowClosed));
    return;
  }
  auto call = detail::ParseCall(text);
  if (!call) {
    Answer(std::move(reply), base::Fail(call.error()));
    return;
  }
  if (call->method == "openURL") {
    const Json& args = call->args;
    std::string url = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
    post([this, alive = alive_, reply = std::move(reply), url = std::move(url)]() mutable {
      if (!alive->load()) {
        reply(std::nullopt);
        return;
      }
      openURL(url, [this, alive, reply = std::move(reply)](base::Status st) {
        if (!st && alive->load()) {
          Warn(st.error().Message());
        }
        Answer(reply, st ? base::Result<std::string>("null") : base::Fail(st.error()));
      });
    });
    return;
  }
  calls_->Start(
      call->method, std::move(call->args),
      [this, reply = std::move(reply)](base::Result<std::string> out) { Answer(reply, std::move(out)); });
}

void Engine::Leave(const std::string& url, bool followedLink) {
  if (!followedLink || !detail::IsExternalURL(url)) {
    Warn(base::Format("shell: navigation refused: %q", url));
    return;
  }
  post([this, alive = alive_, url] {
    if (!alive->load()) {
      return;
    }
    // The outcome may come after the window has gone, while what is left for
    // the window's thread runs at the close or later: then nothing of the
    // shell is touched, neither its web view nor its log.
    openURL(url, [this, alive](base::Status st) {
      if (!st && alive->load()) {
        Warn(st.error().Message());
        // The page cannot see this failure otherwise: the link was an ordinary one.
        platform_.SendEvent(std::string(kLinkFailedEvent));
      }
    });
  });
}

void Engine::StartHook() {
  if (!options_.onStartup || startup_.joinable()) {
    return;
  }
  try {
    startup_ = std::thread([this] { options_.onStartup(*this); });
  } catch (const std::system_error& e) {
    Warn(base::Format("shell: the start-up hook is not run: no thread for it: %s", e.what()));
  }
}

void Engine::WindowClosing() {
  alive_->store(false);
  cancel_();
}

void Engine::Close() {
  // The window is gone and its loop no longer runs, so nothing here may wait
  // for it. First no new work: window operations and page calls answer that
  // the window is closed. Then everything in flight is cancelled, which ends
  // every wait on the shell. Then every thread that may still use the shell
  // is joined: the start-up hook, those its stops own, the workers.
  WindowClosing();
  if (startup_.joinable()) {
    startup_.join();
  }
  closeStops_.Run();
  calls_.reset();
}

}  // namespace zentora::shell
