/*
 * Checks and parses the messages a page posts, and works out what is served to it: content types,
 * the policy, the bridge's script and the menu entries kept. A message passes the length check,
 * the nesting check, the JSON parser and then the test of its shape, and the first failure ends
 * it. BridgeScript reaches the embedded scripts through BridgeFile and FindFile. Nothing here
 * keeps state between calls; RunOnWindowAndWait shares an event and a flag with the task it posts.
 */
#include "shell/shell_core.h"

#include <algorithm>
#include <cctype>

#include "shell/shell.h"

namespace zentora::shell::detail {
namespace {

// Whether the arrays and objects of `text` nest at most `limit` deep, by the
// brackets outside strings. For text the JSON parser accepts that is its
// nesting; text it refuses it refuses no deeper than where this count ends.
bool nestsWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote perhaps
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        return false;
      }
    } else if (c == ']' || c == '}') {
      // May go below zero on unbalanced text: "]]]][" ends at -3. The parser refuses such text at
      // its first bracket, so the low count lets nothing deep through.
      --depth;
    }
  }
  return true;
}

}  // namespace

base::Result<Json> ParsePageJson(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return base::Fail(ErrMessageTooLong);
  }
  if (!nestsWithin(text, kMaxMessageDepth)) {
    return base::Fail(ErrMessageTooDeep);
  }
  // With no callback and exceptions off, bad JSON comes back as a discarded value instead of a
  // throw.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return base::Fail(ErrMalformedCall);
  }
  return value;
}

base::Result<PageCall> ParseCall(std::string_view text) {
  auto message = ParsePageJson(text);
  if (!message) {
    return base::Fail(message.error());
  }
  // The order matters: contains() guards operator[], which would insert a null for a missing key.
  if (!message->is_object() || !message->contains("method") || !(*message)["method"].is_string()) {
    return base::Fail(ErrMalformedCall);
  }
  PageCall call{(*message)["method"].get<std::string>(), Json::array()};
  if (auto args = message->find("args"); args != message->end() && args->is_array()) {
    call.args = std::move(*args);
  }
  return call;
}

bool RunOnWindowAndWait(const PostToWindow& post, const std::shared_ptr<std::atomic<bool>>& alive,
                        const base::Context& ctx, const std::function<void()>& fn) {
  if (!alive->load()) {
    return false;
  }
  auto done = std::make_shared<base::Event>();
  // Captured by copy, since the task may still run after ctx has ended the wait and this call has
  // returned. Whatever fn itself refers to must live that long too.
  post([fn, done, alive] {
    if (alive->load()) {
      fn();
    }
    // Set even when fn was skipped, so that the waiter wakes at once; the second look at alive
    // below then makes the result false.
    done->Set();
  });
  return done->Wait(ctx) && alive->load();
}

std::string_view ContentType(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".css", "text/css"},      {".js", "text/javascript"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".webp", "image/webp"},
      {".png", "image/png"},         {".ico", "image/x-icon"},  {".woff2", "font/woff2"},
  };
  for (const auto& t : kTypes) {
    // Case counts, and the whole ending must match: "a.json" does not end with ".js".
    if (path.ends_with(t.ext)) {
      return t.type;
    }
  }
  return "application/octet-stream";
}

const File* FindFile(std::span<const File> files, std::string_view path) {
  // "//index.html" is looked up as "index.html"; ".." is not resolved, only compared as text.
  while (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  const auto it = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.path == path; });
  return it == files.end() ? nullptr : &*it;
}

std::string ContentSecurityPolicy(std::string_view ownFiles) {
  const std::string own(ownFiles);
  return "default-src 'none'; script-src " + own + "; style-src " + own + "; img-src " + own +
         " data:; font-src " + own + "; connect-src " + own + "; base-uri 'none'; form-action 'none'";
}

bool IsExternalURL(std::string_view url) {
  std::string lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
}

std::string_view BridgeFile(std::string_view name) {
  const File* file = FindFile(bridge::Files(), name);
  if (file == nullptr) {
    base::InternalFault("shell: a script of the bridge is not embedded");
  }
  return {reinterpret_cast<const char*>(file->data.data()), file->data.size()};
}

std::string BridgeScript(const std::map<std::string, Method>& methods, std::string_view transport) {
  // The map yields its names sorted, and their JSON dump serves as a script array literal.
  Json names = Json::array();
  for (const auto& [name, fn] : methods) {
    names.push_back(name);
  }
  // bridge.js is a function of the transport and the names; each part on
  // lines of its own, so that a comment at a file's end ends there.
  return "(\n" + std::string(BridgeFile("bridge.js")) + "\n)(\n" + std::string(transport) + "\n, " +
         names.dump() + ");\n";
}

std::vector<bool> KeptMenuEntries(const std::vector<MenuEntry>& entries) {
  std::vector<bool> keep(entries.size(), false);
  bool lastWasSeparator = true;  // so that a leading one goes
  std::size_t lastKept = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool separator = entries[i].separator;
    // A dropped entry leaves lastWasSeparator alone, so separators around it still count as
    // neighbours: wanted, separator, dropped, separator, wanted keeps entries 0, 1 and 4.
    if (separator ? lastWasSeparator : !entries[i].wanted) {
      continue;
    }
    keep[i] = true;
    lastWasSeparator = separator;
    lastKept = i;
  }
  if (lastKept < entries.size() && entries[lastKept].separator) {
    keep[lastKept] = false;  // a trailing one goes too
  }
  return keep;
}

}  // namespace zentora::shell::detail
